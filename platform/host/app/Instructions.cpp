// The script language. Each instruction reads its own arguments; see docs/vnhost.md.
#include <stdexcept>

#include <HostApi.h>
#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "Instructions.h"
#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

// The session's own instructions: output, checks, the drawing's commands, modules, records.
const InstructionTable& OwnInstructions()
{
    // Lookups lower the typed word before searching, so a key with a capital letter would never be
    // found. The lambdas capture nothing, which is what lets them convert to the plain function
    // pointers that InstructionTable holds.
    static const InstructionTable table = {
        {"echo", [](Session& s, Args& a) { s.Out(U8(a.Text("text", true))); }},
        {"print", [](Session& s, Args& a) { PrintInstruction(s, a); }},
        {"expect", [](Session& s, Args& a) { ExpectInstruction(s, a); }},
        {"digitalids",
         [](Session& s, Args& a) {
             // End throws on a leftover word, so calling it before the work means that a mistyped
             // line changes or prints nothing.
             a.End();
             PrintDigitalIds(s);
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
        {"load",
         [](Session& s, Args& a) {
             std::string path = a.Word("module path");
             a.End();
             vnhost::ModuleLoadResult r = vnhost::LoadModule(U16(path));
             // Stored before the throw below, so the status and error of a failed load stay in the
             // session after the instruction has failed.
             s.lastLoad = {true, r.loaded, r.status, r.error};
             if (!r.loaded)
                 throw ScriptError(U8(r.error));
         }},
        {"unload",
         [](Session&, Args& a) {
             std::string name = a.Word("module name");
             a.End();
             if (!vnhost::UnloadModule(U16(name)))
                 throw ScriptError("no module \"" + name + "\" is loaded");
         }},
        {"run",
         [](Session&, Args& a) {
             std::string name = a.Word("command name");
             a.End();
             if (!vnhost::RunCommand(U16(name)))
                 throw ScriptError("no command \"" + name + "\" is registered");
         }},
        {"prompt",
         [](Session& s, Args& a) {
             // The rest of the line becomes an argument list of its own. Once the command word is
             // read from it, RunPromptCommand receives it standing at that command's first
             // argument. An unknown word is answered with output, as at a prompt, and does not
             // throw.
             Args line(a.Raw());
             std::string word = line.Word("prompt command");
             if (IsPromptCommand(word) || vnhost::CommandExists(U16(word)))
                 RunPromptCommand(s, line, word);
             else
                 s.Out("Unknown command \"" + word + "\".");
         }},
        {"counts",
         [](Session& s, Args& a) {
             std::string op = Lower(a.Word("mark"));
             a.End();
             if (op != "mark")
                 throw ScriptError("counts takes mark, not \"" + op + "\"");
             // Cleared first so that a second mark replaces the earlier one. The position in the
             // vector is the counter's index, and the loop includes VN_COUNT_HOSTSTRING itself.
             s.countMark.clear();
             for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i)
                 s.countMark.push_back(VnAccountingGet(i));
         }},
        {"records",
         [](Session&, Args& a) {
             std::string op = Lower(a.Word("clear"));
             a.End();
             if (op != "clear")
                 throw ScriptError("records takes clear, not \"" + op + "\"");
             vnhost::ClearRecords();
             vnui::ClearMessageBoxes();
             VnShellClearRecords();
         }},
    };
    return table;
}

const InstructionTable& Instructions()
{
    // Built on the first call and kept for the rest of the run. The other two groups are merged
    // into a copy of this file's table; insert refuses a key that is already there, so a name used
    // by two groups raises logic_error and neither silently wins.
    static const InstructionTable all = [] {
        InstructionTable t = OwnInstructions();
        for (const InstructionTable* group : {&SetupInstructions(), &UserActions()})
            for (const auto& entry : *group)
                if (!t.insert(entry).second)
                    throw std::logic_error("instruction \"" + entry.first + "\" is defined twice");
        return t;
    }();
    return all;
}

}  // namespace

bool IsInstruction(const std::string& word)
{
    return Instructions().count(Lower(word)) > 0;
}

// Prompt commands also come through here for setvar and digitalids, so both ways in share one
// implementation. Whatever the instruction throws passes on to the caller.
void RunInstruction(Session& session, Args& args, const std::string& word)
{
    auto it = Instructions().find(Lower(word));
    if (it == Instructions().end())
        throw ScriptError("unknown instruction \"" + word + "\"");
    it->second(session, args);
}

}  // namespace vnapp
