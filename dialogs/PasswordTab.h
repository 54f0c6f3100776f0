// The Password page of the Security Options dialog.
#pragma once

#include <HostUi.h>

class CPasswordTab : public CVnUiTabChildDialog {
public:
    CPasswordTab(CWnd* pParent = nullptr, HINSTANCE hInstance = nullptr);
    ~CPasswordTab() override;

    // The confirmation step of the main dialog's OK.
    bool ConfirmPassword();
    CString GetPassword() const;
    // The box holds a password other than the one the page opened with.
    bool HasNewPassword() const;

    CStatic m_providerLabel;
    CButton m_advancedButton;
    CButton m_encryptPropsCheck;
    CEdit m_passwordEdit;
    CString m_passwordText;
    CString m_openingText;  // the box's text when the page opened: the drawing's password, or empty

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void ShowDialogHelp() override;
    bool LoadSecuritySettings();
    bool ShowDefaultProvider();
    afx_msg void UpdateControlStates();
    afx_msg void OnAdvanced();
    DECLARE_MESSAGE_MAP()
};
