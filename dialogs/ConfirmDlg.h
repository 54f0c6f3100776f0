// Asks for a new or changed drawing password a second time.
#pragma once

#include <HostUi.h>

class ConfirmDlg : public CVnUiDialog {
public:
    ConfirmDlg(CWnd* pParent = nullptr, HINSTANCE hInstance = nullptr);
    ~ConfirmDlg() override;
    CString GetConfirmText() const;

    CEdit m_confirmEdit;
    CString m_confirmText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void ShowDialogHelp() override;
    DECLARE_MESSAGE_MAP()
};
