/*
 * Owns the parallel arrays that one store call returns and frees them item by item or all
 * together. Released slots are set to null, so early release and the final Reset can overlap.
 */
#include "DigitalIdEnumeration.h"

CDigitalIdEnumeration::~CDigitalIdEnumeration()
{
    Reset();
}

void CDigitalIdEnumeration::Reset()
{
    // Items go before the arrays, because ReleaseItem reads its pointers out of them.
    for (int32_t k = 0; k < m_count; ++k)
        ReleaseItem(k);
    if (m_count > 0) {
        CoTaskMemFree(m_subjects);
        CoTaskMemFree(m_issuers);
        CoTaskMemFree(m_serialNumbers);
        CoTaskMemFree(m_dates);
    }
    m_count = 0;
    m_subjects = m_issuers = m_serialNumbers = nullptr;
    m_dates = nullptr;
}

bool CDigitalIdEnumeration::Enumerate(IDigitalIdStore* store)
{
    int32_t count = 0;
    // The call overwrites the array pointers, so an earlier result must be Reset first;
    // CDigitalIdListing ensures this by not repeating a successful enumeration before Close.
    if (FAILED(store->EnumDigitalIds(&count, &m_subjects, &m_issuers, &m_serialNumbers, &m_dates))) {
        m_count = 0;
        return false;
    }
    m_count = count > 0 ? count : 0;
    return true;
}

void CDigitalIdEnumeration::ReleaseItem(int32_t k)
{
    // Each part is let go once; the destructor takes whatever is left.
    if (m_subjects) {
        SysFreeString(m_subjects[k]);
        m_subjects[k] = nullptr;
    }
    if (m_issuers) {
        SysFreeString(m_issuers[k]);
        m_issuers[k] = nullptr;
    }
    if (m_serialNumbers) {
        SysFreeString(m_serialNumbers[k]);
        m_serialNumbers[k] = nullptr;
    }
    if (m_dates && m_dates[k]) {
        m_dates[k]->Release();
        m_dates[k] = nullptr;
    }
}
