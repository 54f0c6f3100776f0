// The host's main window: an output pane and a command line. It is the class library's main
// window, so the module's dialogs and notices find it as their owner.
#pragma once

#include <string>

#include <afxwin.h>

class QTimer;
class QWidget;

namespace vnapp {

class Session;

class HostWindow : public CDialog {
public:
    explicit HostWindow(Session& session);
    ~HostWindow() override;
    bool Open();
    void Append(const std::string& text);
    // The title names the drawing's file and says whether it is encrypted and signed.
    void UpdateTitle();

protected:
    void OnOK() override;      // Enter: run the command line
    void OnCancel() override;  // closing the window ends the session

private:
    void Flush();
    void AddMenuBar();
    void SaveAs();
    void RunFromMenu(const std::string& line);
    // The components' reports (OutputDebugString) shown in the log too, from whichever thread.
    static void DebugOutput(const char* text, void* window);

    Session& m_session;
    std::u16string m_pending;  // lines not yet in the pane
    long m_pendingLines = 0;
    QTimer* m_flushTimer = nullptr;
    std::string m_title;
    HMODULE m_resources = nullptr;
    QWidget* m_widget = nullptr;  // the window's widget: queued log lines die with it
};

}  // namespace vnapp
