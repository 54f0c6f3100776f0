// A component created for one use and released on every way out of that use.
#pragma once

#include <vnwin32/windows.h>

template <class T>
class CComponentRef {
public:
    CComponentRef() = default;
    ~CComponentRef() { Release(); }
    CComponentRef(const CComponentRef&) = delete;
    CComponentRef& operator=(const CComponentRef&) = delete;

    // An in-process instance of the class; false when it cannot be created.
    bool Create(const CLSID& clsid, const IID& iid)
    {
        Release();
        if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&m_p))))
            m_p = nullptr;
        return m_p != nullptr;
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    void Release()
    {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};
