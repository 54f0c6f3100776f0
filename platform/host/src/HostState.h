// The host stand-in's state, shared by its implementation files.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <HostApi.h>
#include <vnhost/HostControl.h>
#include <vnwin32/utf.h>

namespace vnhost::detail {

struct SysVar {
    int16_t type = RTSHORT;
    double real = 0;
    int32_t integer = 0;  // RTSHORT and RTLONG
    std::u16string text;
};

// The drawing's record as the host keeps it: numbers in rec, texts in its own strings.
struct StoredRecord {
    SecurityParams rec{};
    std::optional<std::u16string> password, providerName, certSubject, certIssuer, certSerialNumber, comment,
        timeServer;
    StoredRecord() = default;
    StoredRecord(const StoredRecord&) = delete;
    StoredRecord& operator=(const StoredRecord&) = delete;
    ~StoredRecord() { wipePassword(); }
    void assign(const SecurityParams& from);
    void relink();        // points rec's strings at the stored texts
    void wipePassword();  // the drawing's password leaves no copy in freed memory
};

struct LoadedModule {
    std::u16string path;
    std::u16string name;  // the file name alone
    HMODULE handle = nullptr;
    VnRxEntryPointFn entry = nullptr;
};

struct State {
    bool databasePresent = true;
    std::optional<StoredRecord> record;
    int setSecurityParamsCount = 0;

    std::map<std::u16string, SysVar> sysVars;  // upper-case names

    int productKind = 0;
    bool internalServicesPresent = false;
    bool function95Present = false;
    std::map<int, std::u16string> internalSettings;
    std::u16string userProductKey;
    std::u16string machineProductKey;
    std::u16string uiLanguage;

    std::vector<HelpCall> helpCalls;
    std::vector<FunHelpCall> funHelpCalls;
    std::vector<TaskDialogRecord> taskDialogs;
    std::vector<int> taskDialogAnswers;
    std::u16string taskDialogFile;
    bool taskDialogLibraryAvailable = true;

    std::vector<std::u16string> dynamicLinkerCalls;
    std::map<std::u16string, int> serviceRegistrations;
    std::vector<LoadedModule> modules;
};

State& state();

std::u16string Upper(const std::u16string& s);
bool EqualsNoCase(const std::u16string& a, const std::u16string& b);
// The stand-in's one converter under the names the host uses.
inline std::u16string FromUtf8(const std::string& s)
{
    return vnwin32::toUtf16(s);
}
inline std::string ToUtf8(const std::u16string& s)
{
    return vnwin32::toUtf8(s);
}

// An exported function of a loaded library, as its own type (null when absent).
template <class Fn>
Fn ProcAddress(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The host installation's folder ($VN_BIN_DIR, else the folder of this library).
std::u16string HostFolder();

// Host objects kept in the system registry.
VnEdCommandStack* CommandStack();
VnRxDictionary* ServiceDictionary();
void ResetHostObjects();
bool CommandFunction(const std::u16string& globalName, VnRxFunctionPtr& function);
std::optional<CommandInfo> CommandByName(const std::u16string& globalName);

// The task-dialog library, loaded on first use; freed when the host resets.
void FreeTaskDialogLibrary();
bool TaskDialogLibraryIsLoaded();

// Windows of the host's own: the help window.
void ShowHelpWindow(const std::u16string& topic, const std::u16string& fileText);
void CloseHelpWindow();

}  // namespace vnhost::detail
