// The record helpers give back what they obtain: clones through the host's dispose, counted strings
// with SysFreeString. The fixture's teardown checks that every count is back where it was.
#include <string>

#include <FakeHost.h>
#include <OwnedStrings.h>
#include <SecurityClone.h>

namespace {

using SecurityRecordTest = FakeHostTest;

TEST_F(SecurityRecordTest, CloneIsDisposedOnceThroughTheHost) {
    WCHAR serial[] = u"01A2";
    SecurityParams record = {};
    record.size = 80;
    record.flags = SECOPT_SIGN_DATA | 0x100u;
    record.certSerialNumber = serial;
    vnhost::SetDrawingRecord(&record);
    // The baseline is taken after the drawing has its record, so whatever the host holds for the
    // drawing is already counted and only clones move the number.
    const long clones = VnAccountingGet(VN_COUNT_SECPARAMS);

    {
        CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
        // ASSERT stops the test here if there is no clone, before the arrow operator below would
        // reach through null.
        ASSERT_TRUE(clone);
        EXPECT_NE(clone.database(), nullptr);
        EXPECT_EQ(clone->flags, SECOPT_SIGN_DATA | 0x100u);
        EXPECT_EQ(std::u16string(clone->certSerialNumber), u"01A2");
        EXPECT_EQ(VnAccountingGet(VN_COUNT_SECPARAMS), clones + 1);
    }
    EXPECT_EQ(VnAccountingGet(VN_COUNT_SECPARAMS), clones);

    // This clone is given back by hand. The second Dispose and the destructor at the end of the
    // test must then find nothing left, or the count would fall below the baseline.
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    clone.Dispose();
    EXPECT_FALSE(clone);
    clone.Dispose();  // a second dispose does nothing
    EXPECT_EQ(VnAccountingGet(VN_COUNT_SECPARAMS), clones);
}

TEST_F(SecurityRecordTest, CloneIsEmptyWithoutRecordOrDatabase) {
    vnhost::SetDrawingRecord(nullptr);
    {
        // The database stays at hand for storing a first record.
        CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
        EXPECT_FALSE(clone);
        EXPECT_NE(clone.database(), nullptr);
    }
    // Unlike the case above, there is no database at all, so the clone is empty and its database
    // pointer is null too.
    vnhost::SetWorkingDatabasePresent(false);
    CSecurityClone clone = CSecurityClone::OfWorkingDatabase();
    EXPECT_FALSE(clone);
    EXPECT_EQ(clone.database(), nullptr);
    EXPECT_FALSE(CSecurityClone(nullptr));
}

TEST_F(SecurityRecordTest, OwnedStringsAreFreedTogether) {
    const long strings = VnAccountingGet(VN_COUNT_BSTR);
    {
        COwnedStrings owned;
        BSTR text = owned.Add(u"secret");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::u16string(text), u"secret");
        // Adding null still allocates an empty string, so callers always get a usable BSTR and the
        // count rises by one.
        BSTR empty = owned.Add(nullptr);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(SysStringLen(empty), 0u);
        owned.Adopt(SysAllocString(u"from a component"));
        owned.Adopt(nullptr);
        // Three strings are held: "secret", the empty one and the adopted one. Adopting null adds
        // nothing.
        EXPECT_EQ(VnAccountingGet(VN_COUNT_BSTR), strings + 3);

        owned.FreeAll();
        EXPECT_EQ(VnAccountingGet(VN_COUNT_BSTR), strings);
        // The holder can be used again after FreeAll; this string is left for the destructor,
        // which the last check covers.
        owned.Add(u"again");
    }
    EXPECT_EQ(VnAccountingGet(VN_COUNT_BSTR), strings);
}

}  // namespace
