#include <gtest/gtest.h>

#include <DigitalIdEnumeration.h>
#include <FakeHost.h>

namespace {

// A store that breaks its contract in a given way: count 2, but only some arrays handed over.
class PartialStore : public IDigitalIdStore {
public:
    PartialStore(bool subjects, bool dates) : m_subjects(subjects), m_dates(dates) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE EnumDigitalIds(int32_t* count, BSTR** subjects, BSTR** issuers, BSTR** serials,
                                             IDigitalIdDate*** dates) override
    {
        *count = 2;
        if (m_subjects) {
            *subjects = static_cast<BSTR*>(CoTaskMemAlloc(2 * sizeof(BSTR)));
            (*subjects)[0] = SysAllocString(u"Ada");
            (*subjects)[1] = SysAllocString(u"Bruno");
        }
        *serials = static_cast<BSTR*>(CoTaskMemAlloc(2 * sizeof(BSTR)));
        (*serials)[0] = SysAllocString(u"01");
        (*serials)[1] = nullptr;
        (void)issuers;
        if (m_dates) {
            *dates = static_cast<IDigitalIdDate**>(CoTaskMemAlloc(2 * sizeof(IDigitalIdDate*)));
            (*dates)[0] = nullptr;
            (*dates)[1] = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckDigitalId(BSTR, BSTR, BSTR, int32_t*, int32_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckTimeServer(BSTR, int32_t, IUnknown**) override { return E_NOTIMPL; }

private:
    bool m_subjects;
    bool m_dates;
};

class DigitalIdEnumerationTest : public FakeHostTest {};

// Whatever the store handed over is given back, also when it left arrays out; the fixture checks
// the counted strings and task memory on teardown.
TEST_F(DigitalIdEnumerationTest, GivesBackWhatAPartialEnumerationHandedOver)
{
    const bool layouts[][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& layout : layouts) {
        PartialStore store(layout[0], layout[1]);
        CDigitalIdEnumeration ids;
        ASSERT_TRUE(ids.Enumerate(&store));
        ASSERT_EQ(ids.Count(), 2);
        EXPECT_EQ(ids.Issuer(0), nullptr);
        EXPECT_EQ(ids.Subject(1) != nullptr, layout[0]);
        ids.ReleaseItem(0);  // the rest goes with the enumeration
    }
}

}  // namespace
