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

const VNDLGITEM kItems[] = {
    {u"EDIT", nullptr, kOutputId, 7, 7, 386, 200,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0},
    {u"STATIC", u"Command:", WORD(-1), 7, 214, 40, 10, WS_CHILD | WS_VISIBLE | SS_LEFT, 0},
    {u"EDIT", nullptr, kCommandId, 50, 212, 290, 14, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
    {u"BUTTON", u"Run", IDOK, 346, 211, 47, 15, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
};

const VNDLGTEMPLATE kTemplates[] = {
    {kWindowTemplate, kCaption, u"MS Shell Dlg", 8, 0, 0, 400, 233,
     WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT, WORD(sizeof kItems / sizeof kItems[0]), kItems},
};

}  // namespace

// The program's own resources: the window's template.
extern "C" __attribute__((visibility("default"))) const VNRESDIR VnResourceDirectory;
extern "C" const VNRESDIR VnResourceDirectory = {VNRES_MAGIC, VNRES_VERSION, 0, nullptr, 1, kTemplates};

namespace vnapp {

HostWindow::HostWindow(Session& session) : CDialog(kWindowTemplate), m_session(session) {
    m_hResourceInstance = GetModuleHandleW(nullptr);
}

HostWindow::~HostWindow() {
    if (m_hWnd) DestroyWindow();
}

bool HostWindow::Open() {
    if (!Create(kWindowTemplate, nullptr)) return false;
    ShowWindow(SW_SHOW);
    if (CWnd* command = GetDlgItem(kCommandId)) command->SetFocus();
    return true;
}

void HostWindow::Append(const std::string& text) {
    if (!m_hWnd) return;
    if (!m_output.empty()) m_output += u"\r\n";
    m_output += U16(text);
    // Keep the pane to its last few hundred lines.
    if (++m_lines > 400) {
        size_t cut = m_output.find(u"\r\n", m_output.size() / 4);
        if (cut != std::u16string::npos) m_output.erase(0, cut + 2);
        m_lines = 300;
    }
    SetDlgItemText(kOutputId, m_output.c_str());
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != QString::fromUtf16(kCaption)) continue;
        for (auto* area : w->findChildren<QAbstractScrollArea*>())
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
}

void HostWindow::OnOK() {
    CString line;
    GetDlgItemText(kCommandId, line);
    SetDlgItemText(kCommandId, u"");
    std::string text = U8(line.str());
    Append("Command: " + text);
    m_session.AddPromptLine(text);
}

void HostWindow::OnCancel() { m_session.RequestQuit(); }

}  // namespace vnapp
