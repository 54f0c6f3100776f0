// The host's main window: an output pane and a command line. It is the class library's main
// window, so the module's dialogs and notices find it as their owner.
#pragma once

#include <string>

#include <afxwin.h>

class QTimer;

namespace vnapp {

class Session;

class HostWindow : public CDialog {
public:
    explicit HostWindow(Session& session);
    ~HostWindow() override;
    bool Open();
    void Append(const std::string& text);

protected:
    void OnOK() override;      // Enter: run the command line
    void OnCancel() override;  // closing the window ends the session

private:
    void Flush();

    Session& m_session;
    std::u16string m_pending;  // lines not yet in the pane
    QTimer* m_flushTimer = nullptr;
    HMODULE m_resources = nullptr;
};

}  // namespace vnapp
