// Control of the host stand-in's state, for the host program's scripts and for tests.
#include <cstdio>

#include "HostState.h"

using vnhost::detail::state;

namespace vnhost {

namespace {

// Keys are folded to upper case, so "cprofile" and "CPROFILE" are one variable. An existing entry
// is replaced whole, type included, and a missing one is created; vnedSetVar, in contrast, refuses
// unknown names.
void SetVar(const std::u16string& name, detail::SysVar v)
{
    state().sysVars[detail::Upper(name)] = std::move(v);
}

// Both separators count: "mods/a\b.dll" gives "b.dll". A path without a separator is returned as
// it is.
std::u16string FileNameOf(const std::u16string& path)
{
    auto slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The result has no trailing separator. A bare file name gives an empty string, which LoadModule
// takes to mean that there is no folder to add to the search.
std::u16string FolderOf(const std::u16string& path)
{
    auto slash = path.find_last_of(u"/\\");
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// Appends to out. A null pointer becomes the bare word null, so an absent text stays distinct from
// an empty one, which becomes "".
void JsonString(std::string& out, const WCHAR* text)
{
    if (!text) {
        out += "null";
        return;
    }
    out += '"';
    // The loop sees UTF-8 bytes. They must be unsigned: as negative chars, bytes from 0x80 up
    // would pass the test for control characters below and be escaped one by one instead of copied
    // through.
    for (unsigned char c : detail::ToUtf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

void ResetHost()
{
    // Modules go first, because their unload handlers may still use the command stack, the
    // services and the state that the following lines replace.
    UnloadAllModules();
    detail::FreeTaskDialogLibrary();
    detail::CloseHelpWindow();
    detail::ResetHostObjects();
    auto& s = state();
    s.databasePresent = true;
    s.record.reset();
    s.setSecurityParamsCount = 0;
    s.sysVars.clear();
    SetSysVarText(u"CPROFILE", u"Default");
    SetSysVarInt16(u"FIELDEVAL", 3);
    s.productKind = 0;
    s.internalServicesPresent = false;
    s.function95Present = false;
    s.internalSettings.clear();
    s.userProductKey = u"Software\\VnHost\\R1";
    s.machineProductKey = u"Software\\VnHost\\R1";
    s.uiLanguage = u"en-US";
    // The folder is worked out anew at each reset, so a change of VN_BIN_DIR takes effect here,
    // and a path from SetTaskDialogFile lasts only until the next reset.
    s.taskDialogFile = detail::HostFolder() + u"/TaskDialogs.json";
    s.taskDialogLibraryAvailable = true;
    s.serviceRegistrations.clear();
    // Comes last so that calls recorded while the modules were unloading are dropped too.
    ClearRecords();
}

void SetWorkingDatabasePresent(bool present)
{
    state().databasePresent = present;
}

// Writes the record directly and leaves setSecurityParamsCount alone, so that the count reflects
// only calls made through the database object.
void SetDrawingRecord(const SecurityParams* record)
{
    auto& s = state();
    if (!record) {
        s.record.reset();
        return;
    }
    // An existing record is assigned over, not replaced, so that StoredRecord::assign gets to wipe
    // the previous password.
    if (!s.record)
        s.record.emplace();
    s.record->assign(*record);
}

// The pointer leads into the stored record. It ends with the record (a null SetDrawingRecord, or
// ResetHost), and a later assignment changes what it shows, text pointers included.
const SecurityParams* DrawingRecord()
{
    return state().record ? &state().record->rec : nullptr;
}

int SetSecurityParamsCount()
{
    return state().setSecurityParamsCount;
}

std::string DrawingRecordJson()
{
    const SecurityParams* r = DrawingRecord();
    if (!r)
        return "{\"record\": null}";
    std::string out = "{\"record\": {";
    out += "\"size\": " + std::to_string(r->size);
    out += ", \"flags\": " + std::to_string(r->flags);
    // Only presence and length leave this function. A password that is set but empty gives "set":
    // true with length 0; the length counts UTF-16 units, not characters.
    const std::u16string* password = state().record->password ? &*state().record->password : nullptr;
    out += ", \"password\": {\"set\": ";
    out += password ? "true" : "false";
    out += ", \"length\": " + std::to_string(password ? password->size() : 0) + "}";
    out += ", \"providerType\": " + std::to_string(r->providerType);
    out += ", \"providerName\": ";
    JsonString(out, r->providerName);
    out += ", \"algorithmId\": " + std::to_string(r->algorithmId);
    out += ", \"keyLength\": " + std::to_string(r->keyLength);
    out += ", \"certSubject\": ";
    JsonString(out, r->certSubject);
    out += ", \"certIssuer\": ";
    JsonString(out, r->certIssuer);
    out += ", \"certSerialNumber\": ";
    JsonString(out, r->certSerialNumber);
    out += ", \"comment\": ";
    JsonString(out, r->comment);
    out += ", \"timeServer\": ";
    JsonString(out, r->timeServer);
    out += "}}";
    return out;
}

// The comparison is exact, case included. An empty argument matches only a record whose password
// is set and empty, not one without a password.
bool DrawingPasswordEquals(const std::u16string& password)
{
    auto& s = state();
    return s.record && s.record->password && *s.record->password == password;
}

void SetSysVarText(const std::u16string& name, const std::u16string& value)
{
    detail::SysVar v;
    v.type = RTSTR;
    v.text = value;
    SetVar(name, std::move(v));
}
// Both integer setters share the integer field; the type code decides how vnedGetVar hands the
// value back.
void SetSysVarInt16(const std::u16string& name, int16_t value)
{
    detail::SysVar v;
    v.type = RTSHORT;
    v.integer = value;
    SetVar(name, std::move(v));
}
void SetSysVarInt32(const std::u16string& name, int32_t value)
{
    detail::SysVar v;
    v.type = RTLONG;
    v.integer = value;
    SetVar(name, std::move(v));
}
void SetSysVarReal(const std::u16string& name, double value)
{
    detail::SysVar v;
    v.type = RTREAL;
    v.real = value;
    SetVar(name, std::move(v));
}
void RemoveSysVar(const std::u16string& name)
{
    state().sysVars.erase(detail::Upper(name));
}

// The name is looked up regardless of case, and the type code selects which field of the variable
// is printed.
std::u16string SysVarDescription(const std::u16string& name)
{
    auto& vars = state().sysVars;
    auto it = vars.find(detail::Upper(name));
    if (it == vars.end())
        return {};
    const auto& v = it->second;
    std::u16string value;
    switch (v.type) {
    case RTSTR:
        value = v.text;
        break;
    case RTREAL:
    case RTANG: {
        char buf[64];
        // Fifteen significant digits hide binary rounding noise and drop trailing zeros: 0.1
        // prints as 0.1 and 2.0 as 2.
        std::snprintf(buf, sizeof buf, "%.15g", v.real);
        value = detail::FromUtf8(buf);
        break;
    }
    default:
        value = detail::FromUtf8(std::to_string(v.integer));
    }
    return detail::FromUtf8(std::to_string(v.type)) + u":" + value;
}

void SetProductKind(int kind)
{
    state().productKind = kind;
}
void SetInternalServicesPresent(bool present)
{
    state().internalServicesPresent = present;
}
void SetInternalFunction95Present(bool present)
{
    state().function95Present = present;
}
// No text removes the setting, and InternalSetting then answers null. An empty text keeps it and
// is answered as an empty string.
void SetInternalSetting(int number, const std::optional<std::u16string>& text)
{
    if (text)
        state().internalSettings[number] = *text;
    else
        state().internalSettings.erase(number);
}
void SetUserProductKey(const std::u16string& key)
{
    state().userProductKey = key;
}
void SetMachineProductKey(const std::u16string& key)
{
    state().machineProductKey = key;
}
void SetUiLanguage(const std::u16string& language)
{
    state().uiLanguage = language;
}

// This is the live list, not a copy: later calls append to it and ClearRecords empties it, so copy
// an entry that must outlast either.
const std::vector<HelpCall>& HelpCalls()
{
    return state().helpCalls;
}
const std::vector<FunHelpCall>& FunHelpCalls()
{
    return state().funHelpCalls;
}
const std::vector<TaskDialogRecord>& TaskDialogsShown()
{
    return state().taskDialogs;
}
void AnswerNextTaskDialog(int result)
{
    state().taskDialogAnswers.push_back(result);
}
void SetTaskDialogFile(const std::u16string& path)
{
    state().taskDialogFile = path;
}
void SetTaskDialogLibraryAvailable(bool available)
{
    state().taskDialogLibraryAvailable = available;
}
bool TaskDialogLibraryLoaded()
{
    return detail::TaskDialogLibraryIsLoaded();
}

// Answers still queued for task dialogs are dropped as well. The counts of setSecurityParams calls
// and service registrations stay; only ResetHost clears those.
void ClearRecords()
{
    auto& s = state();
    s.helpCalls.clear();
    s.funHelpCalls.clear();
    s.taskDialogs.clear();
    s.taskDialogAnswers.clear();
    s.dynamicLinkerCalls.clear();
}

// Callers must look at both loaded and status: a module whose entry point refuses the first
// message comes back with loaded true, a status other than VNRX_RET_OK and an error text, yet is
// no longer in memory on its account.
ModuleLoadResult LoadModule(const std::u16string& path)
{
    ModuleLoadResult result;
    // The module's bare-name loads (its resource module, at load and in its load call) must find
    // the files beside it; the folder leaves the search again when the load returns, so that no
    // later load takes a missing library from there.
    const std::u16string folder = FolderOf(path);
    // The destructor takes the folder out on every return path below. The cookie is null when
    // there was no folder or adding it failed, and then there is nothing to remove.
    struct SearchFolder {
        DLL_DIRECTORY_COOKIE cookie;
        ~SearchFolder()
        {
            if (cookie)
                RemoveDllDirectory(cookie);
        }
    } searchFolder{folder.empty() ? nullptr : AddDllDirectory(folder.c_str())};

    HMODULE handle = LoadLibraryW(path.c_str());
    if (!handle) {
        result.error = u"cannot load " + path;
        return result;
    }
    auto entry = detail::ProcAddress<VnRxEntryPointFn>(handle, "vnrxEntryPoint");
    if (!entry) {
        FreeLibrary(handle);
        result.error = u"no vnrxEntryPoint in " + path;
        return result;
    }
    result.loaded = true;
    auto& modules = state().modules;
    // The module is listed before its entry point runs, so a refusal has to take the entry out
    // again.
    modules.push_back({path, FileNameOf(path), handle, entry});
    // The application pointer that the host gives a module is its handle: stable and unique.
    result.status = entry(VNRX_INIT_APP_MSG, handle);
    // A module that refused to start gets no unload message; it is only unlisted and its library
    // reference given back.
    if (result.status != VNRX_RET_OK) {
        modules.pop_back();
        FreeLibrary(handle);
        result.error = u"the module's entry point failed";
    }
    return result;
}

// Matches the path as given to LoadModule or the bare file name, ignoring case, and unloads the
// first match in load order. A module loaded twice needs two calls.
bool UnloadModule(const std::u16string& nameOrPath)
{
    auto& modules = state().modules;
    for (auto it = modules.begin(); it != modules.end(); ++it) {
        if (!detail::EqualsNoCase(it->path, nameOrPath) && !detail::EqualsNoCase(it->name, nameOrPath))
            continue;
        detail::LoadedModule m = *it;
        // The entry is copied and erased before the module runs, so a handler that changes the
        // list cannot disturb this call. After this line nameOrPath must not be read:
        // UnloadAllModules passes a reference into the erased entry.
        modules.erase(it);
        // The library must still be loaded while it handles its unload message. The answer is
        // ignored, so a module cannot keep itself loaded.
        m.entry(VNRX_UNLOAD_APP_MSG, m.handle);
        FreeLibrary(m.handle);
        return true;
    }
    return false;
}

// Works from the back, so modules loaded later, which may rely on earlier ones, go first.
void UnloadAllModules()
{
    auto& modules = state().modules;
    while (!modules.empty())
        UnloadModule(modules.back().path);
}

bool CommandExists(const std::u16string& globalName)
{
    return detail::CommandByName(globalName).has_value();
}

std::optional<CommandInfo> FindCommand(const std::u16string& globalName)
{
    return detail::CommandByName(globalName);
}

// The function pointer is copied out before the call, so the command may add or remove commands
// while it runs. True means that it was found and ran, not that it succeeded.
bool RunCommand(const std::u16string& globalName)
{
    VnRxFunctionPtr function = nullptr;
    if (!detail::CommandFunction(globalName, function))
        return false;
    function();
    return true;
}

bool ServiceRegistered(const std::u16string& name)
{
    return vnrxServiceIsRegistered(name.c_str());
}

// Counts calls, not present services: registering one name twice gives 2 although the dictionary
// holds one object. The name is matched exactly, case included.
int ServiceRegistrationCount(const std::u16string& name)
{
    auto& regs = state().serviceRegistrations;
    auto it = regs.find(name);
    return it == regs.end() ? 0 : it->second;
}

std::vector<std::u16string> DynamicLinkerCalls()
{
    return state().dynamicLinkerCalls;
}

}  // namespace vnhost
