// The host's dialog framework, from which every dialog of the module derives.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include "HostApi.h"

class CKrUiTabMainDialog;

// Context help, tool tips and the help command. Help (the Help button, ID_HELP, and F1) calls the
// virtual ShowDialogHelp, which follows ExchangeData in the slot order.
class VNHOST_API CKrUiBaseDialog : public CDialog {
public:
    CKrUiBaseDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance);
    ~CKrUiBaseDialog() override;
    INT_PTR DoModal() override;
    BOOL OnInitDialog() override;

    void SetContextHelpPrefix(LPCWSTR prefix);
    void SetContextHelpFileName(LPCWSTR fileName);
    // 0 off; 2: a control's tip is shown where the host's tips file has one.
    void SetUseTips(int mode);
    const CString& GetContextHelpPrefix() const { return m_helpPrefix; }
    const CString& GetContextHelpFileName() const { return m_helpFile; }
    int GetUseTips() const { return m_useTips; }

    virtual void ExchangeData();
    virtual void ShowDialogHelp();

protected:
    afx_msg void OnHelpCommand();
    // Keeps the dialog's list column widths; a derived dialog's own OnDestroy calls it.
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    CString m_helpPrefix;
    CString m_helpFile;
    int m_useTips = 0;
};

// Dialog name, help tag and per-dialog data kept in the user's registry.
class VNHOST_API CKrUiDialog : public CKrUiBaseDialog {
public:
    CKrUiDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance);
    ~CKrUiDialog() override;
    void SetDialogName(LPCWSTR name);
    const CString& GetDialogName() const { return m_dialogName; }
    void SetDialogHelpTag(LPCWSTR tag);
    const CString& GetDialogHelpTag() const { return m_helpTag; }
    // The value kept by the last SetDialogData of a dialog of the same name; FALSE when none.
    BOOL GetDialogData(LPCWSTR valueName, DWORD& value);
    BOOL SetDialogData(LPCWSTR valueName, DWORD value);
    // Restores the list's column widths kept for this dialog and keeps them when the dialog closes.
    void GetColumnSizes(CListCtrl& list);

protected:
    CString m_dialogName;
    CString m_helpTag;
};

class VNHOST_API CKrUiTabChildDialog : public CKrUiDialog {
public:
    CKrUiTabChildDialog(CWnd* pParent, HINSTANCE hInstance);
    ~CKrUiTabChildDialog() override;
    CKrUiTabMainDialog* GetMainDialog() const;
    void SetMainDialog(CKrUiTabMainDialog* mainDialog) { m_mainDialog = mainDialog; }

    virtual void OnMainDialogOK();
    virtual void OnMainDialogApply();
    virtual void OnMainDialogCancel();
    virtual void OnMainDialogHelp();
    virtual void OnTabActivation(BOOL active);
    virtual BOOL OnTabChanging();

    void OnOK() override;      // Enter on a page goes to the main dialog
    void OnCancel() override;  // Escape on a page goes to the main dialog

private:
    CKrUiTabMainDialog* m_mainDialog = nullptr;
};

class VNHOST_API CVnUiTabChildDialog : public CKrUiTabChildDialog {
public:
    CVnUiTabChildDialog(CWnd* pParent, HINSTANCE hInstance);
    ~CVnUiTabChildDialog() override;
};

// The tab control of a main dialog: holds the pages. Only the user's switch (a click, the arrow
// keys on the tabs, Ctrl+Tab or Ctrl+PgDn in the dialog) notifies the parent: TCN_SELCHANGING, which
// the page on show may refuse through OnTabChanging, then TCN_SELCHANGE after the new page is on
// show. SetActiveTab does not notify.
class VNHOST_API CKrUiTab : public CTabCtrl {
public:
    CKrUiTab();
    ~CKrUiTab() override;
    // Creates the page's window from the template (its OnInitDialog runs here) inside the tab.
    BOOL AddTab(int position, LPCWSTR caption, UINT nIDTemplate, CKrUiTabChildDialog* page);
    BOOL SetActiveTab(int position);
    int GetActiveTab() const;
    CKrUiTabChildDialog* GetPage(int position) const;
    int GetPageCount() const;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

private:
    void ShowPage(int position);
    struct Impl;
    Impl* m_impl;
};

class VNHOST_API CVnUiTab : public CKrUiTab {
public:
    CVnUiTab();
    ~CVnUiTab() override;
};

class VNHOST_API CKrUiTabMainDialog : public CKrUiDialog {
public:
    CKrUiTabMainDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance);
    ~CKrUiTabMainDialog() override;
    void OnOK() override;
    void OnCancel() override;
};

class VNHOST_API CVnUiTabMainDialog : public CKrUiTabMainDialog {
public:
    CVnUiTabMainDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance);
    ~CVnUiTabMainDialog() override;
};

class VNHOST_API CVnUiDialog : public CKrUiDialog {
public:
    CVnUiDialog(UINT nIDTemplate, CWnd* pParent, HINSTANCE hInstance);
    ~CVnUiDialog() override;
};

// A registry key opened for reading.
class VNHOST_API CKrUiRegistryAccess {
public:
    CKrUiRegistryAccess(HKEY root, LPCWSTR keyPath, REGSAM access = KEY_READ);
    ~CKrUiRegistryAccess();
    CKrUiRegistryAccess(const CKrUiRegistryAccess&) = delete;
    CKrUiRegistryAccess& operator=(const CKrUiRegistryAccess&) = delete;
    BOOL IsOpen() const;
    // The value's text (REG_SZ or REG_EXPAND_SZ); empty when absent or of another type.
    CString GetString(LPCWSTR valueName) const;
    BOOL GetDWord(LPCWSTR valueName, DWORD& value) const;
    // Of the open, then of the last read: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when the key or the
    // value is absent, otherwise why it could not be read (ERROR_LOCK_VIOLATION: the hive is busy).
    LSTATUS GetLastStatus() const;

private:
    HKEY m_key = nullptr;
    mutable LSTATUS m_status = ERROR_SUCCESS;
};

// A task dialog from the host's task-dialog definitions. Its library is loaded on first use.
class VNHOST_API KrTaskDialog {
public:
    KrTaskDialog();
    ~KrTaskDialog();
    KrTaskDialog(const KrTaskDialog&) = delete;
    KrTaskDialog& operator=(const KrTaskDialog&) = delete;
    // Non-zero when the definition was found.
    BOOL LoadFromFile(LPCWSTR fileName, LPCWSTR definitionName, const LPCWSTR* keyValuePairs, int flags);
    // The id of the button chosen (1001: the link button of a definition that has one).
    INT_PTR ShowDialog(HWND owner);

private:
    void* m_definition = nullptr;
};
