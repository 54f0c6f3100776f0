// Window records and the way notifications, colour questions and window texts travel between them.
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
// The records that exist now. A handle is valid exactly while its record is in this set, so a
// record must enter it on creation and leave it before its memory is freed.
std::unordered_set<Wnd*>& Live()
{
    static std::unordered_set<Wnd*> live;
    return live;
}
// Finds the record for a widget; the keys serve for lookup only and are not dereferenced.
std::unordered_map<const QWidget*, Wnd*>& ByWidget()
{
    static std::unordered_map<const QWidget*, Wnd*> map;
    return map;
}

// Unlinks a record from everything that can point at it, then frees it. It sends no messages; that
// is DestroyTree's part, while widgets that Qt deletes by itself come straight here.
void ForgetRecord(Wnd* w)
{
    // First of all, so that whatever runs below already sees the handle as dead.
    Live().erase(w);
    // Searched by record and not by w->widget, which can be null by now.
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
    // Children are orphaned, not freed: each one's record goes with its own widget. Owned windows
    // likewise only lose their link.
    for (Wnd* c : w->children)
        c->parent = nullptr;
    for (Wnd* other : Live())
        if (other->owner == w)
            other->owner = nullptr;
    auto& modal = ModalStack();
    modal.erase(std::remove(modal.begin(), modal.end(), w), modal.end());
    // The permanent object belongs to the program and merely loses its handle; the temporary
    // wrapper belongs to the record.
    if (w->permanent)
        w->permanent->m_hWnd = nullptr;
    // The wrapper's destructor looks its handle up again. As the record has left Live(), that
    // lookup gives null and the destructor leaves the record alone.
    delete w->temporary;
    delete w;
}
}  // namespace

// A handle is the record's address. It is compared with the set before anything is read through
// it, so a handle to a freed record gives null instead of a wild access.
Wnd* FromHwnd(HWND h)
{
    Wnd* w = reinterpret_cast<Wnd*>(h);
    return w && Live().count(w) ? w : nullptr;
}

// Gives the nearest recorded widget at or above this one, so an inner part, such as a viewport or
// a combo box's line edit, leads to its control. Null gives null.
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
    // Children stay in the order of creation, which GetDlgItem and DialogControls then follow.
    if (parent)
        parent->children.push_back(w);
    Live().insert(w);
    ByWidget()[widget] = w;
    // Covers widgets that Qt deletes without DestroyTree, for instance along with their parent.
    // The Live() test comes first because the record may already have been forgotten, and then w
    // must not be read.
    QObject::connect(widget, &QObject::destroyed, [w]() {
        if (Live().count(w))
            ForgetRecord(w);
    });
    return w;
}

// The search starts with w itself, and a page counts as a dialog, so a control on a tab page gets
// the page and not the dialog around it.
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
    // Only a permanently attached object is asked; no temporary wrapper is created for this.
    CWnd* own = control->permanent;
    return own && own->OnChildNotify(message, wParam, lParam, result);
}

CWnd* ParentObject(Wnd* control)
{
    // A parent being torn down gets no more notifications. Otherwise the parent may be a temporary
    // wrapper if no object is attached to it.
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
    // Taken before any handler runs, because control may be freed by one and only the handle can
    // be tested afterwards. As lParam it is never zero, which lets OnCommand recognise a control's
    // notification.
    HWND h = ToHwnd(control);
    WPARAM wParam = MAKEWPARAM(control->id, code);
    LPARAM lParam = reinterpret_cast<LPARAM>(h);
    LRESULT result = 0;
    if (Reflect(control, WM_COMMAND, wParam, lParam, &result))
        return;
    // The control's own handler may have destroyed it; control must not be read again until this
    // test has passed.
    if (!FromHwnd(h))
        return;
    if (CWnd* parent = ParentObject(control))
        parent->OnCommand(wParam, lParam);
}

// Fills in the sender's fields; the caller sets the code beforehand. Handlers get the header by
// address, so it must live until this returns and may be the first part of a larger structure. The
// result comes from the control's own object if that stopped the notification, else from the
// parent.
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
        // A read-only or disabled edit box asks as a static text, as on Windows, so a handler that
        // colours only CTLCOLOR_EDIT does not affect it.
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

// Asks the parent's message map which text colour the control should have and puts the answer into
// the widget's palette. appliedColor remembers the last answer; empty means the control shows its
// inherited colours.
void QueryColor(Wnd* control)
{
    // inColorQuery stops recursion: a colour handler that sets the control's text would come back
    // here through SetText.
    if (!control || control->dying || control->inColorQuery || !control->widget)
        return;
    if (control->kind == Kind::Dialog || control->kind == Kind::Page)
        return;
    Wnd* parent = control->parent;
    // Only an attached parent object can have a colour handler. Without one, a colour applied
    // earlier is taken back.
    if (!parent || parent->dying || !parent->permanent) {
        if (control->appliedColor) {
            control->appliedColor.reset();
            control->widget->setPalette(QPalette());
        }
        return;
    }
    HWND self = ToHwnd(control);
    control->inColorQuery = true;
    // Only a text colour that the handler sets in this device context is used; the brush it
    // returns is ignored.
    CDC dc;
    AFX_CTLCOLOR cc{&dc, CWnd::FromHandle(self), ColorType(control)};
    LRESULT result = 0;
    parent->permanent->DispatchToMessageMap(WM_CTLCOLOR, 0, 0, 0, reinterpret_cast<LPARAM>(&cc), &result);
    // The handler may have destroyed the control, so its flag may be reset only once the handle
    // proves live.
    if (!FromHwnd(self))
        return;
    control->inColorQuery = false;
    std::optional<COLORREF> wanted;
    if (dc.HasTextColor())
        wanted = dc.GetTextColor();
    // An unchanged answer, including none both times, leaves the palette alone and saves a
    // needless update of the widget.
    if (wanted == control->appliedColor)
        return;
    control->appliedColor = wanted;
    if (!wanted) {
        control->widget->setPalette(QPalette());
        return;
    }
    QColor color(GetRValue(*wanted), GetGValue(*wanted), GetBValue(*wanted));
    // Starts from the present palette so that backgrounds and other roles survive. Different
    // widgets draw their text with different roles, and the disabled group is set too, so the
    // colour holds in each state.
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
    // A copy, so the walk does not depend on the live child list. The result lists a window before
    // its descendants.
    std::vector<Wnd*> kids = w->children;
    for (Wnd* c : kids)
        CollectPreOrder(c, out);
}
}  // namespace

// Ends a window and its descendants in fixed steps: mark, WM_DESTROY, delete the widgets, forget
// the records, PostNcDestroy. Handlers run in the middle may destroy windows themselves, so each
// step tests Live() again before it reads a record.
void DestroyTree(Wnd* w)
{
    std::vector<Wnd*> all;
    CollectPreOrder(w, all);
    // The whole tree is marked before the first handler runs, so that no control in it sends
    // notifications or colour questions while it is half gone.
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
    // Gathered after WM_DESTROY, since a handler may have detached its object, and before the
    // widgets go, since forgetting a record drops its link to the object.
    std::vector<CWnd*> attached;
    for (Wnd* r : all)
        if (Live().count(r) && r->permanent)
            attached.push_back(r->permanent);
    QWidget* widget = Live().count(w) ? w->widget.data() : nullptr;
    if (widget) {
        widget->hide();
        // Qt deletes the child widgets as well, and their destroyed signals remove most records.
        // The loop below picks up those still left.
        delete widget;
    }
    for (Wnd* r : all)
        if (Live().count(r))
            ForgetRecord(r);
    for (CWnd* obj : attached)
        obj->PostNcDestroy();
}

// The casts rely on NewRecord having been given the widget class that belongs to the kind. A
// static control answers from the record, because its label may show the text with the '&' marks
// removed.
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

// "&Save && exit" becomes "Save & exit": the first '&' is dropped, and the pair adds one '&' and
// skips its second half. A lone '&' at the end is dropped too.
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
        // A counter and not a flag, so nested changes balance. It is back down before EN_CHANGE
        // goes out, so the parent's handler runs with the box in its normal state.
        ++w->programmatic;
        static_cast<QLineEdit*>(widget)->setText(ToQ(text));
        // Shows the beginning of a long text instead of its end.
        static_cast<QLineEdit*>(widget)->setCursorPosition(0);
        --w->programmatic;
        // A single-line edit reports the program's change as it reports typing.
        SendCommandNotify(w, EN_CHANGE);
        break;
    }
    // Unlike the single-line box, no EN_CHANGE is sent from here.
    case Kind::MultiEdit: {
        ++w->programmatic;
        static_cast<QPlainTextEdit*>(widget)->setPlainText(ToQ(text));
        --w->programmatic;
        break;
    }
    case Kind::Static:
        // The record keeps the text as given, marks included, for GetText; the label gets what is
        // to be seen.
        w->text = text;
        static_cast<QLabel*>(widget)->setText((w->style & SS_NOPREFIX) ? ToQ(text) : WithoutPrefix(text));
        break;
    // A combo box without an edit field ignores the text; its choice is not changed by this route.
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
    // An EN_CHANGE handler may have destroyed the window, so w is used again only if the handle
    // taken at the start is still live.
    if (FromHwnd(self))
        QueryColor(w);
}

}  // namespace vncl
