// The script language. Each instruction reads its own arguments; see docs/vnhost.md.
#include <QDir>
#include <QFileInfo>

#include <functional>
#include <map>

#include <HostApi.h>
#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "Instructions.h"
#include "Registry.h"
#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

using Handler = std::function<void(Session&, Args&)>;

const std::map<std::string, Handler>& Handlers() {
    static const std::map<std::string, Handler> handlers = {
        {"echo", [](Session& s, Args& a) { s.Out(U8(a.Text("text", true))); }},
        {"print", [](Session& s, Args& a) { PrintInstruction(s, a); }},
        {"expect", [](Session& s, Args& a) { ExpectInstruction(s, a); }},
        {"reg", [](Session&, Args& a) { RegInstruction(a); }},
        {"component", ComponentInstruction},
        {"digitalids",
         [](Session& s, Args& a) {
             a.End();
             PrintDigitalIds(s);
         }},
        {"record", [](Session&, Args& a) { RecordInstruction(a); }},
        {"database",
         [](Session&, Args& a) {
             bool present = PresentAbsent(a, "database");
             a.End();
             vnhost::SetWorkingDatabasePresent(present);
         }},
        {"new",
         [](Session&, Args& a) {
             a.End();
             ResetDrawing();
         }},
        {"open", [](Session& s, Args& a) { RunDrawingCommand(s, a, "open", false); }},
        {"save", [](Session& s, Args& a) { RunDrawingCommand(s, a, "save", false); }},
        {"saveas", [](Session& s, Args& a) { RunDrawingCommand(s, a, "saveas", false); }},
        {"properties", [](Session& s, Args& a) { RunDrawingCommand(s, a, "properties", false); }},
        {"add", [](Session& s, Args& a) { RunDrawingCommand(s, a, "add", false); }},
        {"close", [](Session& s, Args& a) { RunDrawingCommand(s, a, "close", false); }},
        {"setvar", [](Session&, Args& a) { SetvarInstruction(a); }},
        {"product",
         [](Session&, Args& a) {
             std::string what = Lower(a.Word("kind, services, function95, userkey or machinekey"));
             if (what == "kind") vnhost::SetProductKind(static_cast<int>(a.Integer("product kind")));
             else if (what == "services") vnhost::SetInternalServicesPresent(PresentAbsent(a, "services"));
             else if (what == "function95") vnhost::SetInternalFunction95Present(PresentAbsent(a, "function95"));
             else if (what == "userkey") vnhost::SetUserProductKey(a.Text("key"));
             else if (what == "machinekey") vnhost::SetMachineProductKey(a.Text("key"));
             else throw ScriptError("unknown product setting \"" + what + "\"");
             a.End();
         }},
        {"setting",
         [](Session&, Args& a) {
             int number = static_cast<int>(a.Integer("setting number"));
             std::optional<std::u16string> text = a.TextOrNull("text or null");
             vnhost::SetInternalServicesPresent(true);
             vnhost::SetInternalFunction95Present(true);
             vnhost::SetInternalSetting(number, text);
         }},
        {"env",
         [](Session&, Args& a) {
             std::string op = Lower(a.Word("set or unset"));
             std::u16string name = U16(a.Word("variable name"));
             if (op == "set") {
                 std::u16string value = a.Text("value", true);
                 SetEnvironmentVariableW(name.c_str(), value.c_str());
             } else if (op == "unset") {
                 a.End();
                 SetEnvironmentVariableW(name.c_str(), nullptr);
             } else {
                 throw ScriptError("env takes set or unset, not \"" + op + "\"");
             }
         }},
        {"language", [](Session&, Args& a) { vnhost::SetUiLanguage(a.Text("language name")); }},
        {"shortdate",
         [](Session&, Args& a) {
             std::optional<std::u16string> picture = a.TextOrNull("date picture or null");
             if (picture)
                 WriteRegistry("HKCU\\Control Panel\\International", u"sShortDate", REG_SZ, RegSzBytes(*picture));
             else
                 DeleteRegistryValue("HKCU\\Control Panel\\International", u"sShortDate");
         }},
        {"codepage",
         [](Session&, Args& a) {
             std::optional<std::u16string> cp = a.TextOrNull("code page or null");
             const char key[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
             if (cp) WriteRegistry(key, u"ACP", REG_SZ, RegSzBytes(*cp));
             else DeleteRegistryValue(key, u"ACP");
         }},
        {"file", FileInstruction},
        {"tsa", TsaInstruction},
        {"taskdialogs",
         [](Session& s, Args& a) {
             std::string what = Lower(a.Word("present, absent, file or library"));
             if (what == "present") vnhost::SetTaskDialogFile(U16(s.BinDir() + "/TaskDialogs.json"));
             else if (what == "absent") vnhost::SetTaskDialogFile(U16(s.TempDir() + "/no-task-dialogs.json"));
             else if (what == "file") vnhost::SetTaskDialogFile(U16(a.Word("definitions file")));
             else if (what == "library") vnhost::SetTaskDialogLibraryAvailable(PresentAbsent(a, "library"));
             else throw ScriptError("unknown taskdialogs setting \"" + what + "\"");
             a.End();
         }},
        {"load",
         [](Session& s, Args& a) {
             std::string path = a.Word("module path");
             a.End();
             vnhost::ModuleLoadResult r = vnhost::LoadModule(U16(path));
             s.lastLoad = {true, r.loaded, r.status, r.error};
             if (!r.loaded) throw ScriptError(U8(r.error));
         }},
        {"unload",
         [](Session&, Args& a) {
             std::string name = a.Word("module name");
             a.End();
             if (!vnhost::UnloadModule(U16(name))) throw ScriptError("no module \"" + name + "\" is loaded");
         }},
        {"run",
         [](Session&, Args& a) {
             std::string name = a.Word("command name");
             a.End();
             if (!vnhost::RunCommand(U16(name))) throw ScriptError("no command \"" + name + "\" is registered");
         }},
        {"prompt",
         [](Session& s, Args& a) {
             Args line(a.Raw());
             std::string word = line.Word("prompt command");
             if (IsPromptCommand(word) || vnhost::CommandExists(U16(word))) RunPromptCommand(s, line, word);
             else s.Out("Unknown command \"" + word + "\".");
         }},
        {"dialog",
         [](Session&, Args& a) {
             std::string w = a.Word("template id or none");
             a.End();
             if (EqualsNoCase(w, "none")) {
                 WaitForDialog(0, true);
                 return;
             }
             auto id = ParseInteger(w);
             if (!id) throw ScriptError("dialog takes a template id or none, not \"" + w + "\"");
             WaitForDialog(static_cast<UINT>(*id), false);
         }},
        {"type",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             Act(vnui::UserType(h, a.Text("text")), h, name, "type");
         }},
        {"clear",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserClear(h), h, name, "clear");
         }},
        {"click",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserClick(h), h, name, "click");
         }},
        {"check",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             if (vnui::GetControlState(h).checked == BST_UNCHECKED) Act(vnui::UserClick(h), h, name, "check");
             if (vnui::GetControlState(h).checked != BST_CHECKED)
                 throw ScriptError("control " + name + " did not become checked");
         }},
        {"uncheck",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             for (int i = 0; i < 3 && vnui::GetControlState(h).checked != BST_UNCHECKED; ++i)
                 Act(vnui::UserClick(h), h, name, "uncheck");
             if (vnui::GetControlState(h).checked != BST_UNCHECKED)
                 throw ScriptError("control " + name + " did not become unchecked");
         }},
        {"select",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             std::string which = U8(a.Text("item index, text or none"));
             Act(vnui::UserSelect(h, SelectIndex(h, which)), h, name, "select");
         }},
        {"column",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             int column = static_cast<int>(a.Integer("column"));
             a.End();
             Act(vnui::UserColumnClick(h, column), h, name, "click the column header");
         }},
        {"tab",
         [](Session&, Args& a) {
             int index = static_cast<int>(a.Integer("tab index"));
             HWND tab = TabControl(a);
             Act(vnui::UserSwitchTab(tab, index), tab, "tab", "switch tab");
         }},
        {"focus",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserFocus(h), h, name, "focus");
         }},
        {"key",
         [](Session& s, Args& a) {
             KeyPress press = KeyCode(a.Word("key name"));
             HWND target = nullptr;
             std::string name = "focus";
             if (!a.AtEnd()) {
                 name = a.Word("control id");
                 target = ResolveControl(s, name);
             } else {
                 // Where the focus is, when that is inside the innermost dialog; else the dialog.
                 HWND dialog = InnermostDialog();
                 if (!dialog) throw ScriptError("no dialog is open");
                 target = dialog;
                 CWnd* focus = vnui::FocusWindow() ? CWnd::FromHandle(vnui::FocusWindow()) : nullptr;
                 for (CWnd* p = focus; p; p = p->GetParent())
                     if (p->GetSafeHwnd() == dialog) {
                         target = focus->GetSafeHwnd();
                         break;
                     }
             }
             a.End();
             Act(vnui::UserKey(target, press.vk, press.modifiers), target, name, "press the key");
         }},
        {"answer",
         [](Session&, Args& a) {
             std::string kind = Lower(a.Word("msgbox, task or password"));
             if (kind == "password") return AnswerPasswordInstruction(a);
             std::string answer = a.Word("button");
             a.End();
             if (kind == "msgbox") vnui::AnswerNextMessageBox(AnswerCode(answer));
             else if (kind == "task") vnhost::AnswerNextTaskDialog(AnswerCode(answer));
             else throw ScriptError("answer takes msgbox or task, not \"" + kind + "\"");
         }},
        {"shot",
         [](Session&, Args& a) {
             std::string path = a.Word("file");
             a.End();
             HWND d = InnermostDialog();
             if (!d) throw ScriptError("no dialog is open");
             QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
             if (!vnui::SaveScreenshot(d, U16(path))) throw ScriptError("cannot write " + path);
         }},
        {"counts",
         [](Session& s, Args& a) {
             std::string op = Lower(a.Word("mark"));
             a.End();
             if (op != "mark") throw ScriptError("counts takes mark, not \"" + op + "\"");
             s.countMark.clear();
             for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i) s.countMark.push_back(VnAccountingGet(i));
         }},
        {"records",
         [](Session&, Args& a) {
             std::string op = Lower(a.Word("clear"));
             a.End();
             if (op != "clear") throw ScriptError("records takes clear, not \"" + op + "\"");
             vnhost::ClearRecords();
             vnui::ClearMessageBoxes();
             VnShellClearRecords();
         }},
    };
    return handlers;
}

}  // namespace

bool IsInstruction(const std::string& word) { return Handlers().count(Lower(word)) > 0; }

void RunInstruction(Session& session, Args& args, const std::string& word) {
    auto it = Handlers().find(Lower(word));
    if (it == Handlers().end()) throw ScriptError("unknown instruction \"" + word + "\"");
    Session* outer = t_session;
    t_session = &session;
    try {
        it->second(session, args);
    } catch (...) {
        t_session = outer;
        throw;
    }
    t_session = outer;
}

}  // namespace vnapp
