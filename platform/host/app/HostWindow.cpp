/*
 * Shows the host's dialog, whose template comes from VnHostRes.dll, with an output pane and a
 * command field. Open must succeed before Append shows anything; typed lines go to the session
 * through OnOK. Closing the dialog only asks the session to quit, and the window itself goes with
 * the object.
 */
#include "HostWindow.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include "ScriptText.h"
#include "Session.h"

namespace {

constexpr UINT kWindowTemplate = 100;
constexpr WORD kOutputId = 1001;
constexpr WORD kCommandId = 1002;
const char16_t kCaption[] = u"vnhost";

}  // namespace

namespace vnapp {

HostWindow::HostWindow(Session& session) : CDialog(kWindowTemplate), m_session(session) {}

HostWindow::~HostWindow()
{
    // The window goes before the library that its resources come from.
    if (m_hWnd)
        DestroyWindow();
    if (m_resources) {
        // Takes back the -1 of Open, so the two corrections cancel out.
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
    // If this fails, m_resources stays set and the destructor frees the library.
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
    if (!m_output.empty())
        m_output += u"\r\n";
    m_output += U16(text);
    // Keep the pane to its last few hundred lines.
    if (++m_lines > 400) {
        // m_lines counts Append calls, not line breaks. At the 401st, about the first quarter of
        // the text is cut at a line end, and the count is set to 300 as an estimate of what is
        // left.
        size_t cut = m_output.find(u"\r\n", m_output.size() / 4);
        if (cut != std::u16string::npos)
            m_output.erase(0, cut + 2);
        m_lines = 300;
    }
    SetDlgItemText(kOutputId, m_output.c_str());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != QStringView(kCaption))
            continue;
        for (auto* area : w->findChildren<QAbstractScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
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
