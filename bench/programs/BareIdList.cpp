// The whole-process baseline: a bare Qt program that reads the components' data file, formats the
// usable IDs' dates with the locale's short format, shows them in a dialog's QTreeView over a table
// model and closes it.
#include <QAbstractTableModel>
#include <QApplication>
#include <QDate>
#include <QDialog>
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
        // A missing "usable" value counts as usable; only an explicit false skips the ID.
        if (!id.value(u"usable").toBool(true)) continue;
        const QDate date = QDate::fromString(id.value(u"date").toString(), Qt::ISODate);
        rows.push_back({{id.value(u"subject").toString(), id.value(u"issuer").toString(),
                         locale.toString(date, QLocale::ShortFormat)}});
    }
    // Declared before the dialog and so destroyed after it: the view, which the dialog owns
    // through its layout, only borrows the model.
    Model model(std::move(rows));
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTreeView;
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setModel(&model);
    layout->addWidget(view);
    // Queued before exec(), which blocks; the timer fires once the dialog's event loop runs, after
    // the dialog has been shown.
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    dialog.exec();
    // A skipped ID makes the counts differ: 100,000 read and 99,999 kept gives exit code 1, which
    // the benchmark takes as a failed run.
    return model.rowCount({}) == int(ids.size()) ? 0 : 1;
}
