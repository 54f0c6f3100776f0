// Window records, CWnd and the way notifications and colour questions travel.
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

namespace vncl {

namespace {
std::unordered_set<Wnd*>& Live()
{
    static std::unordered_set<Wnd*> live;
    return live;
}
std::unordered_map<const QWidget*, Wnd*>& ByWidget()
{
    static std::unordered_map<const QWidget*, Wnd*> map;
    return map;
}

void ForgetRecord(Wnd* w)
{
    Live().erase(w);
    for (auto it = ByWidget().begin(); it != ByWidget().end();) {
        if (it->second == w)
            it = ByWidget().erase(it);
        else
            ++it;
    }
    if (w->parent) {
        auto& sib = w->parent->children;
        sib.erase(std::remove(sib.begin(), sib.end(), w), sib.end());
    }
    for (Wnd* c : w->children)
        c->parent = nullptr;
    for (Wnd* other : Live())
        if (other->owner == w)
            other->owner = nullptr;
    auto& modal = ModalStack();
    modal.erase(std::remove(modal.begin(), modal.end(), w), modal.end());
    if (w->permanent)
        w->permanent->m_hWnd = nullptr;
    delete w->temporary;
    delete w;
}
}  // namespace

Wnd* FromHwnd(HWND h)
{
    Wnd* w = reinterpret_cast<Wnd*>(h);
    return w && Live().count(w) ? w : nullptr;
}

Wnd* RecordOf(const QWidget* widget)
{
    for (const QWidget* p = widget; p; p = p->parentWidget()) {
        auto it = ByWidget().find(p);
        if (it != ByWidget().end())
            return it->second;
    }
    return nullptr;
}

Wnd* NewRecord(Kind kind, QWidget* widget, Wnd* parent)
{
    Wnd* w = new Wnd;
    w->kind = kind;
    w->widget = widget;
    w->parent = parent;
    if (parent)
        parent->children.push_back(w);
    Live().insert(w);
    ByWidget()[widget] = w;
    QObject::connect(widget, &QObject::destroyed, [w]() {
        if (Live().count(w))
            ForgetRecord(w);
    });
    return w;
}

Wnd* DialogOf(Wnd* w)
{
    for (; w; w = w->parent)
        if (w->kind == Kind::Dialog || w->kind == Kind::Page)
            return w;
    return nullptr;
}

std::vector<Wnd*>& ModalStack()
{
    static std::vector<Wnd*> stack;
    return stack;
}

// Unit for unit: Qt's UTF-16 conversion would read a leading U+FEFF or U+FFFE as a byte-order mark.
QString ToQ(const std::u16string& s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}
QString ToQ(const WCHAR* s)
{
    if (!s)
        return QString();
    return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(std::char_traits<char16_t>::length(s)));
}
std::u16string FromQ(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}
COLORREF ToColorRef(const QColor& c)
{
    return RGB(c.red(), c.green(), c.blue());
}

namespace {
// The control's own object sees its notification first (reflection); TRUE stops it there.
bool Reflect(Wnd* control, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    CWnd* own = control->permanent;
    return own && own->OnChildNotify(message, wParam, lParam, result);
}

CWnd* ParentObject(Wnd* control)
{
    Wnd* parent = control->parent;
    if (!parent || parent->dying)
        return nullptr;
    return CWnd::FromHandle(ToHwnd(parent));
}
}  // namespace

void SendCommandNotify(Wnd* control, UINT code)
{
    if (!control || control->dying)
        return;
    HWND h = ToHwnd(control);
    WPARAM wParam = MAKEWPARAM(control->id, code);
    LPARAM lParam = reinterpret_cast<LPARAM>(h);
    LRESULT result = 0;
    if (Reflect(control, WM_COMMAND, wParam, lParam, &result))
        return;
    if (!FromHwnd(h))
        return;
    if (CWnd* parent = ParentObject(control))
        parent->OnCommand(wParam, lParam);
}

LRESULT SendNotify(Wnd* control, NMHDR* header)
{
    if (!control || control->dying)
        return 0;
    HWND h = ToHwnd(control);
    header->hwndFrom = h;
    header->idFrom = static_cast<UINT_PTR>(control->id);
    WPARAM wParam = static_cast<WPARAM>(control->id);
    LPARAM lParam = reinterpret_cast<LPARAM>(header);
    LRESULT result = 0;
    if (Reflect(control, WM_NOTIFY, wParam, lParam, &result))
        return result;
    if (!FromHwnd(h))
        return result;
    if (CWnd* parent = ParentObject(control))
        parent->OnNotify(wParam, lParam, &result);
    return result;
}

void SendSimpleNotify(Wnd* control, UINT code)
{
    NMHDR header{};
    header.code = code;
    SendNotify(control, &header);
}

namespace {
UINT ColorType(const Wnd* w)
{
    switch (w->kind) {
    case Kind::Edit:
    case Kind::MultiEdit:
        return (w->style & ES_READONLY) || !(w->widget && w->widget->isEnabled()) ? CTLCOLOR_STATIC : CTLCOLOR_EDIT;
    case Kind::Static:
    case Kind::GroupBox:
        return CTLCOLOR_STATIC;
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        return CTLCOLOR_BTN;
    case Kind::ListBox:
    case Kind::Combo:
        return CTLCOLOR_LISTBOX;
    case Kind::Dialog:
    case Kind::Page:
        return CTLCOLOR_DLG;
    default:
        return CTLCOLOR_STATIC;
    }
}
}  // namespace

void QueryColor(Wnd* control)
{
    if (!control || control->dying || control->inColorQuery || !control->widget)
        return;
    if (control->kind == Kind::Dialog || control->kind == Kind::Page)
        return;
    Wnd* parent = control->parent;
    if (!parent || parent->dying || !parent->permanent) {
        if (control->appliedColor) {
            control->appliedColor.reset();
            control->widget->setPalette(QPalette());
        }
        return;
    }
    HWND self = ToHwnd(control);
    control->inColorQuery = true;
    CDC dc;
    AFX_CTLCOLOR cc{&dc, CWnd::FromHandle(self), ColorType(control)};
    LRESULT result = 0;
    parent->permanent->DispatchToMessageMap(WM_CTLCOLOR, 0, 0, 0, reinterpret_cast<LPARAM>(&cc), &result);
    if (!FromHwnd(self))
        return;
    control->inColorQuery = false;
    std::optional<COLORREF> wanted;
    if (dc.HasTextColor())
        wanted = dc.GetTextColor();
    if (wanted == control->appliedColor)
        return;
    control->appliedColor = wanted;
    if (!wanted) {
        control->widget->setPalette(QPalette());
        return;
    }
    QColor color(GetRValue(*wanted), GetGValue(*wanted), GetBValue(*wanted));
    QPalette pal = control->widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            pal.setColor(group, role, color);
    control->widget->setPalette(pal);
}

namespace {
void CollectPreOrder(Wnd* w, std::vector<Wnd*>& out)
{
    out.push_back(w);
    std::vector<Wnd*> kids = w->children;
    for (Wnd* c : kids)
        CollectPreOrder(c, out);
}
}  // namespace

void DestroyTree(Wnd* w)
{
    std::vector<Wnd*> all;
    CollectPreOrder(w, all);
    for (Wnd* r : all)
        r->dying = true;
    // Parent first, then the children, as the platform sends WM_DESTROY.
    for (Wnd* r : all) {
        if (!Live().count(r))
            continue;
        if (CWnd* obj = r->permanent) {
            LRESULT result = 0;
            obj->OnWndMsg(WM_DESTROY, 0, 0, &result);
        }
    }
    std::vector<CWnd*> attached;
    for (Wnd* r : all)
        if (Live().count(r) && r->permanent)
            attached.push_back(r->permanent);
    QWidget* widget = Live().count(w) ? w->widget.data() : nullptr;
    if (widget) {
        widget->hide();
        delete widget;
    }
    for (Wnd* r : all)
        if (Live().count(r))
            ForgetRecord(r);
    for (CWnd* obj : attached)
        obj->PostNcDestroy();
}

std::u16string GetText(Wnd* w)
{
    QWidget* widget = w->widget;
    if (!widget)
        return {};
    switch (w->kind) {
    case Kind::Dialog:
    case Kind::Page:
        return FromQ(widget->windowTitle());
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        return FromQ(static_cast<QAbstractButton*>(widget)->text());
    case Kind::GroupBox:
        return FromQ(static_cast<QGroupBox*>(widget)->title());
    case Kind::Edit:
        return FromQ(static_cast<QLineEdit*>(widget)->text());
    case Kind::MultiEdit:
        return FromQ(static_cast<QPlainTextEdit*>(widget)->toPlainText());
    case Kind::Static:
        return w->text;
    case Kind::Combo:
        return FromQ(static_cast<QComboBox*>(widget)->currentText());
    default:
        return w->text;
    }
}

namespace {
QString WithoutPrefix(const std::u16string& text)
{
    // A single '&' marks a mnemonic and is not shown; '&&' shows one '&'.
    QString out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += QChar(text[i]);
    }
    return out;
}
}  // namespace

void SetText(Wnd* w, const std::u16string& text)
{
    QWidget* widget = w->widget;
    if (!widget)
        return;
    HWND self = ToHwnd(w);
    switch (w->kind) {
    case Kind::Dialog:
    case Kind::Page:
        widget->setWindowTitle(ToQ(text));
        break;
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        static_cast<QAbstractButton*>(widget)->setText(ToQ(text));
        break;
    case Kind::GroupBox:
        static_cast<QGroupBox*>(widget)->setTitle(ToQ(text));
        break;
    case Kind::Edit: {
        ++w->programmatic;
        static_cast<QLineEdit*>(widget)->setText(ToQ(text));
        static_cast<QLineEdit*>(widget)->setCursorPosition(0);
        --w->programmatic;
        // A single-line edit reports the program's change as it reports typing.
        SendCommandNotify(w, EN_CHANGE);
        break;
    }
    case Kind::MultiEdit: {
        ++w->programmatic;
        static_cast<QPlainTextEdit*>(widget)->setPlainText(ToQ(text));
        --w->programmatic;
        break;
    }
    case Kind::Static:
        w->text = text;
        static_cast<QLabel*>(widget)->setText((w->style & SS_NOPREFIX) ? ToQ(text) : WithoutPrefix(text));
        break;
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        if (combo->isEditable()) {
            ++w->programmatic;
            combo->setEditText(ToQ(text));
            --w->programmatic;
        }
        break;
    }
    default:
        w->text = text;
        break;
    }
    if (FromHwnd(self))
        QueryColor(w);
}

}  // namespace vncl

using namespace vncl;

// ---- CWnd ----

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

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
        w->temporary->m_hWnd = hWnd;
    }
    return w->temporary;
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd)
{
    Wnd* w = FromHwnd(hWnd);
    return w ? w->permanent : nullptr;
}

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

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    if (Wnd* w = FromHwnd(h))
        if (w->permanent == this)
            w->permanent = nullptr;
    m_hWnd = nullptr;
    return h;
}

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
    if (w->modalRunning) {
        if (auto* dlg = qobject_cast<QDialog*>(w->widget.data()))
            dlg->done(IDCANCEL);
        return TRUE;
    }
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
    rString.Empty();
    if (CWnd* item = GetDlgItem(nID))
        item->GetWindowText(rString);
    return rString.GetLength();
}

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
    CWnd* previous = GetFocus();
    if (Wnd* w = FromHwnd(m_hWnd))
        if (w->widget)
            w->widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

CWnd* PASCAL CWnd::GetFocus()
{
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
    case WM_CLOSE:
        if (w->kind == Kind::Dialog)
            OnCommand(MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    default:
        return 0;
    }
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (message == WM_COMMAND)
        return OnCommand(wParam, lParam);
    if (message == WM_NOTIFY)
        return OnNotify(wParam, lParam, pResult);
    return DispatchToMessageMap(message, 0, 0, wParam, lParam, pResult);
}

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
    if (m_hWnd != nullptr && m_hWnd == s_lockoutNotifyWindow)
        return TRUE;
    return DispatchToMessageMap(WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom), wParam, lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*)
{
    return FALSE;
}
void CWnd::DoDataExchange(CDataExchange*) {}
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
    Wnd* d = DialogOf(w);
    if (!d)
        return FALSE;
    lpRect->left = MulDivRound(lpRect->left, d->baseX, 4);
    lpRect->right = MulDivRound(lpRect->right, d->baseX, 4);
    lpRect->top = MulDivRound(lpRect->top, d->baseY, 8);
    lpRect->bottom = MulDivRound(lpRect->bottom, d->baseY, 8);
    return TRUE;
}
