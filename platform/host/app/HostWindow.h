// The host's main window: an output pane and a command line. It is the class library's main
// window, so the module's dialogs and notices find it as their owner.
#pragma once

#include <string>

#include <afxwin.h>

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
    Session& m_session;
    std::u16string m_output;
    int m_lines = 0;
    HMODULE m_resources = nullptr;
};

}  // namespace vnapp
