// Control of the host stand-in's state: what a vnhost script or a test sets up and inspects. Not part
// of what the module sees (that is host/HostApi.h and host/HostUi.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <HostApi.h>

namespace vnhost {

// A fresh host: a working database with a drawing that has no security record, system variables
// CPROFILE "Default" and FIELDEVAL 3, product kind 0 without internal services, user product key
// "Software\VnHost\R1", machine product key "Software\VnHost\R1", UI language "en-US",
// records cleared. Registry and component data are not touched.
VNHOST_API void ResetHost();

// Drawing and its record
VNHOST_API void SetWorkingDatabasePresent(bool present);
VNHOST_API void SetDrawingRecord(const SecurityParams* record);  // copied; null: no record
VNHOST_API const SecurityParams* DrawingRecord();                // the host's own copy, or null
VNHOST_API int SetSecurityParamsCount();                         // calls since ResetHost
// The record as JSON; the password is never shown: "password": {"set": true, "length": 6}.
VNHOST_API std::string DrawingRecordJson();
// Whether the drawing's record holds exactly this password (false when it has none).
VNHOST_API bool DrawingPasswordEquals(const std::u16string& password);

// System variables
VNHOST_API void SetSysVarText(const std::u16string& name, const std::u16string& value);
VNHOST_API void SetSysVarInt16(const std::u16string& name, int16_t value);
VNHOST_API void SetSysVarInt32(const std::u16string& name, int32_t value);
VNHOST_API void SetSysVarReal(const std::u16string& name, double value);
VNHOST_API void RemoveSysVar(const std::u16string& name);
// "type:value" (e.g. "5003:0", "5005:Review"), or empty when unset.
VNHOST_API std::u16string SysVarDescription(const std::u16string& name);

// Application services
VNHOST_API void SetProductKind(int kind);
VNHOST_API void SetInternalServicesPresent(bool present);
VNHOST_API void SetInternalFunction95Present(bool present);
VNHOST_API void SetInternalSetting(int number, const std::optional<std::u16string>& text);
VNHOST_API void SetUserProductKey(const std::u16string& key);
VNHOST_API void SetMachineProductKey(const std::u16string& key);
VNHOST_API void SetUiLanguage(const std::u16string& language);

// Records of what the module asked for
struct HelpCall {
    bool fileIsNull = true;
    std::u16string file;
    std::u16string topic;
    int command = 0;
};
VNHOST_API const std::vector<HelpCall>& HelpCalls();
// vnedSetFunHelp calls
struct FunHelpCall {
    std::u16string command;
    bool fileIsNull = true;
    std::u16string file;
    std::u16string topic;
    int number = 0;
};
VNHOST_API const std::vector<FunHelpCall>& FunHelpCalls();
struct TaskDialogRecord {
    std::u16string definition;
    int result = 0;
};
VNHOST_API const std::vector<TaskDialogRecord>& TaskDialogsShown();
// Next task dialog gets this result without showing (unattended); otherwise its first button.
VNHOST_API void AnswerNextTaskDialog(int result);
// Where the task-dialog definitions are read from; a missing file means no definitions.
VNHOST_API void SetTaskDialogFile(const std::u16string& path);
// Whether the task-dialog library can be loaded (it is looked for when the first notice is due).
VNHOST_API void SetTaskDialogLibraryAvailable(bool available);
VNHOST_API bool TaskDialogLibraryLoaded();
VNHOST_API void ClearRecords();

// Modules and commands
struct ModuleLoadResult {
    bool loaded = false;  // the library could be loaded and has an entry point
    uint32_t status = 0;  // what vnrxEntryPoint answered to message 1
    std::u16string error;
};
VNHOST_API ModuleLoadResult LoadModule(const std::u16string& path);
VNHOST_API bool UnloadModule(const std::u16string& nameOrPath);  // message 2, then FreeLibrary
VNHOST_API void UnloadAllModules();
VNHOST_API bool CommandExists(const std::u16string& globalName);
struct CommandInfo {
    std::u16string group;
    std::u16string globalName;
    std::u16string localName;
    int32_t flags = 0;
    int fcode = 0;
};
// The command registered under that global name (ignoring case), if any.
VNHOST_API std::optional<CommandInfo> FindCommand(const std::u16string& globalName);
VNHOST_API bool RunCommand(const std::u16string& globalName);  // false when unknown
VNHOST_API bool ServiceRegistered(const std::u16string& name);
VNHOST_API int ServiceRegistrationCount(const std::u16string& name);  // vnrxRegisterService calls
VNHOST_API std::vector<std::u16string> DynamicLinkerCalls();          // "registerApplication", ...

}  // namespace vnhost
