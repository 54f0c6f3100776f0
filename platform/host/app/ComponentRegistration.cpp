/*
 * Registers one library per component class by loading it and calling its DllRegisterServer. Write
 * access to the machine's hive is probed first; then the classes are handled one after the other,
 * and a failure in one is counted without stopping the rest. The exit code sums up the whole run,
 * while the printed lines tell which class failed.
 */
#include "ComponentRegistration.h"

#include <unistd.h>

#include <cstdio>

#include <vnwin32/windows.h>

#include "ScriptText.h"

namespace vnapp {

namespace {

struct ComponentClass {
    const char* what;
    const char* libraries[2];  // preferred first
};

// A new component library is one more name here.
const ComponentClass kClasses[] = {
    {"digital-ID store", {"VnNssDigitalIdStore.dll", "VnDigitalIdStore.dll"}},
    {"provider catalogue", {"VnCryptoProviderCatalog.dll", "VnProviderCatalog.dll"}},
};

}  // namespace

int RegisterMachineComponents(const std::string& binDir)
{
    // A user who may not write the machine's hive is told so up front, not once per class.
    HKEY machine = nullptr;
    // An empty subkey name opens HKEY_LOCAL_MACHINE itself, so asking for full access tests the
    // rights without creating a key. Errors other than a denied access do not stop the run.
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &machine,
                        nullptr);
    if (machine)
        RegCloseKey(machine);
    if (status == ERROR_ACCESS_DENIED) {
        std::fputs("vnhost: registering the components for the machine needs root: access to the machine's "
                   "registry is denied\n",
                   stderr);
        return kRegistrationDenied;
    }
    int failures = 0;
    for (const ComponentClass& c : kClasses) {
        std::string path;
        // The first readable name wins, since path is no longer empty after it. With just the
        // second library in binDir, that one is taken.
        for (const char* name : c.libraries)
            if (path.empty() && access((binDir + "/" + name).c_str(), R_OK) == 0)
                path = binDir + "/" + name;
        if (path.empty()) {
            std::fprintf(stderr, "vnhost: no %s library in %s\n", c.what, binDir.c_str());
            ++failures;
            continue;
        }
        const std::u16string wpath = U16(path);
        HMODULE h = LoadLibraryW(wpath.c_str());
        auto reg =
            h ? reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(GetProcAddress(h, "DllRegisterServer")))
              : nullptr;
        // A library that does not load and one without the entry point both end as E_FAIL and
        // share the message below.
        const HRESULT hr = reg ? reg() : E_FAIL;
        // Released only after the call, because reg points into the library's code.
        if (h)
            FreeLibrary(h);
        if (hr < 0) {
            std::fprintf(stderr, "vnhost: the %s %s could not be registered\n", c.what, path.c_str());
            ++failures;
            continue;
        }
        std::printf("Registered the %s %s.\n", c.what, path.c_str());
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

}  // namespace vnapp
