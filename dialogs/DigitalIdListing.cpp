/*
 * Ties one store object to one enumeration and a remembered verdict per ID. Create or Attach comes
 * first, then Enumerate, then the queries; Close returns to the empty state and may be repeated.
 */
#include "DigitalIdListing.h"

bool CDigitalIdListing::Create()
{
    IDigitalIdStore* store = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore,
                                reinterpret_cast<void**>(&store))))
        store = nullptr;
    Attach(store);
    return m_store != nullptr;
}

void CDigitalIdListing::Attach(IDigitalIdStore* store)
{
    // Drops any earlier store and its IDs first. The new reference is taken over without AddRef,
    // and Close releases it.
    Close();
    m_store = store;
}

bool CDigitalIdListing::Enumerate()
{
    if (!m_store || m_enumerated)
        return m_enumerated;
    m_enumerated = m_ids.Enumerate(m_store);
    m_verdicts.assign(size_t(m_ids.Count()), kUnchecked);
    return m_enumerated;
}

bool CDigitalIdListing::IsUsable(int32_t k)
{
    // Before a successful enumeration there are no verdicts, so every index is refused here and
    // the store pointer is not touched.
    if (k < 0 || size_t(k) >= m_verdicts.size())
        return false;
    signed char& verdict = m_verdicts[size_t(k)];
    if (verdict == kUnchecked) {
        int32_t usable = 0;
        int32_t reserved = 0;
        const HRESULT hr =
            m_store->CheckDigitalId(m_ids.Subject(k), m_ids.Issuer(k), m_ids.SerialNumber(k), &usable, &reserved);
        verdict = SUCCEEDED(hr) && usable != 0 ? kUsable : kUnusable;
    }
    return verdict == kUsable;
}

bool CDigitalIdListing::AnyUsable()
{
    for (int32_t k = 0; k < m_ids.Count(); ++k) {
        // Stops with this ID's strings still held, so the page can list it and check the ones
        // after it.
        if (IsUsable(k))
            return true;
        m_ids.ReleaseItem(k);
    }
    return false;
}

void CDigitalIdListing::Close()
{
    m_verdicts.clear();
    m_enumerated = false;
    m_ids.Reset();
    if (m_store)
        m_store->Release();
    m_store = nullptr;
}
