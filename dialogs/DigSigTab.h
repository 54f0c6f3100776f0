// The Digital signatures page of the Security Options dialog, with its time-stamp source list.
#pragma once

#include <HostUi.h>
#include <SecurityComponents.h>

#include "DigitalIdEntry.h"

class CSecOptDlg;

// Sort direction per column of the digital-ID list; module-wide, all false when the module loads.
extern bool s_sortAscending[3];

class CDigSigTab : public CVnUiTabChildDialog {
public:
    CDigSigTab(CWnd* pParent = nullptr, HINSTANCE hInstance = nullptr);
    ~CDigSigTab() override;

    CSecOptDlg* m_pMainDialog = nullptr;
    CButton m_attachSignatureCheck;
    CStatic m_static1011;
    CListCtrl m_digitalIdList;
    CButton m_button1000;
    CStatic m_static1008;
    CComboBox m_timeServerCombo;
    CStatic m_timeServerStatus;
    CStatic m_static1010;
    CEdit m_commentEdit;
    bool m_commentHasText = false;
    bool m_commentHasFocus = false;
    CString m_lastCertificate;
    CString m_commentText;

    static int CALLBACK CompareDigitalIds(LPARAM lParam1, LPARAM lParam2, LPARAM lParamSort);
    // Lists the store's usable IDs; while the dialog opens, from the main dialog's enumeration.
    void FillDigitalIdList();

    // Time-stamp sources (combo box 1017, status line 1021). The combo box's entries: no time stamp,
    // a time stamp without a named server, then the list file's servers.
    static constexpr int kTimeStampNone = 0;
    static constexpr int kTimeStampNoServer = 1;
    static constexpr int kFirstServerEntry = 2;
    void FillTimeServerCombo();
    void SelectTimeServer(const WCHAR* timeServer);
    afx_msg void UpdateTimeServerStatus();
    bool VerifyTimeServer(const WCHAR* entryText, IUnknown** result);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void ShowDialogHelp() override;
    bool LoadSecuritySettings();
    afx_msg void UpdateControlStates();
    afx_msg void OnDigitalIdListKillFocus(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDigitalIdColumnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnCommentKillFocus();
    afx_msg void OnCommentSetFocus();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()
};
