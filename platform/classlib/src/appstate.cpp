// Objects, message maps, module state, the application object, extension modules, the wait cursor,
// message boxes and dialog data exchange.
#include <algorithm>
#include <deque>
#include <optional>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <afxdllx.h>
#include "vnuserhooks_export.h"

#include "internal.h"

using namespace vncl;

// ---- Objects and message maps ----

CObject::CObject() = default;
CObject::~CObject() = default;

CCmdTarget::CCmdTarget() = default;
CCmdTarget::~CCmdTarget() = default;

// Root of each chain of maps: the null base pointer stops the walk in DispatchToMessageMap, and
// the entry with a null handler marks the end of the list.
const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const
{
    return GetThisMessageMap();
}

// Walks the maps from the object's own towards the root and calls the first entry that matches, so
// a derived class's handler hides a base one for the same message. TRUE means a handler ran,
// whatever it answered; on FALSE pResult is left untouched.
BOOL CCmdTarget::DispatchToMessageMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // Gives handlers a place to write their result when the caller passes no pResult.
    LRESULT scratch = 0;
    AFX_MSGCALL call{message, wParam, lParam, pResult ? pResult : &scratch};
    // Commands and notifications match on code and id; the others on the message alone.
    const bool keyed = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
            if (e->nMessage != message)
                continue;
            // The id range includes both ends: an entry for 100 to 105 takes 105 but not 106.
            if (keyed && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            e->pfn(this, call);
            return TRUE;
        }
    }
    return FALSE;
}

CDC::CDC() : m_textColor(GetSysColor(COLOR_WINDOWTEXT)), m_bkColor(GetSysColor(COLOR_WINDOW)), m_bkMode(OPAQUE) {}

COLORREF CDC::SetTextColor(COLORREF color)
{
    COLORREF old = m_textColor;
    m_textColor = color;
    // Stays set once a text colour has been chosen, even one equal to the default; the background
    // colour has no such mark.
    m_textColorSet = true;
    return old;
}
COLORREF CDC::GetTextColor() const
{
    return m_textColor;
}
COLORREF CDC::SetBkColor(COLORREF color)
{
    COLORREF old = m_bkColor;
    m_bkColor = color;
    return old;
}
COLORREF CDC::GetBkColor() const
{
    return m_bkColor;
}
int CDC::SetBkMode(int mode)
{
    int old = m_bkMode;
    m_bkMode = mode;
    return old;
}

// ---- Module state, application, extension modules ----

namespace {
// Starts all null: the first CWinApp with a name fills in the name, and AfxSetResourceHandle sets
// the resource handle.
AFX_MODULE_STATE s_moduleState = {nullptr, nullptr, nullptr};
CWinApp* s_app = nullptr;
// A local static is built on first use, so a CDynLinkLibrary constructed during static
// initialization of another source file still finds a ready list.
std::vector<CDynLinkLibrary*>& Libraries()
{
    static std::vector<CDynLinkLibrary*> list;
    return list;
}
}  // namespace

namespace vncl {
// Lists the handles in the order the libraries were constructed, leaving out those without
// resources. The result is a copy, so later registrations do not show in it.
std::vector<HMODULE> ExtensionResourceHandles()
{
    std::vector<HMODULE> handles;
    for (CDynLinkLibrary* lib : Libraries())
        if (lib->m_hResource)
            handles.push_back(lib->m_hResource);
    return handles;
}
}  // namespace vncl

AFX_MODULE_STATE* AfxGetModuleState()
{
    return &s_moduleState;
}
HINSTANCE AfxGetResourceHandle()
{
    return s_moduleState.m_hCurrentResourceHandle;
}
void AfxSetResourceHandle(HINSTANCE hInstResource)
{
    s_moduleState.m_hCurrentResourceHandle = hInstResource;
}
HINSTANCE AfxGetInstanceHandle()
{
    return s_moduleState.m_hCurrentInstanceHandle;
}
// The application object stands for the thread, whichever thread asks; null while none is
// registered.
CWinThread* AfxGetThread()
{
    return s_app;
}
CWinApp* AfxGetApp()
{
    return s_app;
}

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() = default;

// The first application object constructed becomes the one AfxGetApp returns; later ones do not
// replace it. Only the name's pointer is kept, so the text must outlive its users.
CWinApp::CWinApp(LPCWSTR lpszAppName) : m_pszAppName(lpszAppName)
{
    if (!s_app)
        s_app = this;
    if (!s_moduleState.m_lpszCurrentAppName)
        s_moduleState.m_lpszCurrentAppName = lpszAppName;
}

// Only the registered object clears the pointer, so destroying a second application leaves the
// first in place.
CWinApp::~CWinApp()
{
    if (s_app == this)
        s_app = nullptr;
}

// Copies the handles out of state, so AfxInitExtensionModule has to fill state first. The new
// object adds itself to the list that resource lookup and AfxTermExtensionModule go through.
CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state, BOOL bSystem)
    : m_hModule(state.hModule), m_hResource(state.hResource), m_bSystem(bSystem)
{
    Libraries().push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary()
{
    auto& list = Libraries();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Only the first call stores the handle, which serves for both code and resources; a repeat call
// returns TRUE and changes nothing.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE hModule)
{
    if (state.bInitialized)
        return TRUE;
    state.hModule = hModule;
    state.hResource = hModule;
    state.bInitialized = TRUE;
    return TRUE;
}

// Deletes the libraries of this module, or all of them with bAll. They must therefore have been
// created with new, and nobody else may delete them afterwards.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL bAll)
{
    // Collected first because each delete runs the destructor, which erases from Libraries() and
    // would upset a loop over that same list.
    std::vector<CDynLinkLibrary*> doomed;
    for (CDynLinkLibrary* lib : Libraries())
        if (bAll || lib->m_hModule == state.hModule)
            doomed.push_back(lib);
    for (CDynLinkLibrary* lib : doomed)
        delete lib;
}

int AfxGetExtensionLibraryCount()
{
    return static_cast<int>(Libraries().size());
}

// ---- Wait cursor ----

CWaitCursor::CWaitCursor()
{
    // The cast gives null when there is no application or only a console one, and then the cursor
    // is left alone. Qt keeps override cursors on a stack, so nested wait cursors unwind one by
    // one.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}
CWaitCursor::~CWaitCursor()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}
void CWaitCursor::Restore()
{
    // Changes the top cursor instead of pushing another, which would leave the stack one too deep
    // after the destructor's single pop. With no override in force there is nothing to put back.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
}

// ---- Message boxes ----

namespace {
bool s_unattended = false;
// Answers given ahead of their boxes, oldest first.
std::deque<int> s_answers;
// One record for each finished MessageBoxW call, shown or not, kept until ClearMessageBoxes.
std::vector<vnui::MessageBoxRecord> s_boxes;

// The boxes on show, innermost last: an answer given while one is up (a line typed or piped at the
// prompt) is its answer, as a person's click would be.
struct ShownBox {
    // Turns null by itself when Qt destroys the box together with its owner.
    QPointer<QMessageBox> box;
    // Once set, it overrides whatever the box's own loop returns.
    std::optional<int> answer;
};
// Points at ShownBox objects on the stack of running ShowBox calls, so each must be taken out
// before its call returns.
std::vector<ShownBox*> s_shown;

// Builds the box from the type bits, runs it in a nested event loop and turns the button pressed
// back into a platform id such as IDYES.
int ShowBox(QWidget* ownerWidget, const QString& text, const QString& caption, UINT type)
{
    // On the heap and watched: the owner may go while the box runs its own loop, taking the box along.
    QPointer<QWidget> owner(ownerWidget);
    QPointer<QMessageBox> boxPointer(new QMessageBox(ownerWidget));
    QMessageBox& box = *boxPointer;
    box.setText(text);
    box.setWindowTitle(caption);
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONEXCLAMATION:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONASTERISK:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int result;
    };
    // Pairs each button with the id to return. The order matters, since the first entry becomes
    // the default button.
    std::vector<Choice> choices;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_ABORTRETRYIGNORE:
        choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
        break;
    case MB_YESNOCANCEL:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    case MB_RETRYCANCEL:
        choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    default:
        choices = {{QMessageBox::Ok, IDOK}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    box.setDefaultButton(choices.front().button);
    ShownBox shown{boxPointer, std::nullopt};
    // Registered before exec, because AnswerNextMessageBox looks for the box while its loop is
    // running.
    s_shown.push_back(&shown);
    // Anything may happen during this loop, including the end of the box itself, so the box
    // reference is not used after it; boxPointer tells whether the box is still there.
    int pressed = box.exec();
    std::erase(s_shown, &shown);
    // Does nothing when the owner has already destroyed the box, as the pointer is then null.
    delete boxPointer.data();
    // A scripted answer is returned as given, without checking that the box has such a button.
    if (shown.answer) {
        ReactivateWindow(owner ? owner->window() : nullptr);
        return *shown.answer;
    }
    ReactivateWindow(owner ? owner->window() : nullptr);
    for (const Choice& c : choices)
        if (c.button == pressed)
            return c.result;
    // Closed by Escape or the close button: Cancel where there is one, else the only button.
    for (const Choice& c : choices)
        if (c.result == IDCANCEL)
            return IDCANCEL;
    // Reached without a Cancel choice. A plain OK box gives IDOK; Yes/No gives IDCANCEL, an id
    // that none of its buttons has, for instance when the owner took the box down.
    return choices.size() == 1 ? choices.front().result : IDCANCEL;
}
}  // namespace

// Settles the result in a fixed order: a queued answer first, even when not unattended; then IDOK
// when unattended or without a widgets application; only then a real box.
int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    Wnd* owner = FromHwnd(hWnd);
    Wnd* ownerDialog = owner ? DialogOf(owner) : nullptr;
    vnui::MessageBoxRecord record;
    record.text = lpText ? std::u16string(lpText) : std::u16string();
    record.caption = lpCaption ? std::u16string(lpCaption) : std::u16string(u"Error");
    record.type = uType;
    record.ownerTemplate = ownerDialog ? ownerDialog->templateId : 0;
    if (!s_answers.empty()) {
        record.result = s_answers.front();
        s_answers.pop_front();
    } else if (s_unattended || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        record.result = IDOK;
    } else {
        // The box hangs on the owner's top-level window, not on the control or page that was
        // passed in.
        QWidget* parent = owner && owner->widget ? owner->widget->window() : nullptr;
        record.result = ShowBox(parent, ToQ(record.text), ToQ(record.caption), uType);
    }
    // Recorded once the result is known, so a box raised while another is still up comes before
    // that outer one in the list.
    s_boxes.push_back(record);
    return record.result;
}

// Takes the innermost modal dialog as owner and the application's name as caption. The third
// argument is ignored.
int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT)
{
    HWND owner = vnui::ActiveModalDialog();
    LPCWSTR caption = s_app && s_app->m_pszAppName ? s_app->m_pszAppName : u"";
    return MessageBoxW(owner, lpszText, caption, nType);
}

namespace vnui {
void SetUnattended(bool on)
{
    s_unattended = on;
}
bool IsUnattended()
{
    return s_unattended;
}
// Goes to the innermost box on show that has no answer yet, otherwise into the queue. With two
// boxes up, a first call answers the inner one; a second, made before the inner loop has ended,
// answers the outer; a third is queued.
void AnswerNextMessageBox(int result)
{
    for (auto it = s_shown.rbegin(); it != s_shown.rend(); ++it)
        if (!(*it)->answer && (*it)->box) {
            (*it)->answer = result;
            (*it)->box->done(QDialog::Rejected);
            return;
        }
    s_answers.push_back(result);
}
// Refers to the live list, which the next box extends and ClearMessageBoxes empties; copy it to
// keep a snapshot.
const std::vector<MessageBoxRecord>& MessageBoxes()
{
    return s_boxes;
}
// Also drops answers still queued, so none leaks into the next test. Boxes on show stay up.
void ClearMessageBoxes()
{
    s_boxes.clear();
    s_answers.clear();
}
}  // namespace vnui

// ---- Dialog data exchange ----

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd)
{
}

// Remembers the control for Fail and DDV_MaxChars, which act on the last one prepared.
HWND CDataExchange::PrepareCtrl(int nIDC)
{
    m_idLastControl = nIDC;
    m_bEditLastControl = FALSE;
    return m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC) : nullptr;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC)
{
    HWND h = PrepareCtrl(nIDC);
    // Has to follow PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return h;
}

// Does not return: it throws ExchangeFailure, which whoever started the exchange has to catch.
// Only a control prepared as an edit gets its text selected, since the cast to CEdit relies on
// that flag.
void CDataExchange::Fail()
{
    // The control that failed gets the focus with its text selected, then the exchange unwinds.
    if (m_idLastControl != 0 && m_pDlgWnd) {
        if (CWnd* control = m_pDlgWnd->GetDlgItem(m_idLastControl)) {
            control->SetFocus();
            if (m_bEditLastControl)
                static_cast<CEdit*>(control)->SetSel(0, -1);
        }
    }
    throw ExchangeFailure{};
}

// Attaches the wrapper on the first exchange only; with a window already attached it returns at
// once, so repeated exchanges in either direction are harmless. A missing control is passed over.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    if (rControl.m_hWnd)
        return;
    if (!pDX->PrepareCtrl(nIDC))
        return;
    rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

// Saving copies the control's text into value, loading does the reverse. If the control is not
// found, value keeps what it had.
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND h = pDX->PrepareEditCtrl(nIDC);
    CWnd* control = CWnd::FromHandle(h);
    if (!control)
        return;
    if (pDX->m_bSaveAndValidate) {
        control->GetWindowText(value);
    } else {
        // Setting the same text again would only flicker (and notify); the platform skips it.
        CString current;
        control->GetWindowText(current);
        if (current != value)
            control->SetWindowText(value);
    }
}

// Must come right after the DDX_Text of the same control, whose id it reads from pDX. With nChars
// 10, saving 11 characters shows the prompt and fails the exchange; 10 characters pass. When the
// value is not refused, the edit's typing limit is set instead.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars)
{
    if (pDX->m_bSaveAndValidate && value.GetLength() > nChars) {
        CString prompt;
        prompt.Format(u"Enter no more than %d characters.", nChars);
        HWND owner = pDX->m_pDlgWnd ? pDX->m_pDlgWnd->m_hWnd : nullptr;
        LPCWSTR caption = s_app && s_app->m_pszAppName ? s_app->m_pszAppName : u"";
        // Shown before Fail, which throws and would skip it.
        MessageBoxW(owner, prompt, caption, MB_OK | MB_ICONEXCLAMATION);
        pDX->Fail();
    } else if (pDX->m_idLastControl != 0 && pDX->m_bEditLastControl && pDX->m_pDlgWnd) {
        if (CWnd* control = pDX->m_pDlgWnd->GetDlgItem(pDX->m_idLastControl))
            static_cast<CEdit*>(control)->LimitText(nChars);
    }
}
