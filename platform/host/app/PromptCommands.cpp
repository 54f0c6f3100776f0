// The commands a person types at the host's prompt.
#include <vnhost/HostControl.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "Session.h"

namespace vnapp {

namespace {

// This list only decides what IsPromptCommand accepts. A new command needs an entry here and a
// branch in RunPromptCommand; without the branch it would be passed to vnhost::RunCommand.
const char* const kCommands[] = {"LOAD", "UNLOAD",     "SECURITYRECORD", "SETVAR", "GETVAR",
                                 "NEW",  "DIGITALIDS", "HELP",           "QUIT",   "OPEN",
                                 "SAVE", "SAVEAS",     "PROPERTIES",     "ADD",    "CLOSE"};

void ShowVariable(Session& session, const std::u16string& name)
{
    std::u16string d = vnhost::SysVarDescription(name);
    if (d.empty()) {
        session.Out(U8(name) + " is not set.");
        return;
    }
    // The description is split at its first colon, so the value may contain more of them:
    // "5005:a:b" gives type 5005 and value a:b, shown in quotes. Values of other types are shown
    // bare.
    size_t colon = d.find(u':');
    std::u16string type = d.substr(0, colon), value = d.substr(colon + 1);
    session.Out(U8(name) + " = " + (type == u"5005" ? Quote(value) : U8(value)));
}

}  // namespace

bool IsPromptCommand(const std::string& word)
{
    for (const char* c : kCommands)
        if (EqualsNoCase(word, c))
            return true;
    return false;
}

void RunPromptCommand(Session& session, Args& args, const std::string& word)
{
    // The branches compare lower-case names, while word keeps the typed spelling for RunCommand
    // and the messages.
    std::string cmd = Lower(word);
    if (cmd == "load") {
        std::string path = args.Word("module path");
        args.End();
        vnhost::ModuleLoadResult r = vnhost::LoadModule(U16(path));
        // Recorded as the load instruction does it, but a failure is printed here and does not
        // throw.
        session.lastLoad = {true, r.loaded, r.status, r.error};
        if (r.loaded)
            session.Out("Loaded " + path + ": entry point status " + std::to_string(r.status) + ".");
        else
            session.Out(U8(r.error) + ".");
    } else if (cmd == "unload") {
        std::string name = args.Word("module name");
        args.End();
        session.Out(vnhost::UnloadModule(U16(name)) ? "Unloaded " + name + "." : "No module " + name + " is loaded.");
    } else if (cmd == "securityrecord") {
        args.End();
        const SecurityParams* r = vnhost::DrawingRecord();
        if (!r) {
            session.Out("The drawing has no security record.");
            return;
        }
        session.Out(RecordJson(r));
        // Both a null pointer and an empty string count as no password.
        if ((r->flags & SECOPT_ENCRYPT_DATA) && (!r->password || !r->password[0]))
            session.Out("Encryption is requested but no password is set.");
    } else if (cmd == "setvar") {
        std::string name = args.Word("variable name");
        std::string value = U8(args.Text("value", true));
        // The value has already had its escapes decoded, so name and value are quoted again for
        // setvar's own parser. A value typed as a b travels as "a b" and stays one argument.
        Args setvar(Quote(U16(name)) + " " + Quote(U16(value)));
        RunInstruction(session, setvar, "setvar");
        // The variable is read back from the host, so the line shows what is now stored and not
        // what was typed.
        ShowVariable(session, U16(name));
    } else if (cmd == "getvar") {
        std::string name = args.Word("variable name");
        args.End();
        ShowVariable(session, U16(name));
    } else if (cmd == "new") {
        args.End();
        ResetDrawing();
        session.Out("New drawing.");
    } else if (IsDrawingCommand(cmd)) {
        // The last argument is true here and false when the same commands run as script
        // instructions.
        RunDrawingCommand(session, args, cmd, true);
    } else if (cmd == "digitalids") {
        // No End call here, because the digitalids instruction checks for leftover words itself.
        RunInstruction(session, args, "digitalids");
    } else if (cmd == "help") {
        session.Out(
            "Commands: LOAD <module>, UNLOAD <name>, SECURITYRECORD, SETVAR <name> <value>, GETVAR <name>, "
            "NEW, OPEN <file>, SAVE [<file>], SAVEAS <file>, PROPERTIES <name> <value>, ADD <text>, CLOSE, "
            "DIGITALIDS (the store's IDs, whether each is usable and why), HELP, QUIT, and the commands "
            "that loaded modules register (such as SECURITYOPTIONS).");
        session.Out("Script instructions (click, type, print, expect, ...) work here too; see docs/vnhost.md.");
    } else if (cmd == "quit") {
        session.RequestQuit();
    } else {
        // Whatever is left is tried as a command registered by a module. Such commands take no
        // arguments, so extra words throw before anything runs.
        args.End();
        if (!vnhost::RunCommand(U16(word)))
            session.Out("Unknown command \"" + word + "\".");
    }
}

}  // namespace vnapp
