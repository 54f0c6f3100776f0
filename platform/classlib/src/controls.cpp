// The controls: creation from a template item and the notifications every control sends.
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>

#include "controls.h"

namespace vncl {

namespace {

class ControlWatcher : public QObject {
public:
    // Turns Qt focus events into the platform's notifications and asks for colours again when the
    // look may change. It returns false throughout, so the widget still handles each event itself.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        Wnd* w = widget ? RecordOf(widget) : nullptr;
        if (!w || w->dying)
            return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            auto* fe = static_cast<QFocusEvent*>(event);
            // A popup, such as a combo's own list, takes the focus only for a while; the control
            // has not really lost it.
            if (fe->reason() == Qt::PopupFocusReason)
                break;
            const bool in = event->type() == QEvent::FocusIn;
            // One set-focus per kill-focus, however often the toolkit repeats itself.
            if (in == w->focusNotified)
                break;
            // Set before the notification goes out, so a handler that moves the focus meets the
            // new state and causes no duplicate.
            w->focusNotified = in;
            // Taken while w is known to be alive: the handler may destroy the control, and the
            // lookup below then fails and keeps w from being used.
            HWND h = ToHwnd(w);
            switch (w->kind) {
            case Kind::Edit:
            case Kind::MultiEdit:
                SendCommandNotify(w, in ? EN_SETFOCUS : EN_KILLFOCUS);
                break;
            case Kind::Combo:
                SendCommandNotify(w, in ? CBN_SETFOCUS : CBN_KILLFOCUS);
                break;
            case Kind::ListBox:
                if (w->style & LBS_NOTIFY)
                    SendCommandNotify(w, in ? LBN_SETFOCUS : LBN_KILLFOCUS);
                break;
            case Kind::ListView:
                SendSimpleNotify(w, in ? NM_SETFOCUS : NM_KILLFOCUS);
                break;
            default:
                break;
            }
            if (FromHwnd(h))
                QueryColor(w);
            break;
        }
        case QEvent::Show:
        case QEvent::EnabledChange:
        case QEvent::Paint:
            QueryColor(w);
            break;
        default:
            break;
        }
        return false;
    }
};

// Ignores case for a to z only, so "Button" matches "BUTTON". A null a matches nothing; b must not
// be null.
bool SameClass(const WCHAR* a, const char16_t* b)
{
    if (!a)
        return false;
    for (; *a && *b; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= u'a' && x <= u'z')
            x = static_cast<WCHAR>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<WCHAR>(y - 32);
        if (x != y)
            return false;
    }
    // Both must end together, or "EDIT" would match a longer name that starts with it.
    return *a == 0 && *b == 0;
}

}  // namespace

QObject* Watcher()
{
    // Shared by the controls and never deleted, so it cannot go before a widget that still uses
    // it.
    static ControlWatcher* watcher = new ControlWatcher;
    return watcher;
}

void WatchControl(QWidget* widget)
{
    widget->installEventFilter(Watcher());
}

// Copies the template's values into the record. The style is read long afterwards, for LBS_NOTIFY
// and CBS_SORT among others.
Wnd* NewControl(Kind kind, QWidget* widget, Wnd* dialog, const VNDLGITEM& item)
{
    Wnd* w = NewRecord(kind, widget, dialog);
    w->style = item.style;
    w->exStyle = item.exStyle;
    w->id = item.id;
    w->windowClass = item.windowClass ? std::u16string(item.windowClass) : std::u16string();
    return w;
}

namespace {

Wnd* MakeStatic(Wnd* dialog, const VNDLGITEM& item)
{
    const DWORD style = item.style;
    auto* label = new QLabel(dialog->widget);
    Qt::Alignment align = Qt::AlignTop;
    // These five bits are one number naming the kind of static, so they are compared whole and not
    // tested bit by bit.
    DWORD ss = style & 0x1F;
    align |= ss == SS_CENTER ? Qt::AlignHCenter : (ss == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
    if (style & SS_CENTERIMAGE)
        align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
    label->setAlignment(align);
    label->setWordWrap(ss == SS_LEFT || ss == SS_CENTER || ss == SS_RIGHT);
    // Keeps Qt from reading markup in the text, so a tag in it appears as typed.
    label->setTextFormat(Qt::PlainText);
    if (style & SS_SUNKEN)
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Wnd* w = NewControl(Kind::Static, label, dialog, item);
    SetText(w, item.text ? std::u16string(item.text) : std::u16string());
    return w;
}

// A class this library does not know: a plain window that only holds its place.
Wnd* MakeOther(Wnd* dialog, const VNDLGITEM& item)
{
    return NewControl(Kind::Other, new QWidget(dialog->widget), dialog, item);
}

struct ControlClass {
    const char16_t* name;
    Wnd* (*make)(Wnd* dialog, const VNDLGITEM& item);
};

// Searched from the top by CreateControl; a new control class needs a line here and a function of
// this form.
const ControlClass kControlClasses[] = {
    {u"BUTTON", MakeButton},          {u"EDIT", MakeEdit},       {u"STATIC", MakeStatic},
    {u"COMBOBOX", MakeComboBox},      {u"LISTBOX", MakeListBox}, {WC_LISTVIEWW, MakeListView},
    {WC_TABCONTROLW, MakeTabControl},
};

}  // namespace

Wnd* CreateControl(Wnd* dialog, const VNDLGITEM& item)
{
    // Remains the choice for an unknown class and for a null class name.
    Wnd* (*make)(Wnd*, const VNDLGITEM&) = MakeOther;
    for (const ControlClass& c : kControlClasses)
        if (SameClass(item.windowClass, c.name)) {
            make = c.make;
            break;
        }
    Wnd* w = make(dialog, item);

    const DWORD style = item.style;
    QWidget* widget = w->widget;
    QRect r = MapDialogUnits(dialog, item.x, item.y, item.cx, item.cy);
    // On the platform a combo's template height includes its dropped list, so the closed box takes
    // its natural height instead.
    if (w->kind == Kind::Combo)
        r.setHeight(widget->sizeHint().height());
    widget->setGeometry(r);
    widget->setEnabled(!(style & WS_DISABLED));
    if (w->kind == Kind::Static || w->kind == Kind::GroupBox)
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // Where there is an inner tab bar, it follows the same tab-stop rule as its control.
    if (QWidget* bar = TabBarOf(w))
        bar->setFocusPolicy(widget->focusPolicy());
    widget->setVisible(style & WS_VISIBLE);
    // Comes last, so the set-up above does not pass through the widget's filter.
    WatchControl(widget);
    return w;
}

}  // namespace vncl
