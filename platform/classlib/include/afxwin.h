// The class-library subset: objects, message maps, windows, dialogs, controls, data exchange,
// module state, message boxes and the wait cursor. Implemented on Qt Widgets; nothing of Qt shows
// here.
//
// What the platform guarantees and this layer keeps:
// - A single-line edit sends EN_CHANGE when its text changes, by the program or by typing.
// - Selecting programmatically in a combo box, list box, list view or tab control sends nothing;
//   only the user's action sends CBN_SELCHANGE / LBN_SELCHANGE / TCN_SELCHANGE.
// - EN_SETFOCUS / EN_KILLFOCUS / NM_KILLFOCUS follow real focus changes.
// - The WM_CTLCOLOR hook is asked again whenever a control's state may change its colours.
// - CDialog::OnInitDialog runs UpdateData(FALSE); CDialog::OnOK runs UpdateData(TRUE) and closes
//   with IDOK only when that succeeded; OnCancel closes with IDCANCEL; Enter presses the default
//   button, Escape cancels, F1 sends ID_HELP.
#pragma once

#include <vnwin32/windows.h>

#include "afxstr.h"

#define afx_msg
#define AFX_CDECL

#define ID_HELP 0xE146  // 57670

class CCmdTarget;
class CWnd;
class CDC;
class CDataExchange;

struct AFX_MSGCALL {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT* pResult;
};
typedef void (*AFX_PMSG)(CCmdTarget* target, AFX_MSGCALL& call);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR, WM_DESTROY
    UINT nCode;     // notification code (0 for commands and clicks)
    UINT nID;       // control id (first of a range)
    UINT nLastID;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// lParam of WM_CTLCOLOR
struct AFX_CTLCOLOR {
    CDC* pDC;
    CWnd* pWnd;
    UINT nCtlType;
};

#define DECLARE_MESSAGE_MAP()                            \
protected:                                               \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)             \
    const AFX_MSGMAP* theClass::GetMessageMap() const      \
    {                                                      \
        return GetThisMessageMap();                        \
    }                                                      \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() \
    {                                                      \
        typedef theClass ThisClass;                        \
        typedef baseClass TheBaseClass;                    \
        (void)sizeof(ThisClass);                           \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                         \
    {                                                                                             \
        0, 0, 0, 0, nullptr                                                                       \
    }                                                                                             \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

#define ON_COMMAND(id, memberFxn)           \
    {WM_COMMAND, 0, (UINT)(id), (UINT)(id), \
     [](CCmdTarget* target, AFX_MSGCALL&) { static_cast<ThisClass*>(target)->memberFxn(); }},
#define ON_CONTROL(wNotifyCode, id, memberFxn)                \
    {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), \
     [](CCmdTarget* target, AFX_MSGCALL&) { static_cast<ThisClass*>(target)->memberFxn(); }},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                             \
    {WM_NOTIFY, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), [](CCmdTarget* target, AFX_MSGCALL& call) {  \
         static_cast<ThisClass*>(target)->memberFxn(reinterpret_cast<NMHDR*>(call.lParam), call.pResult); \
     }},
#define ON_WM_CTLCOLOR()                                                                                              \
    {WM_CTLCOLOR, 0, 0, 0, [](CCmdTarget* target, AFX_MSGCALL& call) {                                                \
         AFX_CTLCOLOR* cc = reinterpret_cast<AFX_CTLCOLOR*>(call.lParam);                                             \
         *call.pResult =                                                                                              \
             reinterpret_cast<LRESULT>(static_cast<ThisClass*>(target)->OnCtlColor(cc->pDC, cc->pWnd, cc->nCtlType)); \
     }},
#define ON_WM_DESTROY() \
    {WM_DESTROY, 0, 0, 0, [](CCmdTarget* target, AFX_MSGCALL&) { static_cast<ThisClass*>(target)->OnDestroy(); }},

class AFX_CLASS_API CObject {
public:
    virtual ~CObject();

protected:
    CObject();
};

class AFX_CLASS_API CCmdTarget : public CObject {
public:
    CCmdTarget();
    ~CCmdTarget() override;
    // Runs the first entry of this object's map chain that matches; false when none does.
    BOOL DispatchToMessageMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// Device context handed to the colour hook.
class AFX_CLASS_API CDC {
public:
    CDC();
    HDC m_hDC = nullptr;
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const;
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const;
    int SetBkMode(int mode);
    bool HasTextColor() const { return m_textColorSet; }

private:
    COLORREF m_textColor;
    COLORREF m_bkColor;
    int m_bkMode;
    bool m_textColorSet = false;
};

class AFX_CLASS_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to the window, or a temporary one owned by the class library.
    static CWnd* PASCAL FromHandle(HWND hWnd);
    static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    virtual BOOL DestroyWindow();

    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    DWORD GetStyle() const;

    void SetWindowText(LPCWSTR lpszString);
    int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;
    void SetDlgItemText(int nID, LPCWSTR lpszString);
    int GetDlgItemText(int nID, CString& rString) const;

    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    CWnd* SetFocus();
    static CWnd* PASCAL GetFocus();
    void GetWindowRect(LPRECT lpRect) const;  // screen coordinates, outer size
    void GetClientRect(LPRECT lpRect) const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    void ScreenToClient(LPRECT lpRect) const;
    void Invalidate(BOOL bErase = TRUE);  // asks the colour hook again

    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = nullptr, UINT nType = MB_OK);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Called by the class library when a child control reports something; protected in spirit.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // A control sees its own notifications before its parent; TRUE stops them there.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void PostNcDestroy();

    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg void OnDestroy();

    DECLARE_MESSAGE_MAP()
};

class AFX_CLASS_API CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // The template comes from m_hResourceInstance when set, else the current resource handle.
    // -1 when the template cannot be loaded.
    virtual INT_PTR DoModal();
    // Creates the dialog as a child (a page) or modeless window.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void GotoDlgCtrl(CWnd* pWndCtrl);
    // Dialog units to pixels, from the template's font.
    void MapDialogRect(LPRECT lpRect) const;
    UINT GetTemplateId() const { return m_nIDTemplate; }

    UINT m_nIDHelp = 0;

protected:
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;
    HINSTANCE m_hResourceInstance = nullptr;

    DECLARE_MESSAGE_MAP()
};

class AFX_CLASS_API CStatic : public CWnd {};

class AFX_CLASS_API CButton : public CWnd {
public:
    int GetCheck() const;  // BST_UNCHECKED, BST_CHECKED, BST_INDETERMINATE
    void SetCheck(int nCheck);
};

class AFX_CLASS_API CEdit : public CWnd {
public:
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    void GetSel(int& nStartChar, int& nEndChar) const;
    void SetLimitText(UINT nMax);
    void LimitText(int nChars = 0);
    UINT GetLimitText() const;
    void ReplaceSel(LPCWSTR lpszNewText);
};

class AFX_CLASS_API CComboBox : public CWnd {
public:
    int AddString(LPCWSTR lpszString);
    int InsertString(int nIndex, LPCWSTR lpszString);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);  // -1 clears; CB_ERR when out of range
    // First item from the start (nStartAfter -1) that begins with the text, ignoring case.
    int FindString(int nStartAfter, LPCWSTR lpszString) const;
    int SelectString(int nStartAfter, LPCWSTR lpszString);
    int GetLBText(int nIndex, LPWSTR lpszText) const;
    void GetLBText(int nIndex, CString& rString) const;
    int GetLBTextLen(int nIndex) const;
    DWORD_PTR GetItemData(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    void* GetItemDataPtr(int nIndex) const;
    int SetItemDataPtr(int nIndex, void* pData);
};

class AFX_CLASS_API CListBox : public CWnd {
public:
    int AddString(LPCWSTR lpszItem);
    int InsertString(int nIndex, LPCWSTR lpszItem);
    int DeleteString(UINT nIndex);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int nSelect);
    int FindString(int nStartAfter, LPCWSTR lpszItem) const;
    int SelectString(int nStartAfter, LPCWSTR lpszItem);
    int GetText(int nIndex, LPWSTR lpszBuffer) const;
    void GetText(int nIndex, CString& rString) const;
    int GetTextLen(int nIndex) const;
    DWORD_PTR GetItemData(int nIndex) const;
    int SetItemData(int nIndex, DWORD_PTR dwItemData);
    void* GetItemDataPtr(int nIndex) const;
    int SetItemDataPtr(int nIndex, void* pData);
};

class AFX_CLASS_API CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND PrepareCtrl(int nIDC);
    HWND PrepareEditCtrl(int nIDC);
    [[noreturn]] void Fail();
    int m_idLastControl = 0;
    BOOL m_bEditLastControl = FALSE;
};

AFXAPI void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
AFXAPI void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);
// Loading limits the edit box to nChars; saving fails with a message when the text is longer.
AFXAPI void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars);

class AFX_CLASS_API CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    void Restore();
};

class AFX_CLASS_API CWinThread : public CCmdTarget {
public:
    CWinThread();
    ~CWinThread() override;
    CWnd* m_pMainWnd = nullptr;
};

class AFX_CLASS_API CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;
    HINSTANCE m_hInstance = nullptr;
    LPCWSTR m_pszAppName = nullptr;
};

struct AFX_MODULE_STATE {
    HINSTANCE m_hCurrentInstanceHandle;
    HINSTANCE m_hCurrentResourceHandle;
    LPCWSTR m_lpszCurrentAppName;
};

AFXAPI AFX_MODULE_STATE* AfxGetModuleState();
AFXAPI HINSTANCE AfxGetResourceHandle();
AFXAPI void AfxSetResourceHandle(HINSTANCE hInstResource);
AFXAPI HINSTANCE AfxGetInstanceHandle();
// The current thread's object (the application), or null before the host created one.
AFXAPI CWinThread* AfxGetThread();
AFXAPI CWinApp* AfxGetApp();
AFXAPI int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

extern "C" {
AFXAPI int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
AFXAPI BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect);
AFXAPI HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
AFXAPI BOOL WINAPI IsWindow(HWND hWnd);
// The window's class name ("EDIT", "STATIC", "SysTabControl32", "#32770" for a dialog); 0 when none.
AFXAPI int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);
// The tip shown while the pointer rests on the window (null or empty: none).
AFXAPI BOOL WINAPI VnSetWindowToolTip(HWND hWnd, LPCWSTR lpszTip);
}
