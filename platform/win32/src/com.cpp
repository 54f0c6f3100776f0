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

struct Server {
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow;
};

std::mutex s_mutex;
std::map<std::u16string, Server> s_servers;  // by folded path
thread_local int t_initCount = 0;

HRESULT classFactory(REFCLSID rclsid, DWORD context, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;
    WCHAR guid[40];
    StringFromGUID2(rclsid, guid, 40);
    const std::u16string keyPath = u"CLSID\\" + std::u16string(guid) + u"\\InprocServer32";
    auto path = vnwin32::registryReadText(HKEY_CLASSES_ROOT, keyPath.c_str(), nullptr);
    if (!path || path->empty())
        return REGDB_E_CLASSNOTREG;
    WCHAR expanded[1024];
    const DWORD n = ExpandEnvironmentStringsW(path->c_str(), expanded, 1024);
    if (n > 0 && n <= 1024)
        *path = expanded;
    const std::u16string fold = vnwin32::foldCase(vnwin32::toPlatformPath(vnwin32::toPosixPath(path->c_str())));

    Server server{};
    {
        std::lock_guard lock(s_mutex);
        auto it = s_servers.find(fold);
        if (it != s_servers.end())
            server = it->second;
    }
    if (!server.module) {
        HMODULE module = vnwin32::loadModule(path->c_str(), false);
        if (!module)
            return CO_E_DLLNOTFOUND;
        auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        if (!get) {
            vnwin32::freeModule(module, false);
            return CO_E_ERRORINDLL;
        }
        server = {module, get, reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")))};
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

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void WINAPI CoUninitialize()
{
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv)
{
    return classFactory(rclsid, dwClsContext, riid, ppv);
}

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
    if (!factory)
        return E_NOINTERFACE;
    hr = factory->CreateInstance(nullptr, riid, ppv);
    factory->Release();
    return hr;
}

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
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    // Positions of the hex digits in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    uint8_t bytes[16];
    int b = 0;
    for (int i = 1; i < 37;) {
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
    pclsid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    pclsid->Data2 = WORD((bytes[4] << 8) | bytes[5]);
    pclsid->Data3 = WORD((bytes[6] << 8) | bytes[7]);
    std::memcpy(pclsid->Data4, bytes + 8, 8);
    return S_OK;
}

}  // extern "C"
