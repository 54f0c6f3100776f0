#include "HostWindow.h"

#include <algorithm>

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QTimer>

#include <vnuser.h>

#include "DrawingCommands.h"
#include "ScriptText.h"
#include "Session.h"

namespace {

constexpr UINT kWindowTemplate = 100;
constexpr WORD kOutputId = 1001;
constexpr WORD kCommandId = 1002;
// The pane shows the last lines of the session, each cut at this length; what arrives meanwhile is
// added at most every kFlushMs, so that a burst is laid out once and only as far as the pane keeps it.
constexpr int kPaneLines = 5000;
constexpr size_t kLongestShownLine = 2000;
constexpr int kFlushMs = 200;
// The file dialogs list drawings first.
const char kDrawingFilter[] = "Drawings (*.vdw);;All files (*)";

}  // namespace

namespace vnapp {

HostWindow::HostWindow(Session& session) : CDialog(kWindowTemplate), m_session(session) {}

HostWindow::~HostWindow()
{
    if (m_widget)
        VnSetDebugOutputHandler(nullptr, nullptr);
    delete m_flushTimer;
    if (m_hWnd)
        DestroyWindow();
    if (m_resources) {
        VnAccountingAdd(VN_COUNT_LIBRARY, +1);
        FreeLibrary(m_resources);
    }
}

bool HostWindow::Open()
{
    // The host's own library, not one that a module holds: left out of the library count.
    std::u16string path = U16(m_session.BinDir() + "/VnHostRes.dll");
    m_resources = LoadLibraryW(path.c_str());
    if (!m_resources)
        return false;
    VnAccountingAdd(VN_COUNT_LIBRARY, -1);
    m_hResourceInstance = m_resources;
    if (!Create(kWindowTemplate, nullptr))
        return false;
    AddMenuBar();
    UpdateTitle();
    m_widget = vnui::WidgetOf(m_hWnd);
    if (m_widget)
        VnSetDebugOutputHandler(&HostWindow::DebugOutput, this);
    ShowWindow(SW_SHOW);
    if (CWnd* command = GetDlgItem(kCommandId))
        command->SetFocus();
    return true;
}

// The menu runs the commands as if they were typed, so the log shows them and the prompt's rules
// (a dialog on show, a quit with one open) hold for both.
void HostWindow::AddMenuBar()
{
    QWidget* window = vnui::WidgetOf(m_hWnd);
    if (!window)
        return;
    auto* bar = new QMenuBar(window);
    auto command = [this](const std::string& line) { RunFromMenu(line); };
    // The usual shortcuts, spelled out: without a desktop's theme the standard keys have none.
    const QString drawings = QString::fromLatin1(kDrawingFilter);
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&New"), QKeySequence(QStringLiteral("Ctrl+N")), [command] { command("NEW"); });
    file->addAction(QStringLiteral("&Open..."), QKeySequence(QStringLiteral("Ctrl+O")), [command, window, drawings] {
        const QString path = QFileDialog::getOpenFileName(window, QStringLiteral("Open Drawing"), QString(), drawings);
        if (!path.isEmpty())
            command("OPEN " + path.toStdString());
    });
    file->addAction(QStringLiteral("&Save"), QKeySequence(QStringLiteral("Ctrl+S")), [this, command] {
        if (CurrentDrawing().file.empty())
            SaveAs();
        else
            command("SAVE");
    });
    file->addAction(QStringLiteral("Save &As..."), QKeySequence(QStringLiteral("Ctrl+Shift+S")), [this] { SaveAs(); });
    file->addAction(QStringLiteral("&Close"), QKeySequence(QStringLiteral("Ctrl+W")), [command] { command("CLOSE"); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Quit"), QKeySequence(QStringLiteral("Ctrl+Q")), [command] { command("QUIT"); });
    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->addAction(QStringLiteral("&Security Options..."), [command] { command("SECURITYOPTIONS"); });
    tools->addAction(QStringLiteral("Security &Record"), [command] { command("SECURITYRECORD"); });
    tools->addAction(QStringLiteral("&Digital IDs"), [command] { command("DIGITALIDS"); });

    // The template has no room for it: the controls move down and the window grows by its height.
    const int height = bar->sizeHint().height();
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != bar)
            child->move(child->x(), child->y() + height);
    window->setFixedSize(window->width(), window->height() + height);
    bar->setGeometry(0, 0, window->width(), height);
}

void HostWindow::SaveAs()
{
    QWidget* window = vnui::WidgetOf(m_hWnd);
    const std::string current = CurrentDrawing().file;
    QString path = QFileDialog::getSaveFileName(window, QStringLiteral("Save Drawing As"),
                                                QString::fromStdString(current),
                                                QString::fromLatin1(kDrawingFilter));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".vdw");
    RunFromMenu("SAVEAS " + path.toStdString());
}

void HostWindow::RunFromMenu(const std::string& line)
{
    Append("Command: " + line);
    m_session.AddPromptLine(line);
}

void HostWindow::UpdateTitle()
{
    const DrawingSummary d = CurrentDrawing();
    std::string title = "vnhost - " + (d.file.empty() ? std::string("Untitled") : QFileInfo(QString::fromStdString(d.file)).fileName().toStdString());
    if (d.encrypted || d.signedFile)
        title += std::string(" (") + (d.encrypted ? "encrypted" : "") + (d.encrypted && d.signedFile ? ", " : "") +
                 (d.signedFile ? "signed" : "") + ")";
    if (title != m_title) {
        m_title = title;
        std::u16string text = U16(title);
        SetWindowText(text.c_str());
    }
}

void HostWindow::DebugOutput(const char* text, void* window)
{
    auto* self = static_cast<HostWindow*>(window);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Posted to the window's thread; dropped when the window's widget goes first.
    QMetaObject::invokeMethod(self->m_widget, [self, line] { self->Append(line); }, Qt::QueuedConnection);
}

void HostWindow::Append(const std::string& text)
{
    if (!m_hWnd)
        return;
    std::u16string shown = U16(text);
    // A line longer than a person reads is cut for the pane (standard output keeps it whole): its
    // layout alone would take the window from the user for seconds.
    std::u16string out;
    size_t start = 0;
    while (start <= shown.size()) {
        size_t end = shown.find(u'\n', start);
        if (end == std::u16string::npos)
            end = shown.size();
        size_t length = end - start;
        if (length > kLongestShownLine)
            out.append(shown, start, kLongestShownLine)
                .append(U16(" [... " + std::to_string(length - kLongestShownLine) + " more characters not shown]"));
        else
            out.append(shown, start, length);
        if (end == shown.size())
            break;
        out += u'\n';
        start = end + 1;
    }
    // A burst of lines reaches the pane at once: one layout and one paint, not one per line; and
    // only as many as the pane keeps are laid out at all.
    if (!m_pending.empty())
        m_pending += u'\n';
    m_pending += out;
    m_pendingLines += 1 + std::count(out.begin(), out.end(), u'\n');
    if (m_pendingLines > 2 * kPaneLines) {
        size_t cut = 0;
        for (long drop = m_pendingLines - kPaneLines; drop > 0; --drop)
            cut = m_pending.find(u'\n', cut) + 1;
        m_pending.erase(0, cut);
        m_pendingLines = kPaneLines;
    }
    if (!m_flushTimer) {
        m_flushTimer = new QTimer;
        m_flushTimer->setSingleShot(true);
        QObject::connect(m_flushTimer, &QTimer::timeout, [this] { Flush(); });
    }
    if (!m_flushTimer->isActive())
        m_flushTimer->start(kFlushMs);
}

void HostWindow::Flush()
{
    if (m_pending.empty())
        return;
    if (CWnd* pane = GetDlgItem(kOutputId))
        vnui::AppendLines(pane->m_hWnd, m_pending, kPaneLines);
    m_pending.clear();
    m_pendingLines = 0;
}

void HostWindow::OnOK()
{
    CString line;
    GetDlgItemText(kCommandId, line);
    // The field is emptied before the line is handed over, ready for the next one.
    SetDlgItemText(kCommandId, u"");
    std::string text = U8(line.str());
    Append("Command: " + text);
    m_session.AddPromptLine(text);
}

void HostWindow::OnCancel()
{
    m_session.RequestQuit();
}

}  // namespace vnapp
