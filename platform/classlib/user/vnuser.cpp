// Acting on windows as a user would, through real input events, and reading their state.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTabBar>
#include <QThread>
#include <QTreeView>

#include <vnuser.h>

#include "internal.h"

using namespace vncl;

namespace vnui {

namespace {

QtMessageHandler s_previousHandler = nullptr;

// The offscreen platform warns about every window operation it cannot do (raise, keyboard grabs,
// size hints); those say nothing about the program, so they are kept off the terminal.
void FilterPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Matches only warnings that begin with this phrase; everything else goes on to the handler
    // installed before.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (s_previousHandler)
        s_previousHandler(type, context, message);
}

// Qt wants a private runtime folder; give it one when the session has none.
void EnsureRuntimeFolder()
{
    if (std::getenv("XDG_RUNTIME_DIR"))
        return;
    const std::string folder = "/tmp/vnsecopt-runtime-" + std::to_string(getuid());
    // The result is not used, as the folder may exist from an earlier run. The check below
    // decides: it must be a directory of this user without any group or other permission, so mode
    // 0755 (0755 & 077 = 055) is refused and the variable stays unset.
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0)
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
}

}  // namespace

void InitApplication(int& argc, char** argv)
{
    if (!QCoreApplication::instance()) {
        // The platform is chosen while QApplication is constructed, so the variables must be set
        // before that. A platform the user has picked is left alone.
        const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
        const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!platformChosen && !display)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EnsureRuntimeFolder();
        s_previousHandler = qInstallMessageHandler(FilterPlatformNoise);
        // QApplication keeps a reference to argc for its whole life, so it gets static variables
        // and not the caller's, which may go out of scope.
        static int s_argc = 0;
        static char** s_argv = nullptr;
        s_argc = argc;
        s_argv = argv;
        new QApplication(s_argc, s_argv);
    }
    // A program that has already made its own application object keeps it.
    if (!AfxGetThread())
        new CWinApp(u"VnHost");
}

namespace {
// Direct children are tried before anything deeper. With visibleOnly, a hidden page is skipped
// along with all it contains. Unlike GetDlgItem, a page itself is never the result.
Wnd* Find(Wnd* dialog, int id, bool visibleOnly)
{
    for (Wnd* c : dialog->children)
        if (c->id == id && c->kind != Kind::Page && (!visibleOnly || (c->widget && !c->widget->isHidden())))
            return c;
    // Then inside pages, wherever they sit (a page may be a child of the tab control).
    for (Wnd* c : dialog->children)
        if (!c->children.empty() && (!visibleOnly || (c->widget && !c->widget->isHidden())))
            if (Wnd* inner = Find(c, id, visibleOnly))
                return inner;
    return nullptr;
}

// Keys for an editable combo box must go to the line edit inside it.
QWidget* FocusTarget(Wnd* w)
{
    QWidget* widget = w->widget;
    if (w->kind == Kind::Combo) {
        auto* combo = static_cast<QComboBox*>(widget);
        if (combo->lineEdit())
            return combo->lineEdit();
    }
    return widget;
}

// isVisible demands that all ancestors are shown as well, so a control on a tab page that is not
// showing cannot be acted on.
bool Usable(Wnd* w)
{
    return w && w->widget && w->widget->isEnabled() && w->widget->isVisible();
}

// Activation arrives as an event, so it is awaited for up to a second. The result is false if the
// window system does not grant it; the actions below go on either way.
bool EnsureActive(QWidget* widget)
{
    QWidget* window = widget->window();
    if (QApplication::activeWindow() != window) {
        window->activateWindow();
        ProcessEventsUntil([window]() { return QApplication::activeWindow() == window; }, 1000);
    }
    return QApplication::activeWindow() == window;
}

// A press gives the focus as the window system's would (QApplication does that only for events
// that came from the window system, and ours are sent).
void GiveClickFocus(QWidget* widget)
{
    // The first enabled widget, going upwards, that accepts focus by click gets it; the search
    // does not leave the window.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow())
            return;
    }
}

// The time of the last event sent: each click comes later than a double click would, so that no
// two clicks make one.
ulong s_mouseTime = 0;

void Click(QWidget* widget, QPoint pos)
{
    // Focus handlers and the press itself can delete the widget, so the pointer is tested before
    // each event is sent.
    QPointer<QWidget> target(widget);
    const QPointF global = widget->mapToGlobal(QPointF(pos));
    // With a double-click interval of 400 ms, the first press is at 1400 and its release at 1401;
    // the next press is at 2801, well past the interval.
    s_mouseTime += 1000 + ulong(QApplication::doubleClickInterval());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(s_mouseTime);
    GiveClickFocus(widget);
    if (target)
        QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(++s_mouseTime);
    if (target)
        QApplication::sendEvent(widget, &release);
    // What the click has posted runs before the caller looks at the outcome.
    ProcessEvents();
}

// The text a key press carries, as a keyboard gives it for the keys we press.
QString KeyText(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // With Control or Alt a letter carries its control character, so A gives 1 and C gives 3;
    // other keys then carry no text.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
        return key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar(char16_t(key - Qt::Key_A + 1))) : QString();
    switch (key) {
    case Qt::Key_Backspace:
        return QStringLiteral("\b");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Escape:
        return QString(QChar(char16_t(0x1b)));
    case Qt::Key_Space:
        return QStringLiteral(" ");
    case Qt::Key_Delete:
        return QString(QChar(char16_t(0x7f)));
    default:
        return QString();
    }
}

// Press and release through the application, which offers the press as a shortcut first and hands
// what the widget leaves to its parents.
void KeyClick(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The press may delete the widget, as when Return closes a dialog; then there is nothing left
    // to send the release to.
    QPointer<QWidget> target(widget);
    const QString text = KeyText(key, modifiers);
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    if (!target)
        return;
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

Qt::Key QtKey(int vk)
{
    switch (vk) {
    case VK_BACK:
        return Qt::Key_Backspace;
    case VK_TAB:
        return Qt::Key_Tab;
    case VK_RETURN:
        return Qt::Key_Return;
    case VK_ESCAPE:
        return Qt::Key_Escape;
    case VK_SPACE:
        return Qt::Key_Space;
    case VK_END:
        return Qt::Key_End;
    case VK_HOME:
        return Qt::Key_Home;
    case VK_LEFT:
        return Qt::Key_Left;
    case VK_UP:
        return Qt::Key_Up;
    case VK_RIGHT:
        return Qt::Key_Right;
    case VK_DOWN:
        return Qt::Key_Down;
    case VK_DELETE:
        return Qt::Key_Delete;
    case VK_PRIOR:
        return Qt::Key_PageUp;
    case VK_NEXT:
        return Qt::Key_PageDown;
    case VK_F1:
        return Qt::Key_F1;
    default:
        // For digits and capital letters the virtual key, the ASCII code and the Qt key have the
        // same value. Anything not listed becomes Key_unknown, which UserKey refuses.
        if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
            return static_cast<Qt::Key>(vk);
        return Qt::Key_unknown;
    }
}
}  // namespace

HWND FindControl(HWND dialog, int id)
{
    Wnd* w = FromHwnd(dialog);
    if (!w)
        return nullptr;
    // Pages of one dialog may use the same id, so the control on the page now showing wins. The
    // second pass still finds one that is hidden.
    Wnd* found = Find(w, id, true);
    if (!found)
        found = Find(w, id, false);
    return found ? ToHwnd(found) : nullptr;
}

namespace {
void CollectControls(Wnd* w, std::vector<HWND>& out)
{
    for (Wnd* c : w->children) {
        // A nested dialog is left out with all its controls. A page is not listed itself, but its
        // controls are.
        if (c->kind == Kind::Dialog)
            continue;
        if (c->kind != Kind::Page)
            out.push_back(ToHwnd(c));
        CollectControls(c, out);
    }
}
}  // namespace

std::vector<HWND> DialogControls(HWND dialog)
{
    std::vector<HWND> out;
    if (Wnd* w = FromHwnd(dialog))
        CollectControls(w, out);
    return out;
}

HWND FocusWindow()
{
    Wnd* w = RecordOf(QApplication::focusWidget());
    return w ? ToHwnd(w) : nullptr;
}

size_t GetItemCount(HWND control)
{
    Wnd* w = FromHwnd(control);
    if (!w || !w->widget)
        return 0;
    switch (w->kind) {
    case Kind::Combo:
        return size_t(static_cast<QComboBox*>(w->widget.data())->count());
    case Kind::ListBox:
        return size_t(static_cast<QListWidget*>(w->widget.data())->count());
    case Kind::ListView:
        // The cast relies on FromHandle giving an object of the control's own class, as its switch
        // over the kinds does for temporary wrappers.
        return size_t(static_cast<CListCtrl*>(CWnd::FromHandle(control))->GetItemCount());
    case Kind::Tab:
        return size_t(static_cast<QTabBar*>(TabBarOf(w))->count());
    default:
        return 0;
    }
}

// A missing window gives the default state with exists false. Otherwise the common fields come
// first, then those of the kind; reading the items copies every text, which GetItemCount avoids.
ControlState GetControlState(HWND control)
{
    ControlState s;
    Wnd* w = FromHwnd(control);
    if (!w || !w->widget)
        return s;
    QWidget* widget = w->widget;
    s.exists = true;
    s.windowClass = w->windowClass;
    s.text = GetText(w);
    s.enabled = widget->isEnabled();
    s.toolTip = widget->toolTip().toStdU16String();
    s.visible = CWnd::FromHandle(control)->IsWindowVisible();
    const QRect placed(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    // Right and bottom are exclusive, as in GetWindowRect.
    s.rect = {placed.left(), placed.top(), placed.left() + placed.width(), placed.top() + placed.height()};
    // Every window between the control and its top-level one shows only what lies inside it.
    for (QWidget* p = widget->parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget()) {
        // The position is taken anew for each ancestor and the bits add up. A control at x 180
        // with width 60 in a page 200 wide ends at 240 and sets ClippedRight.
        const QRect inner(widget->mapTo(p, QPoint(0, 0)), widget->size());
        if (inner.left() < 0)
            s.clippedSides |= ClippedLeft;
        if (inner.top() < 0)
            s.clippedSides |= ClippedTop;
        if (inner.left() + inner.width() > p->width())
            s.clippedSides |= ClippedRight;
        if (inner.top() + inner.height() > p->height())
            s.clippedSides |= ClippedBottom;
    }
    QWidget* focus = QApplication::focusWidget();
    // Focus in an inner part, such as a combo box's line edit, counts as the control's own.
    s.focused = focus && (focus == widget || widget->isAncestorOf(focus));
    QPalette::ColorRole role = QPalette::WindowText;
    switch (w->kind) {
    case Kind::CheckBox:
    case Kind::RadioButton: {
        CButton* b = static_cast<CButton*>(CWnd::FromHandle(control));
        s.checked = b->GetCheck();
        role = QPalette::ButtonText;
        break;
    }
    case Kind::PushButton:
        role = QPalette::ButtonText;
        break;
    case Kind::Edit: {
        auto* edit = static_cast<QLineEdit*>(widget);
        s.limit = w->limit;
        s.password = edit->echoMode() == QLineEdit::Password;
        role = QPalette::Text;
        break;
    }
    case Kind::MultiEdit:
        s.limit = w->limit;
        role = QPalette::Text;
        break;
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        for (int i = 0; i < combo->count(); ++i)
            s.items.push_back(FromQ(combo->itemText(i)));
        if (combo->currentIndex() >= 0)
            s.selection.push_back(combo->currentIndex());
        role = QPalette::Text;
        break;
    }
    case Kind::ListBox: {
        auto* lb = static_cast<QListWidget*>(widget);
        for (int i = 0; i < lb->count(); ++i) {
            s.items.push_back(FromQ(lb->item(i)->text()));
            if (lb->item(i)->isSelected())
                s.selection.push_back(i);
        }
        role = QPalette::Text;
        break;
    }
    case Kind::ListView:
        ListItems(w, s.items, s.selection, s.columns, s.columnWidths);
        role = QPalette::Text;
        break;
    case Kind::Tab: {
        auto* bar = static_cast<QTabBar*>(TabBarOf(w));
        for (int i = 0; i < bar->count(); ++i)
            s.items.push_back(FromQ(bar->tabText(i)));
        // The selection comes from the record and not from the tab bar's current index.
        if (w->tabCurSel >= 0)
            s.selection.push_back(w->tabCurSel);
        break;
    }
    default:
        break;
    }
    QPalette::ColorGroup group = widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
    // A colour applied by QueryColor wins; otherwise the palette answers with the role chosen
    // above, in the group that fits the enabled state.
    s.textColor = w->appliedColor ? *w->appliedColor : ToColorRef(widget->palette().color(group, role));
    return s;
}

// Makes the window active, sets the focus and waits up to a second for it to arrive. True means
// that the control really has it.
bool UserFocus(HWND control)
{
    Wnd* w = FromHwnd(control);
    if (!Usable(w))
        return false;
    QWidget* target = FocusTarget(w);
    EnsureActive(target);
    // With this reason a line edit selects all its text, as when the user tabs into it; UserType
    // must therefore move to the end before typing.
    target->setFocus(Qt::TabFocusReason);
    ProcessEventsUntil([target]() { return target->hasFocus(); }, 1000);
    return FromHwnd(control) && target->hasFocus();
}

bool UserType(HWND control, const std::u16string& text)
{
    Wnd* w = FromHwnd(control);
    if (!Usable(w) || (w->kind != Kind::Edit && w->kind != Kind::MultiEdit && w->kind != Kind::Combo))
        return false;
    // A combo box without an edit field has nothing to type into; UserSelect is the way there.
    if (w->kind == Kind::Combo && !static_cast<QComboBox*>(w->widget.data())->isEditable())
        return false;
    if (!UserFocus(control))
        return false;
    QWidget* target = FocusTarget(FromHwnd(control));
    // Drops the selection that came with the focus, which the first character would replace, and
    // goes to the end. In a multi-line box plain End would stop at the end of the line, hence
    // Control.
    KeyClick(target, Qt::Key_End, w->kind == Kind::MultiEdit ? Qt::ControlModifier : Qt::NoModifier);
    for (size_t i = 0; i < text.size(); ++i) {
        // A key may have led a handler to destroy the control. The rest of the text is then not
        // typed, and the result is false.
        if (!FromHwnd(control))
            return false;
        const char16_t ch = text[i];
        // Each '\r' and each '\n' is a Return press of its own, so a line break should be passed
        // as one character.
        if (ch == u'\n' || ch == u'\r') {
            KeyClick(target, Qt::Key_Return);
            continue;
        }
        // A character above U+FFFF is one key press: the widget drops a lone half of the pair.
        const bool pair = QChar::isHighSurrogate(ch) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1]);
        // U+1F600 is the units D83D DE00; both go out in one press and the index skips the second.
        const QString typed = ToQ(text.substr(i, pair ? 2 : 1));
        if (pair)
            ++i;
        // Sent with the text but no key code, since the edit widgets insert what the event's text
        // holds.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, typed);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    ProcessEvents();
    return true;
}

bool UserClear(HWND control)
{
    Wnd* w = FromHwnd(control);
    if (!Usable(w) || (w->kind != Kind::Edit && w->kind != Kind::MultiEdit && w->kind != Kind::Combo))
        return false;
    if (!UserFocus(control))
        return false;
    QWidget* target = FocusTarget(FromHwnd(control));
    // Both steps are real key presses, so a read-only box keeps its text. The result true says
    // that the keys were sent, not that the box is empty.
    KeyClick(target, Qt::Key_A, Qt::ControlModifier);
    KeyClick(target, Qt::Key_Delete);
    ProcessEvents();
    return true;
}

// True means that the click was sent, whatever the handlers did with it. They may have destroyed
// the control, so nothing is read from it afterwards.
bool UserClick(HWND control)
{
    Wnd* w = FromHwnd(control);
    if (!Usable(w) || (w->kind != Kind::PushButton && w->kind != Kind::CheckBox && w->kind != Kind::RadioButton))
        return false;
    QWidget* widget = w->widget;
    EnsureActive(widget);
    // A check box answers clicks on its box and label only; its box is at the left.
    QPoint pos = w->kind == Kind::PushButton ? widget->rect().center()
                                             : QPoint(std::min(6, widget->width() / 2), widget->height() / 2);
    // For a check box or radio button 100 wide and 20 high the click lands at (6, 10); one only 8
    // wide is clicked at x 4, its middle.
    Click(widget, pos);
    return true;
}

bool UserSelect(HWND control, int index)
{
    Wnd* w = FromHwnd(control);
    if (!Usable(w))
        return false;
    switch (w->kind) {
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(w->widget.data());
        // A combo box or list box cannot be set to no selection this way; -1 is accepted only for
        // a list view.
        if (index < 0 || index >= combo->count())
            return false;
        UserFocus(control);
        // Through the drop-down list, as a user picks: open it, move to the item, press Enter.
        combo->showPopup();
        ProcessEvents();
        QAbstractItemView* view = combo->view();
        view->setCurrentIndex(combo->model()->index(index, combo->modelColumn()));
        KeyClick(view, Qt::Key_Return);
        ProcessEvents();
        // Closes the list if the Return press did not.
        if (FromHwnd(control) && combo->view()->isVisible())
            combo->hidePopup();
        // The handle is tested first because a selection handler may have destroyed the box. True
        // needs the choice to have held: a handler that switches to another entry makes this
        // false.
        return FromHwnd(control) && combo->currentIndex() == index;
    }
    case Kind::ListBox: {
        auto* lb = static_cast<QListWidget*>(w->widget.data());
        if (index < 0 || index >= lb->count())
            return false;
        UserFocus(control);
        // The click needs a point inside the viewport, so the item is scrolled into view before
        // its rectangle is taken.
        lb->scrollToItem(lb->item(index));
        Click(lb->viewport(), lb->visualItemRect(lb->item(index)).center());
        return true;
    }
    case Kind::ListView: {
        if (index >= ListRowCount(w))
            return false;
        UserFocus(control);
        auto* view = static_cast<QTreeView*>(w->widget.data());
        // Clearing goes straight to the selection model and not through mouse or key events.
        if (index < 0) {
            view->selectionModel()->clearSelection();
            ProcessEvents();
            return true;
        }
        QRect r = ListRowRect(w, index);
        // Clicks near the row's left end, or in its middle if it is narrow: a row from 0 with
        // width 200 is clicked at x 10, one with width 12 at x 5.
        Click(view->viewport(), QPoint(std::min(r.left() + 10, r.center().x()), r.center().y()));
        return true;
    }
    default:
        return false;
    }
}

bool UserColumnClick(HWND listView, int column)
{
    Wnd* w = FromHwnd(listView);
    if (!Usable(w) || w->kind != Kind::ListView)
        return false;
    auto* view = static_cast<QTreeView*>(w->widget.data());
    QHeaderView* header = view->header();
    if (column < 0 || column >= header->count())
        return false;
    EnsureActive(view);
    // The viewport position allows for horizontal scrolling: a section at 120 with width 80 is
    // clicked at x 160.
    int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    Click(header->viewport(), QPoint(x, header->height() / 2));
    return true;
}

bool UserSwitchTab(HWND tabControl, int index)
{
    Wnd* w = FromHwnd(tabControl);
    if (!Usable(w) || w->kind != Kind::Tab)
        return false;
    auto* bar = static_cast<QTabBar*>(TabBarOf(w));
    if (index < 0 || index >= bar->count())
        return false;
    EnsureActive(bar);
    // Goes to the tab bar itself, since that is the part of a tab control which takes the click.
    // As with UserClick, true means sent, and the program may still have kept the old tab.
    Click(bar, bar->tabRect(index).center());
    return true;
}

bool UserKey(HWND window, int virtualKey, unsigned modifiers)
{
    Wnd* w = FromHwnd(window);
    if (!w || !w->widget)
        return false;
    Qt::Key key = QtKey(virtualKey);
    if (key == Qt::Key_unknown)
        return false;
    QWidget* top = w->widget->window();
    EnsureActive(top);
    QWidget* focus = QApplication::focusWidget();
    // The key goes to whatever has the focus in the same top-level window, which need not be the
    // window named. Only if the focus is elsewhere does the named window's widget get it.
    QWidget* target = focus && (focus == top || top->isAncestorOf(focus)) ? focus : w->widget.data();
    Qt::KeyboardModifiers mods;
    if (modifiers & KeyShift)
        mods |= Qt::ShiftModifier;
    if (modifiers & KeyControl)
        mods |= Qt::ControlModifier;
    if (modifiers & KeyAlt)
        mods |= Qt::AltModifier;
    // Shift+Tab reaches widgets as Backtab, as the window system delivers it.
    if (key == Qt::Key_Tab && (mods & Qt::ShiftModifier))
        key = Qt::Key_Backtab;
    KeyClick(target, key, mods);
    ProcessEvents();
    return true;
}

bool SaveScreenshot(HWND window, const std::u16string& path)
{
    Wnd* w = FromHwnd(window);
    if (!w || !w->widget)
        return false;
    // grab() renders the widget itself, so this also works offscreen or when other windows cover
    // it.
    return w->widget->grab().save(ToQ(path), "PNG");
}

QWidget* WidgetOf(HWND window)
{
    Wnd* w = FromHwnd(window);
    return w ? w->widget.data() : nullptr;
}

bool AppendLines(HWND edit, const std::u16string& lines, int maxLines)
{
    Wnd* w = FromHwnd(edit);
    auto* box = w && w->kind == Kind::MultiEdit ? qobject_cast<QPlainTextEdit*>(w->widget.data()) : nullptr;
    if (!box)
        return false;
    // Qt drops the oldest lines beyond this count by itself. The limit stays on the box after the
    // call, and 0 or less means no limit.
    box->setMaximumBlockCount(maxLines);
    // Marks the change as the program's own, as SetText does, without replacing the text already
    // there.
    ++w->programmatic;
    box->appendPlainText(ToQ(lines));
    --w->programmatic;
    // Moves the caret as well, so a selection the user had in the box is lost.
    box->moveCursor(QTextCursor::End);
    box->ensureCursorVisible();
    return true;
}

bool SaveActiveWindowScreenshot(const std::u16string& path)
{
    QWidget* window = QApplication::activeModalWidget();
    if (!window)
        window = QApplication::activeWindow();
    return window && window->grab().save(ToQ(path), "PNG");
}

// cond() is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0. It is called up to twice a round and should be quick and free of side effects. A
// slow event handler can make the wait longer than timeoutMs.
bool ProcessEventsUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (cond())
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        // Pauses briefly when nothing has come of this round, so that waiting does not keep the
        // processor busy.
        if (!cond())
            QThread::msleep(1);
    }
}

// Handlers run in here and may destroy windows, so a caller must look its handle up again before
// using the record.
void ProcessEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

}  // namespace vnui
