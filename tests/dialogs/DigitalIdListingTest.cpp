/*
 * Checks that CDigitalIdListing gets by with one enumeration and one check per ID, even though two
 * callers need the verdicts. A counting store is built from a list of outcomes and gives each ID
 * its index as serial number, which leads CheckDigitalId back to the outcome and the counter. The
 * order inside the test matters: AnyUsable comes first and its checks are counted before the
 * IsUsable pass adds the rest, and the reference count is read only once the listing is gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <DigitalIdListing.h>
#include <FakeHost.h>

namespace {

// A store whose IDs have the given check outcomes, counting what it is asked.
class CountingStore : public IDigitalIdStore {
public:
    // kFails makes the check itself return an error, while kUnusable is a successful check with a
    // negative verdict; the listing must treat both as not usable.
    enum Outcome { kFails, kUnusable, kUsable };
    explicit CountingStore(std::vector<Outcome> outcomes) : m_outcomes(std::move(outcomes)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Only counts and never deletes, because the store lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE EnumDigitalIds(int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serials,
                                             IDigitalIdDate*** dates) override
    {
        ++enumerations;
        const int32_t n = int32_t(m_outcomes.size());
        *count = n;
        // An empty store leaves the array pointers as the caller set them.
        if (n == 0)
            return S_OK;
        *subjects = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
        *issuers = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
        *serials = static_cast<BSTR*>(CoTaskMemAlloc(n * sizeof(BSTR)));
        *dates = static_cast<IDigitalIdDate**>(CoTaskMemAlloc(n * sizeof(IDigitalIdDate*)));
        for (int32_t k = 0; k < n; ++k) {
            // One digit per ID: index 2 becomes "2", which CheckDigitalId turns back into 2.
            const std::u16string serial(1, char16_t(u'0' + k));
            (*subjects)[k] = SysAllocString(u"Subject");
            (*issuers)[k] = SysAllocString(u"Issuer");
            (*serials)[k] = SysAllocString(serial.c_str());
            (*dates)[k] = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDigitalId(BSTR, BSTR, BSTR serial, int32_t* usable, int32_t*) override
    {
        const size_t k = size_t(serial[0] - u'0');
        // Counted before the outcome is looked at, so a failing check counts too.
        ++checks[k];
        *usable = m_outcomes[k] == kUsable;
        return m_outcomes[k] == kFails ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckTimeServer(BSTR, int32_t, IUnknown**) override { return E_NOTIMPL; }

    int enumerations = 0;
    // Indexed by ID, so a case can have at most eight outcomes.
    int checks[8] = {};
    ULONG m_refs = 1;

private:
    std::vector<Outcome> m_outcomes;
};

class DigitalIdListingTest : public FakeHostTest {};

// The notice's question stops at the first usable ID; the page's pass over the same enumeration
// then asks the store only about the IDs not checked yet, and sees the same verdicts.
TEST_F(DigitalIdListingTest, OneEnumerationAndOneCheckPerId)
{
    using S = CountingStore;
    const struct {
        const char* name;
        std::vector<S::Outcome> outcomes;
        bool any;
        int checkedByQuestion;
    } cases[] = {
        {"none", {}, false, 0},
        {"a failed check and an unusable ID before a usable one", {S::kFails, S::kUnusable, S::kUsable, S::kUsable}, true, 3},
        {"nothing usable", {S::kUnusable, S::kFails}, false, 2},
        {"the first usable", {S::kUsable, S::kUnusable}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        S store(c.outcomes);
        // Attach takes this reference over: the count goes from 1 to 2 here and must be back at 1
        // after the block.
        store.AddRef();  // the listing's reference
        {
            CDigitalIdListing listing;
            listing.Attach(&store);
            ASSERT_TRUE(listing.Enumerate());
            EXPECT_EQ(listing.AnyUsable(), c.any);
            int checked = 0;
            for (int k = 0; k < int(c.outcomes.size()); ++k)
                checked += store.checks[k];
            EXPECT_EQ(checked, c.checkedByQuestion);
            // Unusable IDs met on the way are let go at once; the first usable one is kept for the list.
            for (int k = 0; k < c.checkedByQuestion; ++k)
                EXPECT_EQ(listing.Ids().SerialNumber(k) != nullptr, c.any && k == c.checkedByQuestion - 1) << k;

            ASSERT_TRUE(listing.Enumerate());  // already done: not asked again
            // Also asks about IDs whose strings were already released, so the verdict has to
            // outlive the item.
            for (int k = 0; k < int(c.outcomes.size()); ++k)
                EXPECT_EQ(listing.IsUsable(k), c.outcomes[size_t(k)] == S::kUsable) << k;
            for (int k = 0; k < int(c.outcomes.size()); ++k)
                EXPECT_EQ(store.checks[k], 1) << k;
            EXPECT_EQ(store.enumerations, 1);
        }
        EXPECT_EQ(store.m_refs, 1u) << "the listing gives its reference back";
    }
}

}  // namespace
