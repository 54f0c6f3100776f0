// In-process server plumbing shared by the two component libraries: the library's own instance
// handle, live-object and lock counts, registration, a static class factory and a refcounted
// object base. Each library compiles its own copy, so the counts are per library.
#pragma once

#include <atomic>

#include <vnwin32/windows.h>

namespace vncomp {

// Set by DllMain when the platform attaches the library.
HINSTANCE LibraryInstance();

// Every object handed to a caller counts as a component object (accounting) and keeps the
// library loaded (DllCanUnloadNow).
void ObjectCreated();
void ObjectDestroyed();
HRESULT CanUnloadNow();

// HKEY_LOCAL_MACHINE Software\Classes\CLSID\{clsid}\InprocServer32 = this library's path.
HRESULT RegisterServer(REFCLSID clsid);
HRESULT UnregisterServer(REFCLSID clsid);

template <class Interface, const IID* Iid>
class ComObject : public Interface {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *Iid)) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() { ObjectCreated(); }
    virtual ~ComObject() { ObjectDestroyed(); }

private:
    std::atomic<ULONG> m_refs{1};
};

// Hands the new object's interface riid to *ppv and drops the creation reference.
template <class Object>
HRESULT HandOut(Object* object, REFIID riid, void** ppv)
{
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Lives as long as the library; its references do not count, LockServer does.
class ClassFactory : public IClassFactory {
public:
    typedef HRESULT (*Creator)(REFIID riid, void** ppv);
    explicit ClassFactory(Creator create) : m_create(create) {}
    virtual ~ClassFactory() = default;

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override;
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHOD(LockServer)(BOOL lock) override;

private:
    Creator m_create;
};

HRESULT GetClassObject(REFCLSID requested, REFCLSID served, ClassFactory& factory, REFIID riid, LPVOID* ppv);

// The one class a library serves. Each library defines Served(); the library's four exports
// (DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer) are written once, here.
struct ServedClass {
    const CLSID& clsid;
    ClassFactory& factory;
};
const ServedClass& Served();

}  // namespace vncomp
