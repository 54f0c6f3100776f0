// The profile value store: decoding of the stored typed text, the REG_SZ it writes, and the key that
// follows the host's current profile.
#include <cstdlib>
#include <string>
#include <vector>

#include <FakeHost.h>
#include <ProfileStore.h>

namespace {

const std::u16string kUserKey = u"Software\\VnHost\\R1";  // the fresh host's user product key
const std::u16string kValueName = u"VnSecOpt:LastCertificate";

std::u16string GeneralKey(const std::u16string& profile) {
    return kUserKey + u"\\Profiles\\" + profile + u"\\General";
}

// Formats through the host's own routine so that expected texts follow the host's number format
// instead of a literal copied into the test.
std::u16string HostRealText(double value, int unitMode, int precision) {
    WCHAR text[1024] = {};
    vndbRToS(value, unitMode, precision, text);
    return text;
}

// Runs each test with the profile name "Review", which is why the tests look for values under
// GeneralKey(u"Review") until they change CPROFILE.
class ProfileStoreTest : public FakeHostTest {
protected:
    void SetUp() override {
        // The base set-up resets the host, so CPROFILE must be set after it or the reset could
        // undo the name.
        FakeHostTest::SetUp();
        vnhost::SetSysVarText(u"CPROFILE", u"Review");
    }

    // Returns the decoded value as it stands. When the kind is PROFILE_STR, the text is a heap
    // block that the caller must release with free.
    static ProfileValue Read() {
        ProfileValue value = {};
        value.kind = PROFILE_NONE;
        ReadProfileValue(&value);
        return value;
    }

    // The field is a non-const pointer, hence the cast. The text stays owned by the caller's
    // string, which lives until the write has returned.
    static bool WriteText(const std::u16string& text) {
        ProfileValue value = {};
        value.kind = PROFILE_STR;
        value.text = const_cast<WCHAR*>(text.c_str());
        return WriteProfileValue(&value);
    }
};

struct DecodeCase {
    const char* name;
    DWORD type;
    std::u16string stored;  // REG_DWORD: unused
    int kind;
    std::u16string text;  // PROFILE_STR
    double number;        // PROFILE_INT, PROFILE_REAL
};

TEST_F(ProfileStoreTest, DecodesStoredTypedText) {
    SetEnvironmentVariableW(u"VNSECOPT_TEST_SERIAL", u"7F00");
    const std::u16string longest(4090, u'a');    // "STR__" + 4090: 8192 bytes with the terminator
    // 5 + 4091 + 1 = 4097 characters make 8194 bytes. Such a value is expected to read as
    // PROFILE_NONE, not as a shortened text.
    const std::u16string tooLong(4091, u'a');    // one character more than the buffer takes
    const std::u16string pastDisplay(400, u'b');  // longer than the 300-character display text

    // All three prefixes are five characters long and case matters. After a number prefix, leading
    // blanks are skipped and the longest decimal start counts: "-.25e+1x" is -0.25 times 10, so
    // -2.5, and "0x10" stops at the x and gives 0. If no number can be read, the kind stays INT or
    // REAL with the value 0; only a missing or wrong prefix, a wrong registry type or an oversized
    // value gives PROFILE_NONE.
    const std::vector<DecodeCase> cases = {
        {"text", REG_SZ, u"STR__01A2", PROFILE_STR, u"01A2", 0},
        {"empty text", REG_SZ, u"STR__", PROFILE_STR, u"", 0},
        {"lower-case prefix", REG_SZ, u"str__01A2", PROFILE_NONE, u"", 0},
        {"integer stops at letters", REG_SZ, u"INT__ 42abc", PROFILE_INT, u"", 42},
        {"integer alone", REG_SZ, u"INT__", PROFILE_INT, u"", 0},
        {"negative integer", REG_SZ, u"INT__-17", PROFILE_INT, u"", -17},
        {"real with exponent", REG_SZ, u"REAL_1.5E+01", PROFILE_REAL, u"", 15},
        {"real alone", REG_SZ, u"REAL_", PROFILE_REAL, u"", 0},
        {"real with blanks, sign and a tail", REG_SZ, u"REAL_ \t-.25e+1x", PROFILE_REAL, u"", -2.5},
        {"real with an exponent cut off", REG_SZ, u"REAL_7.e", PROFILE_REAL, u"", 7},
        {"hexadecimal is no decimal", REG_SZ, u"REAL_0x10", PROFILE_REAL, u"", 0},
        {"hexadecimal float", REG_SZ, u"REAL_0x1p4", PROFILE_REAL, u"", 0},
        {"infinity is no number", REG_SZ, u"REAL_inf", PROFILE_REAL, u"", 0},
        {"signed infinity", REG_SZ, u"REAL_-Infinity", PROFILE_REAL, u"", 0},
        {"nan is no number", REG_SZ, u"REAL_nan", PROFILE_REAL, u"", 0},
        {"point alone", REG_SZ, u"REAL_-.e5", PROFILE_REAL, u"", 0},
        {"no prefix", REG_SZ, u"01A2", PROFILE_NONE, u"", 0},
        {"shorter than a prefix", REG_SZ, u"STR_", PROFILE_NONE, u"", 0},
        {"empty", REG_SZ, u"", PROFILE_NONE, u"", 0},
        {"expandable text", REG_EXPAND_SZ, u"STR__%VNSECOPT_TEST_SERIAL%", PROFILE_STR, u"7F00", 0},
        {"number under the name", REG_DWORD, u"", PROFILE_NONE, u"", 0},
        {"fills the buffer", REG_SZ, u"STR__" + longest, PROFILE_STR, longest, 0},
        {"over the buffer", REG_SZ, u"STR__" + tooLong, PROFILE_NONE, u"", 0},
        {"longer than the display", REG_SZ, u"STR__" + pastDisplay, PROFILE_STR, pastDisplay, 0},
    };

    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Stores a real number under the name, so the reader must go by the registry type and not
        // just by the value being there.
        if (c.type == REG_DWORD)
            SetRegistryDword(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName, 42);
        else
            SetRegistryString(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName, c.stored, c.type);

        ProfileValue value = Read();
        EXPECT_EQ(value.kind, c.kind);
        // The same stored value is read a second time through the display path, so each case
        // checks both readers against one expectation.
        std::u16string display = ReadProfileText();
        switch (c.kind) {
        case PROFILE_STR:
            // ASSERT leaves the test on null, so the string built on the next line never starts
            // from a null pointer.
            ASSERT_NE(value.text, nullptr);
            EXPECT_EQ(std::u16string(value.text), c.text);
            free(value.text);
            // The 300-character display text has room for 299 characters and the terminator, so
            // 400 stored characters show as 299. For shorter texts substr returns the whole.
            EXPECT_EQ(display, c.text.substr(0, 299));
            break;
        case PROFILE_INT:
            EXPECT_EQ(value.integer, static_cast<int32_t>(c.number));
            EXPECT_EQ(display, U16(std::to_string(static_cast<int>(c.number))));
            break;
        case PROFILE_REAL:
            EXPECT_DOUBLE_EQ(value.real, c.number);
            // Display formats with -1 and -1, while the stored form uses 1 and 15, as the writing
            // test shows.
            EXPECT_EQ(display, HostRealText(c.number, -1, -1));
            break;
        default:
            EXPECT_EQ(display, u"");
            break;
        }
        DeleteRegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName);
    }
    // The environment belongs to the whole process, so the variable is removed (null deletes it)
    // to keep it from later tests.
    SetEnvironmentVariableW(u"VNSECOPT_TEST_SERIAL", nullptr);
}

TEST_F(ProfileStoreTest, NothingStoredReadsAsNothing) {
    ProfileValue value = {};
    value.kind = PROFILE_NONE;
    // 99 is a marker: if the reader cleared or filled the value part although nothing is stored,
    // the check below would see it change.
    value.integer = 99;
    EXPECT_EQ(ReadProfileValue(&value), PROFILE_NONE);
    EXPECT_EQ(value.integer, 99);  // the value part is left alone
    EXPECT_EQ(std::u16string(ReadProfileText()), u"");
}

TEST_F(ProfileStoreTest, WritesTypedTextAsTerminatedRegSz) {
    ASSERT_TRUE(WriteText(u"ABC"));
    RegValue stored = RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    // "STR__ABC" is 8 characters; with the terminator that is 9, at 2 bytes each 18.
    EXPECT_EQ(stored.bytes.size(), 18u);
    EXPECT_EQ(stored.text(), u"STR__ABC");
    EXPECT_EQ(std::u16string(ReadProfileText()), u"ABC");

    ProfileValue integer = {};
    integer.kind = PROFILE_INT;
    integer.integer = -7;
    ASSERT_TRUE(WriteProfileValue(&integer));
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName).text(), u"INT__-7");
    EXPECT_EQ(Read().integer, -7);

    // A stored real reads back through the decimal parsing, whatever text the host writes for it.
    ProfileValue real = {};
    real.kind = PROFILE_REAL;
    real.real = 15.25;
    ASSERT_TRUE(WriteProfileValue(&real));
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName).text(),
              u"REAL_" + HostRealText(15.25, 1, 15));
    ProfileValue back = Read();
    EXPECT_EQ(back.kind, PROFILE_REAL);
    EXPECT_DOUBLE_EQ(back.real, 15.25);

    // PROFILE_NONE and kinds outside the known ones must be refused. The check after the loop
    // shows that a refused write leaves the earlier real in place.
    for (int32_t kind : {PROFILE_NONE, 4, -1}) {
        ProfileValue other = {};
        other.kind = kind;
        EXPECT_FALSE(WriteProfileValue(&other)) << kind;
    }
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName).text(),
              u"REAL_" + HostRealText(15.25, 1, 15));
}

TEST_F(ProfileStoreTest, KeyFollowsTheCurrentProfile) {
    WCHAR keyPath[1024];
    EXPECT_EQ(std::u16string(ProfileKeyPath(keyPath)), GeneralKey(u"Review"));
    ASSERT_TRUE(WriteText(u"ABC"));

    vnhost::SetSysVarText(u"CPROFILE", u"Other");
    // The new profile has its own key with no value yet, so the text stored under "Review" must
    // not show through.
    EXPECT_EQ(std::u16string(ReadProfileText()), u"");
    ASSERT_TRUE(WriteText(u"XYZ"));
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Other"), kValueName).text(), u"STR__XYZ");
    EXPECT_EQ(RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName).text(), u"STR__ABC");

    vnhost::SetSysVarText(u"CPROFILE", u"Review");
    EXPECT_EQ(std::u16string(ReadProfileText()), u"ABC");

    // No readable CPROFILE: an empty profile segment.
    vnhost::RemoveSysVar(u"CPROFILE");
    // With the name empty, the two separators around it meet, giving a double backslash in the
    // path.
    EXPECT_EQ(std::u16string(ProfileKeyPath(keyPath)), kUserKey + u"\\Profiles\\\\General");
}

TEST_F(ProfileStoreTest, OverlongTextsAreCutOrRefused) {
    // A value text past the 1024-character format limit is stored cut, terminator included.
    ASSERT_TRUE(WriteText(std::u16string(2000, u'c')));
    RegValue stored = RegistryValue(HKEY_CURRENT_USER, GeneralKey(u"Review"), kValueName);
    // 5 prefix characters, 1018 of the 2000 and the terminator make 1024, so 2048 bytes are
    // stored.
    EXPECT_EQ(stored.bytes.size(), 1024u * 2);
    EXPECT_EQ(stored.text(), u"STR__" + std::u16string(1018, u'c'));

    // A key path that does not fit is neither read nor written: a cut path would name another key.
    const std::u16string longKey = u"Software\\" + std::u16string(1100, u'k');
    vnhost::SetUserProductKey(longKey);
    WCHAR keyPath[1024];
    // Null is the sign that the path did not fit, so callers of ProfileKeyPath must test the
    // result before using it.
    EXPECT_EQ(ProfileKeyPath(keyPath), nullptr);
    EXPECT_FALSE(WriteText(u"ABC"));
    EXPECT_EQ(std::u16string(ReadProfileText()), u"");
}

TEST_F(ProfileStoreTest, ResultBufferToTextByType) {
    struct Case {
        int16_t type;
        int32_t number;
        const char16_t* text;
    };
    // The last two rows hold codes that are not handled as value types; RTNORM is the status
    // vnedGetVar returns below. Both must give the fixed error text.
    const Case cases[] = {
        {RTSHORT, -12, u"-12"},
        {RTLONG, 70000, u"70000"},
        {5009, 0, u"Sysvar error"},
        {RTNORM, 0, u"Sysvar error"},
    };
    for (const Case& c : cases) {
        ResultBuffer buffer = {};
        buffer.typeCode = c.type;
        // Only the member that goes with the type code is filled, since that is the one the
        // conversion has to pick.
        if (c.type == RTSHORT)
            buffer.resval.rint = static_cast<int16_t>(c.number);
        else
            buffer.resval.rlong = c.number;
        EXPECT_EQ(std::u16string(ResultBufferToText(&buffer)), c.text) << c.type;
    }

    ResultBuffer real = {};
    real.typeCode = RTREAL;
    real.resval.rreal = 2.5;
    EXPECT_EQ(std::u16string(ResultBufferToText(&real)), HostRealText(2.5, -1, -1));

    // A host text is consumed: the fixture's teardown finds no host string left.
    ResultBuffer text = {};
    // The host allocates the string placed in the buffer. ResultBufferToText releases it, so
    // freeing it here as well would release it twice.
    ASSERT_EQ(vnedGetVar(u"CPROFILE", &text), RTNORM);
    ASSERT_EQ(text.typeCode, RTSTR);
    EXPECT_EQ(std::u16string(ResultBufferToText(&text)), u"Review");
}

}  // namespace
