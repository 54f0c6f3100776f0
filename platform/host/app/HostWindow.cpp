#include "HostWindow.h"

#include <QTimer>

#include <vnuser.h>

#include "ScriptText.h"
#include "Session.h"

namespace {

constexpr UINT kWindowTemplate = 100;
constexpr WORD kOutputId = 1001;
constexpr WORD kCommandId = 1002;
// The pane shows the last lines of the session, each cut at this length.
constexpr int kPaneLines = 5000;
constexpr size_t kLongestShownLine = 2000;
constexpr int kFlushMs = 30;

}  // namespace

namespace vnapp {

HostWindow::HostWindow(Session& session) : CDialog(kWindowTemplate), m_session(session) {}

HostWindow::~HostWindow()
{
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
    ShowWindow(SW_SHOW);
    if (CWnd* command = GetDlgItem(kCommandId))
        command->SetFocus();
    return true;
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
    // A burst of lines reaches the pane at once: one layout and one paint, not one per line.
    if (!m_pending.empty())
        m_pending += u'\n';
    m_pending += out;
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
}

void HostWindow::OnOK()
{
    CString line;
    GetDlgItemText(kCommandId, line);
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
