// Which component libraries serve the two classes, and where the simulated ones find their data.
#include "Setup.h"

#include <vnwin32/windows.h>

#include <SecurityComponents.h>

#include "Registry.h"
#include "ScriptText.h"

namespace vnapp {

namespace {

Implementation s_chosen = Implementation::Simulated;

const char* LibraryFile(Implementation impl, Component which)
{
    if (impl == Implementation::Real)
        return which == Component::Store ? "VnNssDigitalIdStore.dll" : "VnCryptoProviderCatalog.dll";
    return which == Component::Store ? "VnDigitalIdStore.dll" : "VnProviderCatalog.dll";
}

// vnhost's registrations are the user's (HKCU Software\Classes, which activation reads first), so
// that they need no right to the machine hive; registering for the machine is the package's job.
// They are written here rather than by a library's own DllRegisterServer: a library that is not
// built (yet) still gets its registration, and its activation then fails cleanly.
bool RegisterUser(const std::string& binDir, Implementation impl, Component which, std::string& error)
{
    std::string path = binDir + "/" + LibraryFile(impl, which);
    for (char& c : path)
        if (c == '/')
            c = '\\';  // as the platform's module file names are written
    const std::string key = ClsidKey(which, "HKCU") + "\\InprocServer32";
    if (!WriteRegistry(key, u"", REG_SZ, RegSzBytes(U16(path))) ||
        !WriteRegistry(key, u"ThreadingModel", REG_SZ, RegSzBytes(u"Apartment"))) {
        error = "cannot register " + path;
        return false;
    }
    return true;
}

}  // namespace

std::string ClsidKey(Component which, const char* hive)
{
    WCHAR buf[64];
    StringFromGUID2(which == Component::Store ? CLSID_DigitalIdStore : CLSID_ProviderCatalog, buf, 64);
    return std::string(hive) + "\\Software\\Classes\\CLSID\\" + U8(buf);
}

Implementation ChosenImplementation()
{
    return s_chosen;
}

bool UseComponents(const std::string& binDir, Implementation which, std::string& error)
{
    s_chosen = which;
    bool ok = true;
    for (Component c : {Component::Store, Component::Catalog}) {
        std::string failure;
        if (!RegisterComponent(binDir, c, failure)) {
            error += (ok ? "" : "; ") + failure;
            ok = false;
        }
    }
    return ok;
}

bool RegisterComponent(const std::string& binDir, Component which, std::string& error)
{
    return RegisterUser(binDir, s_chosen, which, error);
}

// The machine's registration goes too where this user may remove it (a script's own registry).
void UnregisterComponent(Component which)
{
    DeleteRegistryKey(ClsidKey(which));
    DeleteRegistryKey(ClsidKey(which, "HKCU"));
}

void SetComponentDataFile(const std::string& path)
{
    WriteRegistry(kComponentKey, u"DataFile", REG_SZ, RegSzBytes(U16(path)));
}

// The user's own DataFile, or else the machine's, is kept; vnhost's demo entry is written afresh,
// so that it names this program's demo data even after the program moved.
void EnsureComponentData(const std::string& binDir)
{
    const std::string demoName = "/VnSecurityDemo.json\"";
    const std::string user = RegistryValueText(kComponentKey, "DataFile");
    const bool userDemo =
        user.size() > demoName.size() && user.compare(user.size() - demoName.size(), demoName.size(), demoName) == 0;
    if (user != "absent" && !userDemo)
        return;
    if (user == "absent" && RegistryValueText("HKLM\\Software\\VnHost\\Components", "DataFile") != "absent")
        return;
    SetComponentDataFile(binDir + "/VnSecurityDemo.json");
}

}  // namespace vnapp
