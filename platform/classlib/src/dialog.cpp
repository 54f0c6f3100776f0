// Dialogs: built from a template, run modally or created as a page, ended, destroyed.
#include <algorithm>
#include <functional>

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include "vnuserhooks_export.h"

#include "internal.h"

namespace vncl {

namespace {

// Built on first use and handed out by reference, so SetDialogShownHook can assign into it at any
// time. An empty function means no hook is set, which NotifyDialogShown tests before calling.
std::function<void(HWND, UINT)>& ShownHook()
{
    static std::function<void(HWND, UINT)> hook;
    return hook;
}

// One queued answer. Entries stay in the order OnNextModal added them, and both RunPendingFor and
// CancelNextModal take the first match, so several answers for one template are used oldest first.
struct PendingModal {
    UINT templateId;
    std::function<void(HWND)> action;
};
std::vector<PendingModal>& Pending()
{
    static std::vector<PendingModal> pending;
    return pending;
}

// Runs from a zero timer, so the dialog may have ended or gone since it was posted; the handle is
// looked up again and a dialog no longer running modally is left alone. One call uses up at most
// one answer; a second one for the same template waits for another run.
void RunPendingFor(HWND h)
{
    Wnd* w = FromHwnd(h);
    if (!w || !w->modalRunning)
        return;
    auto& pending = Pending();
    auto it = std::find_if(pending.begin(), pending.end(),
                           [w](const PendingModal& p) { return p.templateId == w->templateId; });
    if (it == pending.end())
        return;
    // Taken out of the list before it is called: the action may itself queue or cancel answers,
    // which changes the vector and would invalidate the iterator.
    std::function<void(HWND)> action = std::move(it->action);
    pending.erase(it);
    action(h);
}

// Help goes to the dialog that holds the focus (a page first), then outwards until one handles it.
void RouteHelp(Wnd* top)
{
    Wnd* target = DialogOf(RecordOf(QApplication::focusWidget()));
    if (!target)
        target = top;
    while (target) {
        HWND h = ToHwnd(target);
        if (CWnd* obj = CWnd::FromHandle(h))
            if (obj->OnCommand(MAKEWPARAM(ID_HELP, 0), 0))
                return;
        // The handler may have destroyed the window, so the record is fetched anew from the handle
        // before its links are followed. A page leads to its parent, a top-level dialog to its
        // owner.
        Wnd* live = FromHwnd(h);
        if (!live)
            return;
        target = DialogOf(live->parent ? live->parent : live->owner);
    }
}

// Depth first in child order, so the first match wins. It looks into pages placed directly in the
// dialog, but not below a tab control. The button type is a value in the low style bits, not a
// flag, hence the mask before the comparison.
Wnd* FindDefaultButton(Wnd* dialog)
{
    for (Wnd* c : dialog->children) {
        if (c->kind == Kind::PushButton && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return c;
        if (c->kind == Kind::Page)
            if (Wnd* inner = FindDefaultButton(c))
                return inner;
    }
    return nullptr;
}

Wnd* ChildById(Wnd* dialog, int id)
{
    for (Wnd* c : dialog->children)
        if (c->id == id)
            return c;
    return nullptr;
}

// The command is sent even when no child has the id; lParam is then null. That is how Escape
// reaches the IDCANCEL handler in a dialog without a Cancel button.
void SendDialogCommand(Wnd* dialog, int id)
{
    Wnd* control = ChildById(dialog, id);
    if (CWnd* obj = CWnd::FromHandle(ToHwnd(dialog)))
        obj->OnCommand(MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control ? ToHwnd(control) : nullptr));
}

// The dialog manager's Tab order: controls in template order, a tab control followed by the
// controls of its page on show. Each visible, enabled control with WS_TABSTOP once.
void CollectTabStops(Wnd* container, const QWidget* top, std::vector<Wnd*>& out)
{
    for (Wnd* c : container->children) {
        // Visibility is asked relative to the top widget, not the screen, because DoModal looks
        // for the first stop before the dialog is shown. Skipping a hidden page here also skips
        // everything in it.
        if (c->kind == Kind::Dialog || !c->widget || !c->widget->isVisibleTo(top))
            continue;
        if (c->kind != Kind::Page && (c->style & WS_TABSTOP) && c->widget->isEnabled())
            out.push_back(c);
        if (c->kind == Kind::Page || c->kind == Kind::Tab)
            CollectTabStops(c, top, out);
    }
}

std::vector<Wnd*> TabStops(Wnd* dialog)
{
    std::vector<Wnd*> stops;
    if (dialog->widget)
        CollectTabStops(dialog, dialog->widget, stops);
    return stops;
}

// The nearest record at or above the focus that is one of the stops.
std::vector<Wnd*>::const_iterator FocusedStop(const std::vector<Wnd*>& stops)
{
    // The focus may sit on a control that is not itself a stop; climbing the parents then finds,
    // say, the tab control around its page. The iterator returned points into the caller's vector.
    for (Wnd* r = RecordOf(QApplication::focusWidget()); r; r = r->parent) {
        auto it = std::find(stops.begin(), stops.end(), r);
        if (it != stops.end())
            return it;
    }
    return stops.end();
}

// Ctrl+Tab and Ctrl+PgDn go to the next page, with Shift or PgUp to the previous; 0: not a page key.
int PageStep(const QKeyEvent* e)
{
    // Only these four modifiers count, so the keypad flag does not keep the keypad's PgUp and PgDn
    // from matching. Shift+Tab can arrive as Key_Tab with Shift or as Key_Backtab; both forms are
    // handled below.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (e->key()) {
    case Qt::Key_Tab:
        if (mods == Qt::ControlModifier)
            return 1;
        if (mods == (Qt::ControlModifier | Qt::ShiftModifier))
            return -1;
        return 0;
    case Qt::Key_Backtab:
        return mods == (Qt::ControlModifier | Qt::ShiftModifier) ? -1 : 0;
    case Qt::Key_PageDown:
        return mods == Qt::ControlModifier ? 1 : 0;
    case Qt::Key_PageUp:
        return mods == Qt::ControlModifier ? -1 : 0;
    default:
        return 0;
    }
}

bool Usable(const Wnd* w)
{
    return w && w->widget && w->widget->isVisible() && w->widget->isEnabled();
}

// The page keys switch the tab control that holds the focus, else the dialog's own one.
bool SwitchPageByKey(Wnd* dialog, int step)
{
    Wnd* tab = RecordOf(QApplication::focusWidget());
    // Climbs from the focus to the nearest tab control, so with nested ones the innermost
    // switches. If the climb ends without one, the first usable tab control among the dialog's
    // direct children is taken.
    while (tab && tab != dialog && tab->kind != Kind::Tab)
        tab = tab->parent;
    if (!tab || tab->kind != Kind::Tab) {
        tab = nullptr;
        for (Wnd* c : dialog->children)
            if (c->kind == Kind::Tab && Usable(c)) {
                tab = c;
                break;
            }
    }
    if (!Usable(tab))
        return false;
    const int count = static_cast<QTabBar*>(TabBarOf(tab))->count();
    if (count == 0)
        return false;
    const int from = tab->tabCurSel;
    // Wraps at both ends; adding count keeps the left side of % from going negative. With 3 pages,
    // forward from 2 gives (2+1+3)%3 = 0 and back from 0 gives (0-1+3)%3 = 2. With nothing
    // selected, forward starts at the first page and back at the last.
    const int to = from < 0 ? (step > 0 ? 0 : count - 1) : (from + step + count) % count;
    QWidget* bar = TabBarOf(tab);
    QWidget* focus = QApplication::focusWidget();
    // A focus in the page goes on to the new page; on the tabs or elsewhere in the dialog it stays.
    // It leaves the page before the page is hidden, so that it does not wander off meanwhile.
    const bool inPage = focus && focus != bar && tab->widget->isAncestorOf(focus);
    if (inPage)
        bar->setFocus(Qt::OtherFocusReason);
    HWND h = ToHwnd(tab);
    // The switch notifies the program, whose handler may refuse it or destroy the tab control, so
    // the handle is checked before tab is used again. The result is true even then: the key counts
    // as used and does not go on to the focused control.
    if (!SwitchTabAsUser(tab, to) || !FromHwnd(h) || !inPage)
        return true;
    std::vector<Wnd*> inside;
    // Hidden pages are skipped, so this yields the stops of the new page alone. The tab control
    // itself is not among them, as only its children are walked; the tab bar is the fallback for a
    // page without stops.
    CollectTabStops(tab, dialog->widget, inside);
    QWidget* target = inside.empty() ? bar : inside.front()->widget.data();
    target->setFocus(Qt::TabFocusReason);
    return true;
}

class DialogWidget;

// Sees the page keys before the focused control: a list or an edit box would take Ctrl+PgDn.
class PageKeyFilter : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override;
};

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget* owner) : QDialog(owner)
    {
        // One filter serves the whole application and is installed with the first dialog. It
        // therefore sees the events of every object, and eventFilter must pass on whatever does
        // not concern a dialog of this class.
        static PageKeyFilter* filter = nullptr;
        if (!filter) {
            filter = new PageKeyFilter;
            QApplication::instance()->installEventFilter(filter);
        }
    }
    // Kept as a handle rather than a record pointer, so that each event can ask FromHwnd whether
    // the record is still alive. It is set just after NewRecord, which needs the widget first.
    HWND self = nullptr;

    // Replaces Qt's own focus chain with the template's Tab order. Without stops it still returns
    // true, so that Qt does not go on to look for a widget of its own.
    bool focusNextPrevChild(bool next) override
    {
        Wnd* w = FromHwnd(self);
        if (!w || w->dying)
            return QDialog::focusNextPrevChild(next);
        const std::vector<Wnd*> stops = TabStops(w);
        if (stops.empty())
            return true;
        auto it = FocusedStop(stops);
        size_t i = next ? 0 : stops.size() - 1;
        if (it != stops.end()) {
            size_t at = static_cast<size_t>(it - stops.begin());
            // The indexes are unsigned, so size is added before 1 is taken away: with 4 stops,
            // back from 0 gives (0+4-1)%4 = 3. If the focus is on no stop, forward begins at the
            // first and back at the last.
            i = next ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
        }
        stops[i]->widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    // Escape and the close button: WM_COMMAND IDCANCEL, which the dialog's map handles.
    void reject() override
    {
        Wnd* w = FromHwnd(self);
        if (!w || w->dying) {
            QDialog::reject();
            return;
        }
        SendDialogCommand(w, IDCANCEL);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        Wnd* w = FromHwnd(self);
        if (!w || w->dying) {
            QDialog::keyPressEvent(e);
            return;
        }
        switch (e->key()) {
        case Qt::Key_F1:
            RouteHelp(w);
            e->accept();
            return;
        case Qt::Key_Escape:
            reject();
            e->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            e->accept();
            // A focused push button takes Enter itself; otherwise the default button, else IDOK.
            if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
                if (isAncestorOf(focused) && focused->isEnabled()) {
                    focused->click();
                    return;
                }
            }
            if (Wnd* def = FindDefaultButton(w)) {
                // A disabled default button swallows Enter; IDOK is not sent in its place. Using
                // click() takes the same path as a mouse click, with the button's own
                // notification.
                if (def->widget && def->widget->isEnabled())
                    static_cast<QPushButton*>(def->widget.data())->click();
                return;
            }
            SendDialogCommand(w, IDOK);
            return;
        }
        default:
            QDialog::keyPressEvent(e);
        }
    }

    void showEvent(QShowEvent* e) override
    {
        QDialog::showEvent(e);
        // Without a window manager the window is not activated by itself, and focus needs it.
        activateWindow();
        raise();
        if (Wnd* w = FromHwnd(self))
            NotifyDialogShown(w);
    }
};

bool PageKeyFilter::eventFilter(QObject* object, QEvent* event)
{
    // The type test must come before the cast to QWidget below, since an application-wide filter
    // also gets key events for objects that are not widgets.
    if (event->type() != QEvent::KeyPress || !object->isWidgetType())
        return false;
    const int step = PageStep(static_cast<QKeyEvent*>(event));
    if (!step)
        return false;
    auto* dialog = dynamic_cast<DialogWidget*>(static_cast<QWidget*>(object)->window());
    Wnd* w = dialog ? FromHwnd(dialog->self) : nullptr;
    if (!w || w->dying || !SwitchPageByKey(w, step))
        return false;
    event->accept();
    return true;
}

class PageWidget : public QWidget {
public:
    explicit PageWidget(QWidget* parent) : QWidget(parent) {}
    HWND self = nullptr;

protected:
    void showEvent(QShowEvent* e) override
    {
        QWidget::showEvent(e);
        if (Wnd* w = FromHwnd(self))
            NotifyDialogShown(w);
    }
};

// The order matters: the font gives the base units, the base units give the size, and the controls
// are built last on a record that has both. A top-level dialog takes only its size from the
// template, a page its position as well.
void SetupDialog(Wnd* rec, const VNDLGTEMPLATE* tpl)
{
    QWidget* widget = rec->widget;
    rec->templateId = tpl->id;
    rec->style = tpl->style;
    rec->windowClass = u"#32770";
    QFont font = widget->font();
    if (tpl->fontName && tpl->fontName[0])
        font.setFamily(ToQ(tpl->fontName));
    if (tpl->pointSize)
        font.setPointSize(tpl->pointSize);
    widget->setFont(font);
    ComputeBaseUnits(rec, font);
    QRect r = MapDialogUnits(rec, tpl->x, tpl->y, tpl->cx, tpl->cy);
    if (widget->isWindow()) {
        widget->setFixedSize(r.size());
        widget->setWindowTitle(ToQ(tpl->caption));
    } else {
        widget->setGeometry(r);
    }
    BuildControls(rec, tpl);
    if (tpl->style & WS_DISABLED)
        widget->setEnabled(false);
}

// The first control that takes the focus by Tab, as the dialog manager picks it.
Wnd* FirstTabStop(Wnd* dialog)
{
    std::vector<Wnd*> stops = TabStops(dialog);
    return stops.empty() ? nullptr : stops.front();
}

}  // namespace

const VNDLGTEMPLATE* FindTemplate(HINSTANCE instance, UINT id)
{
    HRSRC info = FindResourceW(instance, MAKEINTRESOURCEW(id), RT_DIALOG);
    if (!info)
        return nullptr;
    HGLOBAL data = LoadResource(instance, info);
    if (!data)
        return nullptr;
    return static_cast<const VNDLGTEMPLATE*>(LockResource(data));
}

void ComputeBaseUnits(Wnd* dialog, const QFont& font)
{
    // Measured once per font: every dialog of a template family uses the same one.
    struct Units {
        QString key;
        int x, y;
    };
    static std::vector<Units> cache;
    const QString key = font.key();
    for (const Units& u : cache)
        if (u.key == key) {
            dialog->baseX = u.x;
            dialog->baseY = u.y;
            return;
        }
    QFontMetrics fm(font);
    int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Average letter width over 52 letters, rounded to nearest: a total of 400 gives (400+26)/52 =
    // 8. The lower bound of 1 keeps a degenerate font from collapsing all sizes to zero.
    dialog->baseX = std::max((width + 26) / 52, 1);
    dialog->baseY = std::max(fm.height(), 1);
    cache.push_back({key, dialog->baseX, dialog->baseY});
}

// Four horizontal units make one baseX and eight vertical ones one baseY. With baseX 7, a cx of 50
// becomes 350/4, rounded to 88. Negative sizes become 0, while negative positions are kept.
QRect MapDialogUnits(const Wnd* dialog, int x, int y, int cx, int cy)
{
    auto mx = [dialog](int v) { return MulDivRound(v, dialog->baseX, 4); };
    auto my = [dialog](int v) { return MulDivRound(v, dialog->baseY, 8); };
    return QRect(mx(x), my(y), std::max(mx(cx), 0), std::max(my(cy), 0));
}

namespace {
// Controls that show no text of their own: a screen reader names them after their label. A combo
// box is read by the item it shows.
bool NamedByLabel(Kind kind)
{
    switch (kind) {
    case Kind::Edit:
    case Kind::MultiEdit:
    case Kind::ListBox:
    case Kind::ListView:
        return true;
    default:
        return false;
    }
}
}  // namespace

void BuildControls(Wnd* dialog, const VNDLGTEMPLATE* tpl)
{
    std::vector<Wnd*> groups;
    // As the platform's accessibility layer does: a control without text of its own is named by
    // the static text that comes before it in the template, its mnemonic marker dropped.
    const Wnd* label = nullptr;
    for (WORD i = 0; i < tpl->itemCount; ++i) {
        Wnd* c = CreateControl(dialog, tpl->items[i]);
        if (c->kind == Kind::GroupBox)
            groups.push_back(c);
        if (c->kind == Kind::Static) {
            // An empty static leaves the earlier label in force. Any other control uses the label
            // up, named or not, so of two edit boxes after one label only the first gets its name.
            label = c->text.empty() ? label : c;
            continue;
        }
        if (label && NamedByLabel(c->kind))
            c->widget->setAccessibleName(WithoutPrefix(label->text));
        label = nullptr;
    }
    // Group boxes frame their neighbours; they must not cover them.
    for (Wnd* g : groups)
        g->widget->lower();
}

void ReactivateWindow(QWidget* window)
{
    if (!window || !window->isVisible())
        return;
    window->activateWindow();
    QApplication::setActiveWindow(window);
}

void NotifyDialogShown(Wnd* dialog)
{
    HWND h = ToHwnd(dialog);
    if (ShownHook())
        ShownHook()(h, dialog->templateId);
    // The hook may have closed and destroyed the dialog, so the record must not be touched before
    // this check.
    if (!FromHwnd(h))
        return;
    // Deferred so that the answer runs from the event loop, after the show event has finished, and
    // not in the middle of it. The handle is captured, not the record, since the dialog may go
    // first.
    if (dialog->modalRunning)
        QTimer::singleShot(0, [h]() { RunPendingFor(h); });
}

}  // namespace vncl

using namespace vncl;

namespace vnui {

HWND ActiveModalDialog()
{
    auto& stack = ModalStack();
    return stack.empty() ? nullptr : ToHwnd(stack.back());
}

UINT DialogTemplateId(HWND dialog)
{
    Wnd* w = FromHwnd(dialog);
    return w && (w->kind == Kind::Dialog || w->kind == Kind::Page) ? w->templateId : 0;
}

void OnNextModal(UINT templateId, std::function<void(HWND)> action)
{
    Pending().push_back({templateId, std::move(action)});
    HWND active = ActiveModalDialog();
    Wnd* w = FromHwnd(active);
    // A dialog already on show sends no further show event, so the run is posted here. One that is
    // not yet visible, as during OnInitDialog, gets its run from NotifyDialogShown.
    if (w && w->templateId == templateId && w->widget && w->widget->isVisible())
        QTimer::singleShot(0, [active]() { RunPendingFor(active); });
}

bool CancelNextModal(UINT templateId)
{
    auto& pending = Pending();
    auto it = std::find_if(pending.begin(), pending.end(),
                           [templateId](const PendingModal& p) { return p.templateId == templateId; });
    if (it == pending.end())
        return false;
    pending.erase(it);
    return true;
}

void SetDialogShownHook(std::function<void(HWND dialog, UINT templateId)> hook)
{
    ShownHook() = std::move(hook);
}

}  // namespace vnui

// ---- CDialog ----

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}
CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal()
{
    HINSTANCE instance = m_hResourceInstance ? m_hResourceInstance : AfxGetResourceHandle();
    const VNDLGTEMPLATE* tpl = FindTemplate(instance, m_nIDTemplate);
    // A missing template and a process without a QApplication both give -1, before any window or
    // record exists.
    if (!tpl || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return -1;

    Wnd* owner = m_pParentWnd ? FromHwnd(m_pParentWnd->m_hWnd) : nullptr;
    // Without a live parent the innermost modal dialog becomes the owner, so that nested dialogs
    // stack properly.
    if (!owner && !ModalStack().empty())
        owner = ModalStack().back();
    QWidget* ownerWidget = owner && owner->widget ? owner->widget->window() : nullptr;

    // Kept as a handle because the owner may be destroyed while this dialog runs; it is looked up
    // again before being reactivated.
    HWND ownerHandle = ToHwnd(owner);
    auto* dialog = new DialogWidget(ownerWidget);
    dialog->setModal(true);
    Wnd* rec = NewRecord(Kind::Dialog, dialog, nullptr);
    rec->owner = owner;
    HWND h = ToHwnd(rec);
    dialog->self = h;
    SetupDialog(rec, tpl);
    Attach(h);

    // Both are set before OnInitDialog, so a dialog opened from there finds this one as its owner,
    // and an EndDialog called there knows that the dialog is modal.
    rec->modalRunning = true;
    ModalStack().push_back(rec);
    // Whatever way DoModal is left, the window goes and the modal stack is right again.
    struct Teardown {
        HWND h;
        CDialog* self;
        ~Teardown() { Run(); }
        // Runs twice on the normal way out: once explicitly, before the owner is reactivated, and
        // once from the destructor. Clearing h makes the second run find no record. The destructor
        // alone covers an exception. The record leaves the stack before it is destroyed, so the
        // stack holds no dead pointer.
        void Run()
        {
            if (Wnd* r = FromHwnd(h)) {
                r->modalRunning = false;
                auto& stack = ModalStack();
                stack.erase(std::remove(stack.begin(), stack.end(), r), stack.end());
                DestroyTree(r);
            }
            self->m_hWnd = nullptr;
            h = nullptr;
        }
    } teardown{h, this};
    BOOL focusFirst = OnInitDialog();
    int result = -1;
    if ((rec = FromHwnd(h)) != nullptr) {
        // TRUE asks for the first tab stop; a focus that OnInitDialog placed itself is kept.
        if (focusFirst && !rec->widget->focusWidget())
            if (Wnd* first = FirstTabStop(rec))
                first->widget->setFocus(Qt::TabFocusReason);
        // EndDialog was already called in OnInitDialog: the dialog is never shown and its result
        // is returned at once.
        if (rec->endRequested) {
            result = rec->endResult;
        } else {
            int r = dialog->exec();
            // Handlers ran inside exec and may have destroyed the window, so the record is fetched
            // again. The result given to EndDialog comes first; exec's own value serves only when
            // there is none.
            rec = FromHwnd(h);
            result = rec && rec->endRequested ? rec->endResult : r;
        }
    }
    teardown.Run();
    if (Wnd* back = FromHwnd(ownerHandle))
        if (back->widget)
            ReactivateWindow(back->widget->window());
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd)
{
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    HINSTANCE instance = m_hResourceInstance ? m_hResourceInstance : AfxGetResourceHandle();
    const VNDLGTEMPLATE* tpl = FindTemplate(instance, nIDTemplate);
    if (!tpl || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return FALSE;

    Wnd* parent = pParentWnd ? FromHwnd(pParentWnd->m_hWnd) : nullptr;
    Wnd* rec = nullptr;
    // A child template with a live parent becomes a page inside it. Everything else becomes a
    // separate window that merely has the parent as its owner.
    if (parent && parent->widget && (tpl->style & (WS_CHILD | DS_CONTROL))) {
        auto* page = new PageWidget(parent->widget);
        rec = NewRecord(Kind::Page, page, parent);
        page->self = ToHwnd(rec);
    } else {
        auto* dialog = new DialogWidget(parent && parent->widget ? parent->widget->window() : nullptr);
        rec = NewRecord(Kind::Dialog, dialog, nullptr);
        rec->owner = parent;
        dialog->self = ToHwnd(rec);
    }
    HWND h = ToHwnd(rec);
    SetupDialog(rec, tpl);
    // Hidden explicitly, because Qt would otherwise show a child widget together with its parent.
    // Only WS_VISIBLE, after OnInitDialog, shows it here.
    rec->widget->setVisible(false);
    Attach(h);
    OnInitDialog();
    if ((rec = FromHwnd(h)) == nullptr)
        return FALSE;
    if (tpl->style & WS_VISIBLE)
        rec->widget->setVisible(true);
    return TRUE;
}

void CDialog::EndDialog(int nResult)
{
    Wnd* w = FromHwnd(m_hWnd);
    if (!w)
        return;
    // The request is recorded first, for DoModal to read. A visible modal dialog is then closed
    // with done, which makes exec return; one not yet shown needs only the flag. A modeless dialog
    // is hidden but not destroyed, and for a page nothing more happens.
    w->endRequested = true;
    w->endResult = nResult;
    auto* dialog = qobject_cast<QDialog*>(w->widget.data());
    if (!dialog)
        return;
    if (w->modalRunning) {
        if (dialog->isVisible())
            dialog->done(nResult);
    } else {
        dialog->hide();
    }
}

BOOL CDialog::OnInitDialog()
{
    // Moves the members' values into the controls, so an override that wants them there has to
    // call this one. TRUE lets DoModal place the focus.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // When the exchange or validation fails, the dialog stays open and no result is set.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    // No UpdateData here, so what was typed is not copied into the members.
    EndDialog(IDCANCEL);
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl)
{
    if (!pWndCtrl)
        return;
    Wnd* w = FromHwnd(pWndCtrl->m_hWnd);
    if (!w || !w->widget)
        return;
    w->widget->setFocus(Qt::TabFocusReason);
    // Reached by keyboard, a single-line edit box has its whole text selected, so typing replaces
    // it. Kind::MultiEdit is left out and keeps its selection.
    if (w->kind == Kind::Edit)
        static_cast<CEdit*>(pWndCtrl)->SetSel(0, -1);
}

void CDialog::MapDialogRect(LPRECT lpRect) const
{
    ::MapDialogRect(m_hWnd, lpRect);
}
