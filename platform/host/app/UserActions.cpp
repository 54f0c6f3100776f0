// User actions: what a person does to the innermost dialog, through the automation.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <map>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "Instructions.h"
#include "Session.h"

namespace vnapp {

namespace {

// Runs after an action has failed and gives the first reason that fits, in a fixed order: missing,
// disabled, hidden, focus elsewhere, wrong kind of control. The state is read at this point, so it
// shows the control as the failed action left it.
std::string Describe(HWND h, const std::string& name)
{
    vnui::ControlState s = vnui::GetControlState(h);
    if (!s.exists)
        return "control " + name + " does not exist";
    if (!s.enabled)
        return "control " + name + " is disabled";
    if (!s.visible)
        return "control " + name + " is hidden";
    // Focus is judged for edit and combo boxes alone. A button without the focus falls through to
    // the last message, which names its class.
    if (!s.focused && (s.windowClass == u"EDIT" || s.windowClass == u"COMBOBOX")) {
        HWND f = vnui::FocusWindow();
        CWnd* w = f ? CWnd::FromHandle(f) : nullptr;
        return "control " + name + " did not keep the keyboard focus (it is on " +
               (w ? "control " + std::to_string(w->GetDlgCtrlID()) : std::string("no control")) + ")";
    }
    return "control " + name + " (" + U8(s.windowClass) + ") does not take that action";
}

// Acting through the dialog's own view of the id can meet a namesake of the control meant, such
// as the main dialog's tab control where a page has a box with the same id: say how to name it.
std::string PageHint(Session& session, HWND h, const std::string& name)
{
    // A name that is not a plain number, such as one already written with its page or the words
    // "tab" and "focus" used below, gets no hint.
    auto id = ParseInteger(name);
    if (!id)
        return std::string();
    // The first page with a different window of the same id supplies the hint. With 1014 resolved
    // to the tab control and an edit box 1014 on page 200, the message ends in "; write 200/1014
    // for the EDIT on page 200".
    for (HWND page : session.LivePages()) {
        HWND other = vnui::FindControl(page, static_cast<int>(*id));
        if (other && other != h)
            return "; write " + std::to_string(vnui::DialogTemplateId(page)) + "/" + name + " for the " +
                   U8(vnui::GetControlState(other).windowClass) + " on page " +
                   std::to_string(vnui::DialogTemplateId(page));
    }
    return std::string();
}

// Turns the bool of an automation call into a script error. The call has finished by the time this
// runs, so the explanation is worked out on the failing path alone, from the control's state after
// the attempt.
void Act(Session& session, bool ok, HWND h, const std::string& name, const char* action)
{
    if (ok)
        return;
    throw ScriptError(std::string("cannot ") + action + ": " + Describe(h, name) + PageHint(session, h, name));
}

// An action that names a control and takes nothing more.
HWND OnlyControl(Session& session, Args& args, std::string& name)
{
    // The argument list is finished before the control is looked up, so no window is touched until
    // the instruction has been read to its end.
    name = args.Word("control id");
    args.End();
    return ResolveControl(session, name);
}

// Shared body of the instructions that differ only in the automation function they call; the text
// in what completes "cannot ..." when that function returns false.
void ControlAction(Session& session, Args& args, bool (*action)(HWND), const char* what)
{
    std::string name;
    HWND h = OnlyControl(session, args, name);
    Act(session, action(h), h, name, what);
}

// A valid index wins; a number that is none may still be an item's whole text (a key length of
// 128 in a list of three), but never a prefix of one.
int SelectIndex(HWND h, const std::string& which)
{
    // The word none becomes -1 before anything else is tried, so an item whose text is "none" can
    // be selected by its index but not by its text.
    if (EqualsNoCase(which, "none"))
        return -1;
    vnui::ControlState s = vnui::GetControlState(h);
    const auto number = ParseInteger(which);
    const bool list = s.windowClass == u"COMBOBOX" || s.windowClass == u"LISTBOX" || s.windowClass == u"SysListView32";
    if (number && !list)
        return static_cast<int>(*number);  // not a list: the action itself fails
    // In a list of three, "2" is the last item's index. "128" is no index there, so it goes on to
    // be compared with the item texts.
    if (number && *number >= 0 && *number < static_cast<long long>(s.items.size()))
        return static_cast<int>(*number);
    // An item's text: the first item that equals it (a list view row by its first column).
    std::u16string wanted = U16(which);
    // Whole texts are compared in a pass of their own before prefixes, so "Red" finds the item
    // "Red" even when "Red dark" stands earlier. Without a tab in the item, find gives npos and
    // substr returns the full text.
    for (size_t i = 0; i < s.items.size(); ++i) {
        std::u16string first = s.items[i].substr(0, s.items[i].find(u'\t'));
        if (s.items[i] == wanted || first == wanted)
            return static_cast<int>(i);
    }
    // A number stops here when no whole text equals it. "12" is therefore reported as out of range
    // and does not pick "128" by its beginning.
    if (number)
        throw ScriptError("item index " + which + " is out of range: the list has " + std::to_string(s.items.size()) +
                          (s.items.size() == 1 ? " item" : " items"));
    // For words alone, the beginning of an item is enough. The comparison is case-sensitive, and
    // the first match wins when several items begin alike.
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].rfind(wanted, 0) == 0)
            return static_cast<int>(i);
    throw ScriptError("no item " + Quote(wanted) + " in the list");
}

// One key with the modifiers held during it; modifiers is a bit set of the vnui::Key values, 0 for
// none.
struct KeyPress {
    int vk = 0;
    unsigned modifiers = 0;
};

// A key name, optionally after modifiers joined by '+': "Tab", "Ctrl+Shift+Tab", "ctrl+pgdn".
KeyPress KeyCode(const std::string& name)
{
    // The names are in lower case because the input is lowered before the lookup; a new entry must
    // be as well, or it is never found.
    static const std::map<std::string, int> keys = {
        {"f1", VK_F1},       {"enter", VK_RETURN}, {"return", VK_RETURN}, {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},
        {"tab", VK_TAB},     {"space", VK_SPACE},  {"up", VK_UP},         {"down", VK_DOWN},     {"left", VK_LEFT},
        {"right", VK_RIGHT}, {"home", VK_HOME},    {"end", VK_END},       {"delete", VK_DELETE}, {"backspace", VK_BACK},
        {"pgup", VK_PRIOR},  {"pageup", VK_PRIOR}, {"pgdn", VK_NEXT},     {"pagedown", VK_NEXT}};
    static const std::map<std::string, unsigned> modifiers = {
        {"ctrl", vnui::KeyControl}, {"control", vnui::KeyControl}, {"shift", vnui::KeyShift}, {"alt", vnui::KeyAlt}};
    KeyPress press;
    std::string rest = Lower(name);
    // Strips one modifier per round: "ctrl+shift+tab" becomes "shift+tab", then "tab". A plus sign
    // at the very end is not a separator, so "ctrl+" stays whole and is reported as an unknown
    // key.
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        auto m = modifiers.find(rest.substr(0, plus));
        if (m == modifiers.end())
            throw ScriptError("unknown key modifier \"" + rest.substr(0, plus) + "\"");
        // Combined with OR, so naming a modifier twice has the same effect as naming it once.
        press.modifiers |= m->second;
        rest.erase(0, plus + 1);
    }
    auto it = keys.find(rest);
    if (it == keys.end())
        throw ScriptError("unknown key \"" + name + "\"");
    press.vk = it->second;
    return press;
}

// Button names are tried first, in any case; other words must be numbers, which pass through
// unchanged as button ids. "Yes" gives IDYES and "1014" gives 1014.
int AnswerCode(const std::string& word)
{
    static const std::map<std::string, int> names = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},
                                                     {"retry", IDRETRY}, {"ignore", IDIGNORE}, {"yes", IDYES},
                                                     {"no", IDNO},       {"close", IDCLOSE},   {"help", IDHELP}};
    auto it = names.find(Lower(word));
    if (it != names.end())
        return it->second;
    auto n = ParseInteger(word);
    if (!n)
        throw ScriptError("answer must be a button id or a name such as OK, not \"" + word + "\"");
    return static_cast<int>(*n);
}

// Waits for the innermost modal dialog to have the template (or for none with 0).
void WaitForDialog(UINT wanted, bool none)
{
    // Each round waits for the next event; the deadline's own timer ends the last one.
    QTimer deadline;
    // The limit is 3000 milliseconds. The dialog is tested before the first wait, so a state
    // already reached returns at once.
    deadline.setSingleShot(true);
    deadline.start(3000);
    while (deadline.isActive()) {
        HWND d = vnui::ActiveModalDialog();
        if (none ? d == nullptr : (d && vnui::DialogTemplateId(d) == wanted))
            return;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // Asked again after the deadline, so the message names the dialog that is open at the moment
    // of failure.
    HWND d = vnui::ActiveModalDialog();
    std::string open = d ? "dialog " + std::to_string(vnui::DialogTemplateId(d)) + " is open" : "no dialog is open";
    throw ScriptError(
        (none ? std::string("expected no dialog, but ") : "expected dialog " + std::to_string(wanted) + ", but ") +
        open);
}

// Takes the optional control id that may follow the tab index and falls back to 1014. The caller
// must have read the index first, as both come from the same argument list.
HWND TabControl(Args& args)
{
    HWND dialog = InnermostDialog();
    if (!dialog)
        throw ScriptError("no dialog is open");
    int id = 1014;
    if (!args.AtEnd())
        id = static_cast<int>(args.Integer("tab control id"));
    HWND tab = GetDlgItem(dialog, id);
    // An id alone is not proof: a window of another class under that id is refused too, before any
    // tab switch is tried on it.
    if (!tab || vnui::GetControlState(tab).windowClass != u"SysTabControl32")
        throw ScriptError("dialog " + std::to_string(vnui::DialogTemplateId(dialog)) + " has no tab control " +
                          std::to_string(id) + "; name it: tab <index> <id>");
    return tab;
}

}  // namespace

const InstructionTable& UserActions()
{
    // Built on the first call and shared afterwards. The handlers capture nothing; session and
    // arguments come in with each call, and a failure leaves a handler as a ScriptError.
    static const InstructionTable table = {
        {"dialog",
         [](Session&, Args& a) {
             std::string w = a.Word("template id or none");
             a.End();
             if (EqualsNoCase(w, "none")) {
                 WaitForDialog(0, true);
                 return;
             }
             auto id = ParseInteger(w);
             if (!id)
                 throw ScriptError("dialog takes a template id or none, not \"" + w + "\"");
             WaitForDialog(static_cast<UINT>(*id), false);
         }},
        {"type",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             Act(s, vnui::UserType(h, a.Text("text")), h, name, "type");
         }},
        {"clear", [](Session& s, Args& a) { ControlAction(s, a, vnui::UserClear, "clear"); }},
        {"click", [](Session& s, Args& a) { ControlAction(s, a, vnui::UserClick, "click"); }},
        {"check",
         [](Session& s, Args& a) {
             std::string name;
             HWND h = OnlyControl(s, a, name);
             // A box that is already checked gets no click, since a click would clear it. The
             // state is read again afterwards because a click that went through does not prove
             // that the box changed.
             if (vnui::GetControlState(h).checked == BST_UNCHECKED)
                 Act(s, vnui::UserClick(h), h, name, "check");
             if (vnui::GetControlState(h).checked != BST_CHECKED)
                 throw ScriptError("control " + name + " did not become checked");
         }},
        {"uncheck",
         [](Session& s, Args& a) {
             std::string name;
             HWND h = OnlyControl(s, a, name);
             // A three-state box goes from checked to indeterminate to unchecked, so one click may
             // not be enough. The loop stops at the first unchecked reading and gives up after
             // three clicks.
             for (int i = 0; i < 3 && vnui::GetControlState(h).checked != BST_UNCHECKED; ++i)
                 Act(s, vnui::UserClick(h), h, name, "uncheck");
             if (vnui::GetControlState(h).checked != BST_UNCHECKED)
                 throw ScriptError("control " + name + " did not become unchecked");
         }},
        {"select",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             std::string which = U8(a.Text("item index, text or none"));
             // The item is resolved before the selection is attempted, so an unknown item is
             // reported as such and not as a control that refused the action.
             Act(s, vnui::UserSelect(h, SelectIndex(h, which)), h, name, "select");
         }},
        {"column",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             int column = static_cast<int>(a.Integer("column"));
             a.End();
             Act(s, vnui::UserColumnClick(h, column), h, name, "click the column header");
         }},
        {"tab",
         [](Session& s, Args& a) {
             int index = static_cast<int>(a.Integer("tab index"));
             HWND tab = TabControl(a);
             // The name "tab" serves the error text only; as it is no number, no page hint is
             // added to it.
             Act(s, vnui::UserSwitchTab(tab, index), tab, "tab", "switch tab");
         }},
        {"focus", [](Session& s, Args& a) { ControlAction(s, a, vnui::UserFocus, "focus"); }},
        {"key",
         [](Session& s, Args& a) {
             KeyPress press = KeyCode(a.Word("key name"));
             HWND target = nullptr;
             // Stands in for a control id in error messages when the instruction names none.
             std::string name = "focus";
             if (!a.AtEnd()) {
                 name = a.Word("control id");
                 target = ResolveControl(s, name);
             } else {
                 // Where the focus is, when that is inside the innermost dialog; else the dialog.
                 HWND dialog = InnermostDialog();
                 if (!dialog)
                     throw ScriptError("no dialog is open");
                 target = dialog;
                 CWnd* focus = vnui::FocusWindow() ? CWnd::FromHandle(vnui::FocusWindow()) : nullptr;
                 // Climbs from the focused window to its parents. Meeting the innermost dialog
                 // proves the focus lies in it, or is the dialog itself; a focus in some other
                 // window leaves the dialog as the target.
                 for (CWnd* p = focus; p; p = p->GetParent())
                     if (p->GetSafeHwnd() == dialog) {
                         target = focus->GetSafeHwnd();
                         break;
                     }
             }
             a.End();
             Act(s, vnui::UserKey(target, press.vk, press.modifiers), target, name, "press the key");
         }},
        {"answer",
         [](Session&, Args& a) {
             std::string kind = Lower(a.Word("msgbox, task or password"));
             // Branches off before the button word is read, because the password form takes the
             // remaining arguments itself.
             if (kind == "password")
                 return AnswerPasswordInstruction(a);
             std::string answer = a.Word("button");
             a.End();
             if (kind == "msgbox")
                 vnui::AnswerNextMessageBox(AnswerCode(answer));
             else if (kind == "task")
                 vnhost::AnswerNextTaskDialog(AnswerCode(answer));
             else
                 throw ScriptError("answer takes msgbox or task, not \"" + kind + "\"");
         }},
        {"shot",
         [](Session&, Args& a) {
             std::string path = a.Word("file");
             a.End();
             HWND d = InnermostDialog();
             // The result is not tested here: a folder that could not be made shows up as a failed
             // save below.
             QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
             // A message box or the host's password dialog is no dialog of the class library.
             if (!d) {
                 if (!vnui::SaveActiveWindowScreenshot(U16(path)))
                     throw ScriptError("no dialog is open");
                 return;
             }
             if (!vnui::SaveScreenshot(d, U16(path)))
                 throw ScriptError("cannot write " + path);
         }},
    };
    return table;
}

}  // namespace vnapp
