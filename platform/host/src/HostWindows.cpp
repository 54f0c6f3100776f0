// The host's help window: one window, reused for every topic while its owner stays the same.
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include "HostState.h"

namespace {

struct HelpWindow {
    QPointer<QWidget> window;
    QLabel* topic = nullptr;
    QTextBrowser* text = nullptr;
};

HelpWindow s_help;

// Unit for unit (Qt's UTF-16 conversion would take a leading U+FEFF or U+FFFE for a byte-order mark).
QString ToQ(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

}  // namespace

namespace vnhost::detail {

void ShowHelpWindow(const std::u16string& topic, const std::u16string& fileText) {
    if (!QApplication::instance()) return;
    // Owned by the modal dialog on show, if any: a window outside it would not take input.
    QWidget* owner = QApplication::activeModalWidget();
    if (s_help.window && s_help.window->parentWidget() != owner) delete s_help.window.data();
    if (!s_help.window) {
        auto* w = new QWidget(owner, Qt::Window);
        w->setObjectName("VnHostHelp");
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(QStringLiteral("Help"));
        auto* layout = new QVBoxLayout(w);
        s_help.topic = new QLabel(w);
        s_help.text = new QTextBrowser(w);
        layout->addWidget(s_help.topic);
        layout->addWidget(s_help.text);
        w->resize(480, 360);
        s_help.window = w;
    }
    s_help.topic->setText(QStringLiteral("Help topic: ") + ToQ(topic));
    if (fileText.empty()) s_help.text->setPlainText(QStringLiteral("No help page is installed for this topic."));
    else s_help.text->setHtml(ToQ(fileText));
    s_help.window->show();
    s_help.window->raise();
}

void CloseHelpWindow() {
    if (s_help.window) s_help.window->close();
}

}  // namespace vnhost::detail
