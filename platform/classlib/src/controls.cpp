// The controls: creation from a template item and the notifications every control sends.
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "controls.h"

namespace vncl {

namespace {

class ControlWatcher : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        Wnd* w = widget ? RecordOf(widget) : nullptr;
        if (!w || w->dying) return false;
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            auto* fe = static_cast<QFocusEvent*>(event);
            if (fe->reason() == Qt::PopupFocusReason) break;
            const bool in = event->type() == QEvent::FocusIn;
            // One set-focus per kill-focus, however often the toolkit repeats itself.
            if (in == w->focusNotified) break;
            w->focusNotified = in;
            HWND h = ToHwnd(w);
            switch (w->kind) {
            case Kind::Edit:
            case Kind::MultiEdit: SendCommandNotify(w, in ? EN_SETFOCUS : EN_KILLFOCUS); break;
            case Kind::Combo: SendCommandNotify(w, in ? CBN_SETFOCUS : CBN_KILLFOCUS); break;
            case Kind::ListBox:
                if (w->style & LBS_NOTIFY) SendCommandNotify(w, in ? LBN_SETFOCUS : LBN_KILLFOCUS);
                break;
            case Kind::ListView: SendSimpleNotify(w, in ? NM_SETFOCUS : NM_KILLFOCUS); break;
            default: break;
            }
            if (FromHwnd(h)) QueryColor(w);
            break;
        }
        case QEvent::Show:
        case QEvent::EnabledChange:
        case QEvent::Paint: QueryColor(w); break;
        default: break;
        }
        return false;
    }
};

bool SameClass(const WCHAR* a, const char16_t* b) {
    if (!a) return false;
    for (; *a && *b; ++a, ++b) {
        WCHAR x = *a, y = *b;
        if (x >= u'a' && x <= u'z') x = static_cast<WCHAR>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<WCHAR>(y - 32);
        if (x != y) return false;
    }
    return *a == 0 && *b == 0;
}

}  // namespace

QObject* Watcher() {
    static ControlWatcher* watcher = new ControlWatcher;
    return watcher;
}

void WatchControl(QWidget* widget) { widget->installEventFilter(Watcher()); }

Wnd* CreateControl(Wnd* dialog, const VNDLGITEM& item) {
    QWidget* parent = dialog->widget;
    const DWORD style = item.style;
    Kind kind = Kind::Other;
    QWidget* widget = nullptr;
    const WCHAR* cls = item.windowClass;
    ListModel* model = nullptr;
    TabWidget* tab = nullptr;
    int limit = 30000;
    const QString text = ToQ(item.text);

    if (SameClass(cls, u"BUTTON")) {
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX) {
            kind = Kind::GroupBox;
            widget = new QGroupBox(text, parent);
        } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
            kind = Kind::CheckBox;
            auto* box = new ManualCheckBox(text, parent);
            box->autoCheck = type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE;
            box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
            widget = box;
        } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            kind = Kind::RadioButton;
            widget = new QRadioButton(text, parent);
        } else {
            kind = Kind::PushButton;
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            button->setDefault(type == BS_DEFPUSHBUTTON);
            widget = button;
        }
    } else if (SameClass(cls, u"EDIT")) {
        if (style & ES_MULTILINE) {
            kind = Kind::MultiEdit;
            auto* edit = new QPlainTextEdit(text, parent);
            edit->setReadOnly(style & ES_READONLY);
            edit->setTabChangesFocus(true);
            widget = edit;
        } else {
            kind = Kind::Edit;
            auto* edit = new QLineEdit(text, parent);
            edit->setMaxLength(0x7FFFFFFE);
            if (style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
            edit->setReadOnly(style & ES_READONLY);
            widget = edit;
        }
    } else if (SameClass(cls, u"STATIC")) {
        kind = Kind::Static;
        auto* label = new QLabel(parent);
        Qt::Alignment align = Qt::AlignTop;
        DWORD ss = style & 0x1F;
        align |= ss == SS_CENTER ? Qt::AlignHCenter : (ss == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft);
        if (style & SS_CENTERIMAGE) align = (align & ~Qt::AlignTop) | Qt::AlignVCenter;
        label->setAlignment(align);
        label->setWordWrap(ss == SS_LEFT || ss == SS_CENTER || ss == SS_RIGHT);
        label->setTextFormat(Qt::PlainText);
        if (style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        widget = label;
    } else if (SameClass(cls, u"COMBOBOX")) {
        kind = Kind::Combo;
        auto* combo = new QComboBox(parent);
        combo->setEditable((style & 0x3) != CBS_DROPDOWNLIST);
        combo->setInsertPolicy(QComboBox::NoInsert);
        if (combo->lineEdit()) combo->lineEdit()->installEventFilter(Watcher());
        widget = combo;
    } else if (SameClass(cls, u"LISTBOX")) {
        kind = Kind::ListBox;
        auto* lb = new QListWidget(parent);
        lb->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = lb;
    } else if (SameClass(cls, WC_LISTVIEWW)) {
        kind = Kind::ListView;
        widget = MakeListView(style, parent, model);
    } else if (SameClass(cls, WC_TABCONTROLW)) {
        kind = Kind::Tab;
        tab = new TabWidget(parent);
        widget = tab;
    } else {
        widget = new QWidget(parent);
    }

    Wnd* w = NewRecord(kind, widget, dialog);
    w->style = style;
    w->exStyle = item.exStyle;
    w->id = item.id;
    w->limit = limit;
    w->list = model;
    w->tab = tab;
    w->windowClass = cls ? std::u16string(cls) : std::u16string();
    if (kind == Kind::Static) SetText(w, item.text ? std::u16string(item.text) : std::u16string());
    if (kind == Kind::ListView) WireListView(ToHwnd(w), View(w));

    HWND h = ToHwnd(w);
    // Signal wiring: each user-facing signal becomes the platform's notification.
    switch (kind) {
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
        QObject::connect(static_cast<QAbstractButton*>(widget), &QAbstractButton::clicked, widget, [h]() {
            if (Wnd* r = FromHwnd(h)) SendCommandNotify(r, BN_CLICKED);
        });
        break;
    case Kind::Edit:
        static_cast<QLineEdit*>(widget)->setValidator(new LimitValidator(static_cast<QLineEdit*>(widget), h));
        QObject::connect(static_cast<QLineEdit*>(widget), &QLineEdit::textChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SendCommandNotify(r, EN_CHANGE);
        });
        break;
    case Kind::MultiEdit:
        QObject::connect(static_cast<QPlainTextEdit*>(widget), &QPlainTextEdit::textChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (!r || r->programmatic) return;
            auto* edit = static_cast<QPlainTextEdit*>(r->widget.data());
            // Typing past the limit is refused: the excess just typed goes again.
            int excess = edit->document()->characterCount() - 1 - r->limit;
            if (excess > 0) {
                ++r->programmatic;
                QTextCursor cursor = edit->textCursor();
                cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, excess);
                cursor.removeSelectedText();
                --r->programmatic;
                return;
            }
            SendCommandNotify(r, EN_CHANGE);
        });
        break;
    case Kind::Combo:
        // activated is the user's choice; currentIndexChanged fires for the program too.
        QObject::connect(static_cast<QComboBox*>(widget), &QComboBox::activated, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SendCommandNotify(r, CBN_SELCHANGE);
        });
        break;
    case Kind::ListBox:
        // As on the platform, a list box tells its parent only when it has LBS_NOTIFY.
        QObject::connect(static_cast<QListWidget*>(widget), &QListWidget::itemSelectionChanged, widget, [h]() {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic && (r->style & LBS_NOTIFY)) SendCommandNotify(r, LBN_SELCHANGE);
        });
        break;
    case Kind::Tab: {
        QTabBar* bar = w->tab->bar;
        // The tab control takes the focus on its bar: one stop, not a wrapper and then the bar.
        tab->setFocusProxy(bar);
        auto userSwitch = [h](int index) {
            Wnd* r = FromHwnd(h);
            if (r && !r->programmatic) SwitchTabAsUser(r, index);
        };
        // The switch is reported once the bar has moved. A click on the tab already on show counts
        // only while nothing is selected (after an out-of-range SetCurSel).
        QObject::connect(bar, &QTabBar::currentChanged, widget, userSwitch);
        QObject::connect(bar, &QTabBar::tabBarClicked, widget, [bar, userSwitch](int index) {
            if (index >= 0 && index == bar->currentIndex()) userSwitch(index);
        });
        break;
    }
    default: break;
    }

    QRect r = MapDialogUnits(dialog, item.x, item.y, item.cx, item.cy);
    if (kind == Kind::Combo) r.setHeight(widget->sizeHint().height());
    widget->setGeometry(r);
    widget->setEnabled(!(style & WS_DISABLED));
    if (kind == Kind::Static || kind == Kind::GroupBox)
        widget->setFocusPolicy(Qt::NoFocus);
    else
        widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (tab) tab->bar->setFocusPolicy(widget->focusPolicy());
    widget->setVisible(style & WS_VISIBLE);
    WatchControl(widget);
    return w;
}

}  // namespace vncl
