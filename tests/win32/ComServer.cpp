// An in-process server of one class whose objects answer IUnknown and ITestValue.
#include <atomic>

#include <vnwin32/accounting.h>
#include <vnwin32/objbase.h>

#include "ComServer.h"

namespace {

// Live objects and references to the factory. DllCanUnloadNow agrees to an unload only when both
// are zero, so every increment needs its decrement.
std::atomic<long> s_objects{0};
std::atomic<long> s_locks{0};

class TestObject final : public ITestValue {
public:
    TestObject()
    {
        // Counted twice: here to keep the library loaded, and in the shared accounting so that a
        // test can see a leaked object.
        ++s_objects;
        VnAccountingAdd(VN_COUNT_COMOBJECT, 1);
    }
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITestValue) {
            *ppv = static_cast<ITestValue*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        // The count is kept in a local because m_refs is gone after the delete.
        const ULONG r = --m_refs;
        if (r == 0) {
            --s_objects;
            VnAccountingAdd(VN_COUNT_COMOBJECT, -1);
            delete this;
        }
        return r;
    }
    STDMETHOD(GetValue)(LONG* value) override
    {
        *value = 42;
        return S_OK;
    }

private:
    // Starts at 1, the creator's own reference.
    std::atomic<ULONG> m_refs{1};
};

// A static object that is never deleted, so its references only count as locks and the 2 and 1
// returned are fixed values.
class Factory : public IClassFactory {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override
    {
        ++s_locks;
        return 2;
    }
    STDMETHOD_(ULONG, Release)() override
    {
        --s_locks;
        return 1;
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto* object = new TestObject;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful query the caller's remains (1, 2, 1);
        // after a failed one the count reaches 0 and the object is deleted.
        object->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL lock) override
    {
        s_locks += lock ? 1 : -1;
        return S_OK;
    }
};

Factory s_factory;

}  // namespace

VN_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (rclsid != CLSID_TestValue) {
        *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return s_factory.QueryInterface(riid, ppv);
}

VN_EXPORT HRESULT DllCanUnloadNow() { return (s_objects == 0 && s_locks == 0) ? S_OK : S_FALSE; }
