// The Security Options dialog: the Password and Digital signatures pages.
#pragma once

#include <HostUi.h>

#include "DigSigTab.h"
#include "DigitalIdListing.h"
#include "PasswordTab.h"

class CSecOptDlg : public CVnUiTabMainDialog {
public:
    CSecOptDlg(CWnd* pParent = nullptr, HINSTANCE hInstance = nullptr);
    ~CSecOptDlg() override;

    bool m_digitalIdsAvailable = false;
    CVnUiTab m_tabControl;
    CPasswordTab m_passwordTab;
    CDigSigTab m_digSigTab;
    CString m_password;
    bool m_encryptionAllowed = true;
    bool m_showDigitalIdNotice = true;
    int32_t m_lastActiveTab = 0;
    // The store's IDs while the dialog opens: the notice's answer and the page's list come from it.
    CDigitalIdListing m_digitalIdListing;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void ShowDialogHelp() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool IsEncryptionAllowed();
    bool HasDigitalIds();
    void ShowDigitalIdNotice();
    afx_msg void OnTabSelChange(NMHDR* pNMHDR, LRESULT* pResult);
    void SaveDialogState();
    DECLARE_MESSAGE_MAP()
};
