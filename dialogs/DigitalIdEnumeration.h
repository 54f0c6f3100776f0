// What one EnumDigitalIds call handed over. The caller owns all of it: every string is freed, every
// date object released and the four arrays freed (when the count is above 0).
#pragma once

#include <cstdint>

#include <SecurityComponents.h>

class CDigitalIdEnumeration {
public:
    CDigitalIdEnumeration() = default;
    ~CDigitalIdEnumeration();
    CDigitalIdEnumeration(const CDigitalIdEnumeration&) = delete;
    CDigitalIdEnumeration& operator=(const CDigitalIdEnumeration&) = delete;

    // False when the store's call failed; the count is then 0.
    bool Enumerate(IDigitalIdStore* store);
    int32_t Count() const { return m_count; }
    // The k-th ID's parts; null where the store handed over none.
    BSTR Subject(int32_t k) const { return m_subjects ? m_subjects[k] : nullptr; }
    BSTR Issuer(int32_t k) const { return m_issuers ? m_issuers[k] : nullptr; }
    BSTR SerialNumber(int32_t k) const { return m_serialNumbers ? m_serialNumbers[k] : nullptr; }
    IDigitalIdDate* Date(int32_t k) const { return m_dates ? m_dates[k] : nullptr; }
    // Frees the k-th ID's strings and releases its date object now.
    void ReleaseItem(int32_t k);
    // Gives back everything still held; the enumeration is then empty.
    void Reset();

private:
    int32_t m_count = 0;
    BSTR* m_subjects = nullptr;
    BSTR* m_issuers = nullptr;
    BSTR* m_serialNumbers = nullptr;
    IDigitalIdDate** m_dates = nullptr;
};
