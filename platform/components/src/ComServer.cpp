/*
 * Carries the COM entry points of a library for the one class its Served() names. DllMain records
 * the module handle, which registration later turns into the path it writes. DllGetClassObject
 * compares the requested class and hands out the static factory, whose CreateInstance runs the
 * library's creator function. Object and lock counts, fed by ObjectCreated, ObjectDestroyed and
 * LockServer, decide whether the library may be unloaded.
 */
#include "ComServer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <vnwin32/dllentry.h>

namespace vncomp {
namespace {

HINSTANCE s_instance = nullptr;
std::atomic<long> s_objects{0};
std::atomic<long> s_locks{0};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case as the platform writes class keys.
std::u16string GuidText(REFGUID g)
{
    // The text takes 38 characters and a terminator, 39 bytes in all.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    // Widening char by char is enough, as the text is pure ASCII.
    return std::u16string(text, text + std::strlen(text));
}

std::u16string ClsidKeyPath(REFCLSID clsid)
{
    return u"Software\\Classes\\CLSID\\" + GuidText(clsid);
}

}  // namespace

HINSTANCE LibraryInstance()
{
    return s_instance;
}

void ObjectCreated()
{
    ++s_objects;
    VnAccountingAdd(VN_COUNT_COMOBJECT, +1);
}

void ObjectDestroyed()
{
    --s_objects;
    VnAccountingAdd(VN_COUNT_COMOBJECT, -1);
}

HRESULT CanUnloadNow()
{
    return s_objects == 0 && s_locks == 0 ? S_OK : S_FALSE;
}

// The path is checked before the registry is touched, so a failed lookup writes nothing.
HRESULT RegisterServer(REFCLSID clsid)
{
    // Without the attach notification the path below would be the program's, not ours.
    if (!s_instance)
        return SELFREG_E_CLASS;
    OLECHAR path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(s_instance, path, MAX_PATH * 4);
    const std::u16string classKey = ClsidKeyPath(clsid);
    // A length equal to the buffer size means the path was cut off, and a cut path must not be
    // registered.
    if (length == 0 || length >= MAX_PATH * 4)
        return SELFREG_E_CLASS;

    HKEY key = nullptr;
    const std::u16string serverKey = classKey + u"\\InprocServer32";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, serverKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    // An array and not a pointer, so sizeof below gives the bytes with the terminator: 10 units of
    // 2 bytes, 20.
    static const OLECHAR apartment[] = u"Apartment";
    // REG_SZ sizes count the terminator, as the platform's own registrations do.
    LSTATUS status =
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (length + 1) * sizeof(OLECHAR));
    if (status == ERROR_SUCCESS)
        status = RegSetValueExW(key, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(apartment),
                                sizeof(apartment));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

// Removes the whole class key, InprocServer32 with it. A missing key counts as success, so
// unregistering twice does no harm.
HRESULT UnregisterServer(REFCLSID clsid)
{
    const std::u16string classKey = ClsidKeyPath(clsid);
    const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

// Takes no reference, unlike ComObject: the factory is not deleted through Release, and its AddRef
// and Release return constants.
HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Objects here cannot be part of an outer object, so aggregation is refused before anything is
    // created.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
}

// An unlock at zero is ignored; a count of -1 would make CanUnloadNow answer S_FALSE with nothing
// locked.
HRESULT ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        ++s_locks;
    else if (s_locks > 0)
        --s_locks;
    return S_OK;
}

HRESULT GetClassObject(REFCLSID requested, REFCLSID served, ClassFactory& factory, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(requested, served))
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}

}  // namespace vncomp

// Acts on process attach alone and accepts the other notifications without doing anything.
// RegisterServer depends on the handle stored here.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        vncomp::s_instance = instance;
    return TRUE;
}

VN_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return vncomp::GetClassObject(rclsid, vncomp::Served().clsid, vncomp::Served().factory, riid, ppv);
}
VN_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return vncomp::CanUnloadNow();
}
VN_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return vncomp::RegisterServer(vncomp::Served().clsid);
}
VN_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return vncomp::UnregisterServer(vncomp::Served().clsid);
}
