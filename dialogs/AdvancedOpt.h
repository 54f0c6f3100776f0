// Chooses the encryption provider and key length, and stores them on the drawing at once (the
// encryption bit itself is the main dialog's).
#pragma once

#include <HostUi.h>

#include "ProviderEntry.h"

class CAdvancedOpt : public CVnUiDialog {
public:
    CAdvancedOpt(CWnd* pParent = nullptr, HINSTANCE hInstance = nullptr);
    ~CAdvancedOpt() override;

    CListBox m_providerList;
    CComboBox m_keyLengthCombo;
    CString m_providerName;
    bool m_initialising = false;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void ShowDialogHelp() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    bool FillProviderList();
    afx_msg void FillKeyLengths();
    int AddKeyLength(int64_t length);  // the list's index, or negative
    bool SelectCurrentSettings();
    // The first entry whose provider name contains the given one, or -1.
    int FindProvider(const WCHAR* providerName);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()
};
