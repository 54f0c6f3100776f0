// One opening's digital IDs: the store created once and enumerated once, each ID checked at most
// once. The main dialog asks whether any ID is usable and the page lists the usable ones from the
// same enumeration, so what the notice and the list see cannot differ.
#pragma once

#include <cstdint>
#include <vector>

#include <SecurityComponents.h>

#include "DigitalIdEnumeration.h"

class CDigitalIdListing {
public:
    CDigitalIdListing() = default;
    ~CDigitalIdListing() { Close(); }
    CDigitalIdListing(const CDigitalIdListing&) = delete;
    CDigitalIdListing& operator=(const CDigitalIdListing&) = delete;

    // Creates the store; false when it cannot be created.
    bool Create();
    // Lists from a store created elsewhere, taking over one reference to it.
    void Attach(IDigitalIdStore* store);
    // Enumerates once; false when the store's call failed (then there are no IDs).
    bool Enumerate();
    bool IsCreated() const { return m_store != nullptr; }
    CDigitalIdEnumeration& Ids() { return m_ids; }

    // Whether the k-th ID is usable: a failed check counts as not. The store is asked the first time only.
    bool IsUsable(int32_t k);
    // Whether any ID is usable, checking no further than the first usable one. The unusable IDs met
    // on the way are let go at once: nothing will list them.
    bool AnyUsable();
    // Releases what is left of the enumeration and the store.
    void Close();

private:
    enum : signed char { kUnchecked = -1, kUnusable = 0, kUsable = 1 };

    IDigitalIdStore* m_store = nullptr;
    CDigitalIdEnumeration m_ids;
    bool m_enumerated = false;
    std::vector<signed char> m_verdicts;
};
