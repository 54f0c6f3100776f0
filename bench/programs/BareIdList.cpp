// The whole-process baseline: a bare Qt program that reads the components' data file, formats the
// usable IDs' dates with the locale's short format, shows them in a dialog's QTreeView over a table
// model and closes it once the list has been painted.
#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

namespace {

// Closes the dialog after the first paint of the rows, as vnhost's dialog is painted before it closes.
class CloseAfterPaint : public QObject {
public:
    explicit CloseAfterPaint(QDialog& dialog) : m_dialog(dialog) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            QTimer::singleShot(0, &m_dialog, &QDialog::reject);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog& m_dialog;
    bool m_done = false;
};

// Holds texts formatted beforehand, so the view's requests cost only a lookup and no date is
// formatted while painting.
class Model : public QAbstractTableModel {
public:
    struct Row {
        QString texts[3];
    };
    explicit Model(std::vector<Row> rows) : m_rows(std::move(rows)) {}
    // Rows have no children: a valid parent gets 0, which keeps the tree view a flat list.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        return m_rows[size_t(index.row())].texts[index.column()];
    }

private:
    std::vector<Row> m_rows;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const QJsonArray ids = QJsonDocument::fromJson(file.readAll()).object().value(u"digitalIds").toArray();
    const QLocale locale;
    std::vector<Model::Row> rows;
    rows.reserve(size_t(ids.size()));
    for (const QJsonValue& value : ids) {
        const QJsonObject id = value.toObject();
        if (!id.value(u"usable").toBool(true)) continue;
        const QDate date = QDate::fromString(id.value(u"date").toString(), Qt::ISODate);
        rows.push_back({{id.value(u"subject").toString(), id.value(u"issuer").toString(),
                         locale.toString(date, QLocale::ShortFormat)}});
    }
    Model model(std::move(rows));
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTreeView;
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setModel(&model);
    layout->addWidget(view);
    CloseAfterPaint closer(dialog);
    view->viewport()->installEventFilter(&closer);
    dialog.exec();
    return model.rowCount({}) == int(ids.size()) ? 0 : 1;
}
