// The host's help window: one window, reused for every topic while its owner stays the same.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include "HostState.h"

namespace {

// Escape closes it, as it closes the dialog it helps with.
class HelpWidget : public QWidget {
public:
    explicit HelpWidget(QWidget* owner) : QWidget(owner, Qt::Window) {}

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
            close();
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
    // Without a window manager nobody hands the activation back to the dialog.
    void closeEvent(QCloseEvent* e) override
    {
        QWidget::closeEvent(e);
        if (QWidget* owner = parentWidget(); owner && owner->isVisible())
            owner->window()->activateWindow();
    }
};

struct HelpWindow {
    QPointer<QWidget> window;
    QLabel* title = nullptr;
    QTextBrowser* text = nullptr;
};

HelpWindow s_help;

// Unit for unit (Qt's UTF-16 conversion would take a leading U+FEFF or U+FFFE for a byte-order mark).
QString ToQ(const std::u16string& s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

}  // namespace

namespace vnhost::detail {

void ShowHelpWindow(const std::u16string& /*topic*/, const std::u16string& fileText)
{
    if (!QApplication::instance())
        return;
    // Owned by the modal dialog on show, if any: a window outside it would not take input.
    QWidget* owner = QApplication::activeModalWidget();
    if (s_help.window && s_help.window->parentWidget() != owner)
        delete s_help.window.data();
    if (!s_help.window) {
        auto* w = new HelpWidget(owner);
        w->setObjectName("VnHostHelp");
        w->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(w);
        s_help.title = new QLabel(w);
        s_help.title->setObjectName("VnHostHelpTitle");
        QFont bold = s_help.title->font();
        bold.setBold(true);
        s_help.title->setFont(bold);
        s_help.text = new QTextBrowser(w);
        layout->addWidget(s_help.title);
        layout->addWidget(s_help.text);
        w->resize(480, 360);
        // Over the dialog it helps with, so that it is seen where the question was asked.
        if (owner) {
            QRect area = owner->frameGeometry();
            w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
        }
        s_help.window = w;
    }
    // The dialog's title names the help; the topic id is for the help system, not the reader.
    const QString title = owner && !owner->windowTitle().isEmpty() ? owner->windowTitle() : QStringLiteral("Help");
    s_help.window->setWindowTitle(owner ? title + QStringLiteral(" - Help") : title);
    s_help.title->setText(title);
    if (fileText.empty())
        s_help.text->setPlainText(QStringLiteral("No help page is installed for this dialog."));
    else
        s_help.text->setHtml(ToQ(fileText));
    s_help.window->show();
    s_help.window->raise();
    s_help.window->activateWindow();
    s_help.text->setFocus(Qt::OtherFocusReason);
}

void CloseHelpWindow()
{
    if (s_help.window)
        s_help.window->close();
}

}  // namespace vnhost::detail
