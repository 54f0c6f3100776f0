// In-process COM activation. Servers that COM loads stay loaded (and uncounted: they are COM's,
// not the caller's) until CoFreeUnusedLibraries finds them idle.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <vnwin32/objbase.h>
#include <vnwin32/winbase.h>
#include <vnwin32/winreg.h>

#include "internal.h"

namespace {

// A loaded server DLL and its entry points. canUnloadNow may be null, since that export is
// optional; such a server stays loaded.
struct Server {
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow;
};

// Guards s_servers and s_registrations. It is not recursive, and it is released while the registry
// is read and while modules are loaded or freed.
std::mutex s_mutex;
std::map<std::u16string, Server> s_servers;  // by folded path
// Counted per thread, so each thread initializes COM for itself.
thread_local int t_initCount = 0;

// A class's registered server, as read at a registry change stamp; a path that names environment
// variables is expanded on every use.
struct Registration {
    uint64_t stamp = 0;
    bool registered = false;
    bool expands = false;
    // Holds the raw registry text until the first use has expanded it; an empty fold marks that
    // state.
    std::u16string path;  // expanded unless `expands`
    std::u16string fold;
};
std::map<std::u16string, Registration> s_registrations;  // by CLSID text

// The server's path and its folded form, from the registry only when it changed since last time.
bool serverPath(REFCLSID rclsid, std::u16string& path, std::u16string& fold)
{
    // Room for the 38 visible characters and the terminator that StringFromGUID2 writes.
    WCHAR guid[40];
    StringFromGUID2(rclsid, guid, 40);
    const std::u16string clsid(guid, 38);
    // Read before the registry value, so a change made in between leaves an old stamp in the cache
    // and the next call reads again.
    const uint64_t stamp = vnwin32::registryChangeStamp(HKEY_CLASSES_ROOT);
    Registration r;
    bool known = false;
    {
        std::lock_guard lock(s_mutex);
        auto it = s_registrations.find(clsid);
        if (it != s_registrations.end() && it->second.stamp == stamp) {
            // Copied out, so the rest of the function works without the lock while other threads
            // may replace the entry.
            r = it->second;
            known = true;
        }
    }
    if (!known) {
        const std::u16string keyPath = u"CLSID\\" + clsid + u"\\InprocServer32";
        auto text = vnwin32::registryReadText(HKEY_CLASSES_ROOT, keyPath.c_str(), nullptr);
        r.stamp = stamp;
        // A missing or empty value is cached as well, so repeated requests for an unregistered
        // class do not read the registry until it changes.
        r.registered = text && !text->empty();
        if (r.registered) {
            r.path = *text;
            r.expands = r.path.find(u'%') != std::u16string::npos;
        }
        std::lock_guard lock(s_mutex);
        s_registrations[clsid] = r;
    }
    if (!r.registered)
        return false;
    path = r.path;
    // Entered on the first use of a plain path, and on every use of a path with variables, whose
    // values may have changed.
    if (r.expands || r.fold.empty()) {
        WCHAR expanded[1024];
        const DWORD n = ExpandEnvironmentStringsW(path.c_str(), expanded, 1024);
        // A result that does not fit in the buffer is not used; the path then stays as registered.
        if (n > 0 && n <= 1024)
            path = expanded;
        // Converting to the host form and back and then folding case gives differently written
        // names of a file a common key, so that they find the same entry in s_servers.
        fold = vnwin32::foldCase(vnwin32::toPlatformPath(vnwin32::toPosixPath(path.c_str())));
        if (!r.expands) {
            std::lock_guard lock(s_mutex);
            auto it = s_registrations.find(clsid);
            // Another thread may have stored a newer registration while the lock was free; a path
            // worked out from the old one must not overwrite it.
            if (it != s_registrations.end() && it->second.stamp == stamp) {
                it->second.path = path;
                it->second.fold = fold;
            }
        }
    } else {
        fold = r.fold;
    }
    return true;
}

// Gets an interface on the class object: looks up the server's path, finds or loads the module,
// then calls its DllGetClassObject. CoGetClassObject and CoCreateInstance both go through here.
// *ppv is null on every failure found before the server is called.
HRESULT classFactory(REFCLSID rclsid, DWORD context, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Only in-process activation exists here, so a request for local or remote servers alone finds
    // no class.
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    std::u16string serverFile, fold;
    if (!serverPath(rclsid, serverFile, fold))
        return REGDB_E_CLASSNOTREG;
    const std::u16string* path = &serverFile;

    // A null module after the lookup means that the server is not loaded yet.
    Server server{};
    {
        std::lock_guard lock(s_mutex);
        auto it = s_servers.find(fold);
        if (it != s_servers.end())
            server = it->second;
    }
    if (!server.module) {
        // Loaded without holding s_mutex, so two threads may load the same server at once; the
        // emplace below decides which entry stays.
        HMODULE module = vnwin32::loadModule(path->c_str(), false);
        if (!module)
            return CO_E_DLLNOTFOUND;
        auto get =
            reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        if (!get) {
            vnwin32::freeModule(module, false);
            return CO_E_ERRORINDLL;
        }
        server = {
            module, get,
            reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")))};
        std::lock_guard lock(s_mutex);
        auto [it, inserted] = s_servers.emplace(fold, server);
        if (!inserted) {
            vnwin32::freeModule(module, false);  // another thread won; its load stays
            server = it->second;
        }
    }
    return server.getClassObject(rclsid, riid, ppv);
}

}  // namespace

extern "C" {

HRESULT WINAPI CoInitialize(LPVOID pvReserved)
{
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

// The first call on a thread returns S_OK and later ones S_FALSE. Both are successes and need a
// matching CoUninitialize. The concurrency model is ignored.
HRESULT WINAPI CoInitializeEx(LPVOID, DWORD)
{
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

// Extra calls are ignored, so the count cannot go below zero.
void WINAPI CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    return classFactory(rclsid, dwClsContext, riid, ppv);
}

// Gets the class factory, creates one object and drops the factory. The object holds its own
// reference, which passes to the caller through ppv.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter)
        return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = classFactory(rclsid, dwClsContext, IID_IClassFactory, reinterpret_cast<LPVOID*>(&factory));
    if (FAILED(hr))
        return hr;
    // Guards against a server that reports success but returns no factory.
    if (!factory)
        return E_NOINTERFACE;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}

// Takes idle servers out of the map under the lock and frees them after it. Unloading a module
// runs its detach code, which would deadlock if it called back into COM while s_mutex was held.
void WINAPI CoFreeUnusedLibraries()
{
    std::map<std::u16string, Server> idle;
    {
        std::lock_guard lock(s_mutex);
        for (auto it = s_servers.begin(); it != s_servers.end();) {
            if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
                idle.insert(*it);
                it = s_servers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [path, server] : idle)
        vnwin32::freeModule(server.module, false);
}

// Writes the braced, upper-case form: 38 characters and a terminator. The return value of 39
// includes the terminator; a smaller buffer gives 0 and is left untouched.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    if (!lpsz || cchMax < 39)
        return 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(rguid.Data1),
                  unsigned(rguid.Data2), unsigned(rguid.Data3), rguid.Data4[0], rguid.Data4[1], rguid.Data4[2],
                  rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    for (int i = 0; i < 39; ++i)
        lpsz[i] = WCHAR(static_cast<unsigned char>(buf[i]));
    return 39;
}

// Parses exactly the form that StringFromGUID2 writes, with hex digits in either case. *pclsid is
// cleared first and filled only after the whole string has been checked, so a bad string leaves a
// zero CLSID. Null text also gives a zero CLSID, but with S_OK.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (!pclsid)
        return E_INVALIDARG;
    *pclsid = CLSID{};
    if (!lpsz)
        return S_OK;
    if (vnwin32::wideLength(lpsz) != 38 || lpsz[0] != u'{' || lpsz[37] != u'}')
        return CO_E_CLASSSTRING;
    auto hex = [](WCHAR c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    // Positions of the hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    uint8_t bytes[16];
    int b = 0;
    for (int i = 1; i < 37;) {
        // The dashes stand at fixed positions. Between them the digits come in runs of even
        // length, so reading two at a time never crosses a dash.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (lpsz[i] != u'-')
                return CO_E_CLASSSTRING;
            ++i;
            continue;
        }
        const int hi = hex(lpsz[i]), lo = hex(lpsz[i + 1]);
        if (hi < 0 || lo < 0)
            return CO_E_CLASSSTRING;
        bytes[b++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    // The text puts the high digits first, so the numbers are assembled by shifting: 12 34 56 78
    // becomes 0x12345678 on any byte order. Data4 is a byte array and is copied in text order.
    pclsid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    pclsid->Data2 = WORD((bytes[4] << 8) | bytes[5]);
    pclsid->Data3 = WORD((bytes[6] << 8) | bytes[7]);
    std::memcpy(pclsid->Data4, bytes + 8, 8);
    return S_OK;
}

}  // extern "C"
