// CWnd and the window functions.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "internal.h"

using namespace vncl;

// ---- CWnd ----

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// Clears only the record fields that still point at this object, so a window that has since been
// attached to another object keeps that link. The window itself is not destroyed here.
CWnd::~CWnd()
{
    // Detach first: the window may outlive this object.
    if (Wnd* w = FromHwnd(m_hWnd)) {
        if (w->permanent == this)
            w->permanent = nullptr;
        if (w->temporary == this)
            w->temporary = nullptr;
    }
    m_hWnd = nullptr;
}

// Maps a handle to one stable object: the attached one if there is any, else a wrapper made on
// first use and kept in the record, so repeated calls give the same pointer. The record owns that
// wrapper and ForgetRecord deletes it, so callers must neither delete it nor keep it beyond the
// window's life. A handle without a live record gives null.
CWnd* PASCAL CWnd::FromHandle(HWND hWnd)
{
    Wnd* w = FromHwnd(hWnd);
    if (!w)
        return nullptr;
    if (w->permanent)
        return w->permanent;
    if (!w->temporary) {
        // Of the control's own class, so that the usual cast of GetDlgItem's result is sound.
        switch (w->kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
        case Kind::RadioButton:
        case Kind::GroupBox:
            w->temporary = new CButton;
            break;
        case Kind::Edit:
        case Kind::MultiEdit:
            w->temporary = new CEdit;
            break;
        case Kind::Static:
            w->temporary = new CStatic;
            break;
        case Kind::Combo:
            w->temporary = new CComboBox;
            break;
        case Kind::ListBox:
            w->temporary = new CListBox;
            break;
        case Kind::ListView:
            w->temporary = new CListCtrl;
            break;
        case Kind::Tab:
            w->temporary = new CTabCtrl;
            break;
        default:
            w->temporary = new CWnd;
            break;
        }
        // Set directly and not through Attach, which would make the wrapper the permanent object.
        w->temporary->m_hWnd = hWnd;
    }
    return w->temporary;
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd)
{
    Wnd* w = FromHwnd(hWnd);
    return w ? w->permanent : nullptr;
}

// A record has at most one permanent object. The one attached before loses its handle but is not
// deleted. A temporary wrapper made earlier stays in the record, though FromHandle prefers the
// permanent object from now on.
BOOL CWnd::Attach(HWND hWnd)
{
    Wnd* w = FromHwnd(hWnd);
    if (!w)
        return FALSE;
    if (w->permanent && w->permanent != this)
        w->permanent->m_hWnd = nullptr;
    w->permanent = this;
    m_hWnd = hWnd;
    return TRUE;
}

// Ends the link on both sides and returns the handle. The window and its record live on, and
// FromHandle will give a temporary wrapper for it again.
HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (Wnd* w = FromHwnd(h))
        if (w->permanent == this)
            w->permanent = nullptr;
    m_hWnd = nullptr;
    return h;
}

// Once attached, this object is the control's permanent one, so Reflect offers it the control's
// notifications through OnChildNotify before the parent sees them.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent)
{
    if (!pParent)
        return FALSE;
    HWND h = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return h ? Attach(h) : FALSE;
}

BOOL CWnd::DestroyWindow()
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w)
        return FALSE;
    // With modalRunning set, a dialog is only told to finish with IDCANCEL; its record and widget
    // are not torn down here.
    if (w->modalRunning) {
        if (auto* dlg = qobject_cast<QDialog*>(w->widget.data()))
            dlg->done(IDCANCEL);
        return TRUE;
    }
    // DestroyTree calls PostNcDestroy on the attached object, and an override may delete it there,
    // so no member may be touched after this call.
    DestroyTree(w);
    return TRUE;
}

CWnd* CWnd::GetDlgItem(int nID) const
{
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

int CWnd::GetDlgCtrlID() const
{
    Wnd* w = FromHwnd(m_hWnd);
    return w ? w->id : 0;
}

// The parent record comes first; a window without one reports its owner instead.
CWnd* CWnd::GetParent() const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w)
        return nullptr;
    return FromHandle(ToHwnd(w->parent ? w->parent : w->owner));
}

DWORD CWnd::GetStyle() const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return 0;
    // The two state bits are rebuilt from the widget because ShowWindow and EnableWindow change
    // only the widget, never the stored style. isHidden looks at this widget's own flag, so a
    // control on a hidden page still has WS_VISIBLE, while isEnabled is also false when an
    // ancestor is disabled.
    DWORD style = w->style & ~static_cast<DWORD>(WS_VISIBLE | WS_DISABLED);
    if (!w->widget->isHidden())
        style |= WS_VISIBLE;
    if (!w->widget->isEnabled())
        style |= WS_DISABLED;
    return style;
}

namespace {
// A window's text passes through here on its way to or from the widget; a password box's text must
// not stay behind in freed memory. (The widget's own copies are Qt's.)
struct TransitText {
    // The whole capacity is wiped and not just size(), plus one unit for the terminator. Short
    // texts that live inside the string object are covered too, as data() points at them there.
    std::u16string text;
    ~TransitText() { SecureZeroMemory(text.data(), (text.capacity() + 1) * sizeof(char16_t)); }
};
}  // namespace

void CWnd::SetWindowText(LPCWSTR lpszString)
{
    if (Wnd* w = FromHwnd(m_hWnd)) {
        TransitText t{lpszString ? std::u16string(lpszString) : std::u16string()};
        SetText(w, t.text);
    }
}

// nMaxCount includes the terminator: a text of 10 units with nMaxCount 5 copies 4 units, writes
// the zero and returns 4. Without a window the buffer becomes an empty string; with a null buffer
// or a count below 1 nothing is written.
int CWnd::GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!lpszStringBuf || nMaxCount <= 0)
        return 0;
    TransitText t{w ? GetText(w) : std::u16string()};
    int n = std::min(static_cast<int>(t.text.size()), nMaxCount - 1);
    std::copy(t.text.begin(), t.text.begin() + n, lpszStringBuf);
    lpszStringBuf[n] = 0;
    return n;
}

void CWnd::GetWindowText(CString& rString) const
{
    Wnd* w = FromHwnd(m_hWnd);
    TransitText t{w ? GetText(w) : std::u16string()};
    rString = CString(t.text.data(), static_cast<int>(t.text.size()));
}

// There is no cheaper way to the length here: the full text is fetched, measured and wiped again.
int CWnd::GetWindowTextLength() const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w)
        return 0;
    TransitText t{GetText(w)};
    return static_cast<int>(t.text.size());
}

void CWnd::SetDlgItemText(int nID, LPCWSTR lpszString)
{
    if (CWnd* item = GetDlgItem(nID))
        item->SetWindowText(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const
{
    // Emptied first, so a missing control yields an empty string and 0 instead of the caller's old
    // text.
    rString.Empty();
    if (CWnd* item = GetDlgItem(nID))
        item->GetWindowText(rString);
    return rString.GetLength();
}

// Returns the state before the call, TRUE if the window was disabled, and not whether the call
// succeeded.
BOOL CWnd::EnableWindow(BOOL bEnable)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return FALSE;
    BOOL wasDisabled = !w->widget->isEnabled();
    w->widget->setEnabled(bEnable != FALSE);
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const
{
    Wnd* w = FromHwnd(m_hWnd);
    return w && w->widget && w->widget->isEnabled();
}

// Only SW_HIDE hides; any other command simply shows the widget, so minimising or maximising
// commands have no effect of their own. Returns whether it was shown before.
BOOL CWnd::ShowWindow(int nCmdShow)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return FALSE;
    BOOL wasVisible = !w->widget->isHidden();
    w->widget->setVisible(nCmdShow != SW_HIDE);
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return FALSE;
    // Each ancestor up to the top-level window must be shown, unlike GetStyle, which asks the
    // widget alone. The walk stops at the top-level window so that a hidden owner does not count.
    for (QWidget* p = w->widget; p; p = p->parentWidget()) {
        if (p->isHidden())
            return FALSE;
        if (p->isWindow())
            break;
    }
    return TRUE;
}

CWnd* CWnd::SetFocus()
{
    // Read before the focus moves, as it is the return value; null when no recorded window had the
    // focus.
    CWnd* previous = GetFocus();
    if (Wnd* w = FromHwnd(m_hWnd))
        if (w->widget)
            w->widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

CWnd* PASCAL CWnd::GetFocus()
{
    // The focused widget may be an inner part, such as a combo box's line edit; RecordOf climbs
    // from it to the control.
    Wnd* w = RecordOf(QApplication::focusWidget());
    return w ? FromHandle(ToHwnd(w)) : nullptr;
}

void CWnd::GetWindowRect(LPRECT lpRect) const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!lpRect)
        return;
    if (!w || !w->widget) {
        *lpRect = RECT{0, 0, 0, 0};
        return;
    }
    // Top-level windows report their frame, children their own area in screen coordinates. The
    // right and bottom edges are exclusive, so they are computed from the size: left 10 with width
    // 100 gives 110, whereas QRect::right() would give 109.
    QRect frame = w->widget->isWindow() ? w->widget->frameGeometry()
                                        : QRect(w->widget->mapToGlobal(QPoint(0, 0)), w->widget->size());
    *lpRect = RECT{frame.left(), frame.top(), frame.left() + frame.width(), frame.top() + frame.height()};
}

void CWnd::GetClientRect(LPRECT lpRect) const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!lpRect)
        return;
    QSize size = w && w->widget ? w->widget->size() : QSize(0, 0);
    *lpRect = RECT{0, 0, size.width(), size.height()};
}

// Negative sizes become 0, as can happen when the rectangle overload is given a right edge left of
// its left edge.
void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    w->widget->setGeometry(x, y, std::max(nWidth, 0), std::max(nHeight, 0));
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint)
{
    if (lpRect)
        MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top, bRepaint);
}

void CWnd::ScreenToClient(LPRECT lpRect) const
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget || !lpRect)
        return;
    // Both corners move by the same origin, so the size is kept: with the origin at (200, 100),
    // {210, 120, 260, 140} becomes {10, 20, 60, 40}.
    QPoint origin = w->widget->mapToGlobal(QPoint(0, 0));
    lpRect->left -= origin.x();
    lpRect->right -= origin.x();
    lpRect->top -= origin.y();
    lpRect->bottom -= origin.y();
}

void CWnd::Invalidate(BOOL)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w || !w->widget)
        return;
    // The parent is asked for the text colour here and not while painting, so a colour handler
    // whose answer has changed takes effect through Invalidate.
    QueryColor(w);
    if (FromHwnd(m_hWnd) && w->widget)
        w->widget->update();
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType)
{
    if (!lpszCaption) {
        CWinApp* app = AfxGetApp();
        lpszCaption = app && app->m_pszAppName ? app->m_pszAppName : u"Error";
    }
    return MessageBoxW(m_hWnd, lpszText, lpszCaption, nType);
}

namespace {
// The window whose controls' notifications are ignored while its data exchange runs, as the class
// library does: a text put into a control by DDX is not the user's change.
HWND s_lockoutNotifyWindow = nullptr;
}  // namespace

BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    // The earlier value is put back afterwards, so an exchange started inside another window's
    // exchange does not lift the outer lockout. A DDX or DDV routine ends the exchange by throwing
    // ExchangeFailure, which turns into a FALSE return.
    const HWND saved = s_lockoutNotifyWindow;
    s_lockoutNotifyWindow = m_hWnd;
    BOOL ok = TRUE;
    try {
        DoDataExchange(&dx);
    } catch (const ExchangeFailure&) {
        ok = FALSE;
    }
    s_lockoutNotifyWindow = saved;
    return ok;
}

// Runs the handlers at once on the caller's stack; there is no queue in between.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result))
        return result;
    // What the default window procedure does for the messages that this layer knows.
    Wnd* w = FromHwnd(m_hWnd);
    // Looked up only after the handlers have run, since one of them may have closed the window.
    if (!w)
        return 0;
    switch (message) {
    case WM_SETTEXT:
        SetText(w, lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string());
        return TRUE;
    case WM_GETTEXT:
        return GetWindowText(reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLength();
    // Closing a dialog counts as pressing Cancel. The zero lParam matters: OnCommand drops only
    // commands that carry a control handle during data exchange, so this one still gets through.
    // Other kinds ignore the message.
    case WM_CLOSE:
        if (w->kind == Kind::Dialog)
            OnCommand(MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    default:
        return 0;
    }
}

// WM_COMMAND and WM_NOTIFY go through their virtual functions so that overrides see them before
// the message map does. A handled command leaves *pResult as it was, which is why WindowProc
// starts it at 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND)
        return OnCommand(wParam, lParam);
    if (message == WM_NOTIFY)
        return OnNotify(wParam, lParam, pResult);
    return DispatchToMessageMap(message, 0, 0, wParam, lParam, pResult);
}

// The high word of wParam is the notification code and the low word the control's id: 0x030003E9
// is EN_CHANGE (0x0300) from control 1001 (0x03E9).
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (lParam != 0 && m_hWnd != nullptr && m_hWnd == s_lockoutNotifyWindow)
        return TRUE;  // a control notification during data exchange
    LRESULT result = 0;
    return DispatchToMessageMap(WM_COMMAND, HIWORD(wParam), LOWORD(wParam), wParam, lParam, &result);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    // As in OnCommand, a control's report during this window's own data exchange is swallowed;
    // *pResult keeps what the caller put there.
    if (m_hWnd != nullptr && m_hWnd == s_lockoutNotifyWindow)
        return TRUE;
    return DispatchToMessageMap(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), wParam, lParam, pResult);
}

// FALSE lets the notification travel on to the parent. An override that returns TRUE keeps it from
// the parent, see Reflect.
BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}
void CWnd::DoDataExchange(CDataExchange*) {}
// The last call an attached object gets from DestroyTree. Its m_hWnd is already null by then, so
// cleanup that needs the window belongs in the WM_DESTROY handler.
void CWnd::PostNcDestroy() {}
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT)
{
    return nullptr;
}
void CWnd::OnDestroy() {}

// ---- Window functions ----

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    Wnd* w = FromHwnd(hDlg);
    if (!w)
        return nullptr;
    // Ordinary controls win over pages and child dialogs with the same id; the second pass finds
    // those only when no control matches. Just the direct children are searched, unlike
    // vnui::FindControl, which descends into pages.
    for (Wnd* c : w->children)
        if (c->id == nIDDlgItem && c->kind != Kind::Page && c->kind != Kind::Dialog)
            return ToHwnd(c);
    for (Wnd* c : w->children)
        if (c->id == nIDDlgItem)
            return ToHwnd(c);
    return nullptr;
}

BOOL WINAPI IsWindow(HWND hWnd)
{
    return FromHwnd(hWnd) != nullptr;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    Wnd* w = FromHwnd(hWnd);
    if (!w || !lpClassName || nMaxCount <= 0)
        return 0;
    // One unit is kept for the terminator, so a long class name is cut to nMaxCount - 1 units.
    const int n = std::min(static_cast<int>(w->windowClass.size()), nMaxCount - 1);
    std::copy(w->windowClass.begin(), w->windowClass.begin() + n, lpClassName);
    lpClassName[n] = 0;
    return n;
}

BOOL WINAPI VnSetWindowToolTip(HWND hWnd, LPCWSTR lpszTip)
{
    Wnd* w = FromHwnd(hWnd);
    if (!w || !w->widget)
        return FALSE;
    w->widget->setToolTip(ToQ(lpszTip));
    return TRUE;
}

BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    Wnd* w = FromHwnd(hDlg);
    if (!w || !lpRect)
        return FALSE;
    // A control's handle works too: the base units come from the nearest page or dialog at or
    // above it.
    Wnd* d = DialogOf(w);
    if (!d)
        return FALSE;
    // A horizontal dialog unit is a quarter of baseX and a vertical one an eighth of baseY. With
    // baseX 8 and baseY 16, a right edge of 50 becomes 100 and a bottom edge of 14 becomes 28.
    lpRect->left = MulDivRound(lpRect->left, d->baseX, 4);
    lpRect->right = MulDivRound(lpRect->right, d->baseX, 4);
    lpRect->top = MulDivRound(lpRect->top, d->baseY, 8);
    lpRect->bottom = MulDivRound(lpRect->bottom, d->baseY, 8);
    return TRUE;
}
