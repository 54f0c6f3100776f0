/*
 * Checks the Win32 text calls: conversion between code pages and UTF-16, the ANSI code page, date
 * pictures, string comparison, and the allocators for counted strings and task memory. Where many
 * inputs go through one call, a table of rows holds input and result and a loop runs them. Two
 * tests write a setting through the registry API and then call the text function in the same
 * process, so the call has to see the new value at once. The last test uses no fixture, as it only
 * calls conversion helpers on strings it holds itself.
 */
#include <cstring>
#include <string>

#include <WipeWatch.h>
#include <vnwin32/utf.h>

#include "Win32Fixture.h"

namespace {

using TextTest = Win32Test;

struct DecodeCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string bytes;
    // No row that succeeds decodes to nothing, so the empty string is free to mean failure.
    std::u16string expected;  // empty: the conversion fails
};

TEST_F(TextTest, MultiByteToWideCharDecodesEachCodePageAndRejectsInvalidInput)
{
    const DecodeCase cases[] = {
        {"1252 euro and accents", 1252, MB_ERR_INVALID_CHARS, "\x80\xE9\x9F", u"\u20AC\u00E9\u0178"},
        {"1252 unassigned bytes are C1 controls", 1252, MB_ERR_INVALID_CHARS, "a\x81\x9D", u"a\u0081\u009D"},
        {"1258 keeps a letter and its accent apart", 1258, MB_ERR_INVALID_CHARS, "xa\xEC" "b", u"xa\u0301b"},
        {"932 kana and kanji", 932, MB_ERR_INVALID_CHARS, "\x82\xA0\x93\xFA", u"\u3042\u65E5"},
        {"932 half-width kana is one byte", 932, MB_ERR_INVALID_CHARS, "\xB1", u"\uFF71"},
        {"932 lone lead byte at the end", 932, MB_ERR_INVALID_CHARS, "a\x82", u""},
        {"932 lone lead byte replaced", 932, 0, "a\x82", u"a\uFFFD"},
        {"utf8 two and three bytes", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"utf8 four bytes make a pair", CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"utf8 stray continuation", CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", u""},
        {"utf8 overlong", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", u""},
        {"utf8 encoded surrogate", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", u""},
        {"utf8 truncated", CP_UTF8, MB_ERR_INVALID_CHARS, "\xE2\x82", u""},
        {"utf8 invalid replaced", CP_UTF8, 0, "a\xFF" "b\xE2\x82", u"a\uFFFDb\uFFFD"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the code left by the row before, which could otherwise satisfy the check of a
        // failing row.
        SetLastError(0);
        // With no buffer and size 0 the call only returns the number of UTF-16 units needed.
        const int needed = MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(), int(c.bytes.size()), nullptr, 0);
        if (c.expected.empty()) {
            EXPECT_EQ(needed, 0);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
            continue;
        }
        // The count is used below as the length to read from out, so a wrong one has to end the
        // test here.
        ASSERT_EQ(needed, int(c.expected.size()));
        char16_t out[16] = {};
        ASSERT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.bytes.data(), int(c.bytes.size()), out, 16), needed);
        EXPECT_EQ(std::u16string(out, size_t(needed)), c.expected);
    }

    // -1 counts the terminator; a buffer one short fails.
    char16_t out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 8), 4);
    // The buffer starts uninitialised, so this zero must have been written by the call.
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, out, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    // And back again.
    char bytes[8];
    // U+3042 takes two bytes in 932 and x takes one, hence 3. An explicit length of 2 units means
    // no terminator is added.
    EXPECT_EQ(WideCharToMultiByte(932, 0, u"\u3042x", 2, bytes, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(bytes, 3), "\x82\xA0x");
    BOOL usedDefault = FALSE;
    // 1252 has the euro at 0x80 but no U+3042, which turns into the default character '?' and sets
    // the flag.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u20AC\u3042", 2, bytes, 8, nullptr, &usedDefault), 2);
    EXPECT_EQ(std::string(bytes, 2), "\x80?");
    EXPECT_TRUE(usedDefault);
    // The surrogate pair is one code point and gives one four-byte sequence, not three bytes for
    // each half.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xD83D\xDE00", 2, nullptr, 0, nullptr, nullptr), 4);
}

TEST_F(TextTest, TheAnsiCodePageIsAMachineSettingWithItsLeadBytes)
{
    // Asked before and after the registry write below, so a code page remembered from this first
    // call would fail the second check.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_FALSE(IsDBCSLeadByte(0x82));

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The array includes its terminator, so sizeof gives 8 bytes for three digits, as REG_SZ data
    // expects.
    const char16_t acp[] = u"932";
    ASSERT_EQ(RegSetValueExW(key, u"ACP", 0, REG_SZ, reinterpret_cast<const BYTE*>(acp), sizeof acp), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(GetACP(), 932u);

    // Code page 932 has two ranges of lead bytes, 0x81 to 0x9F and 0xE0 to 0xFC, with half-width
    // kana between them. The rows test both sides of those edges.
    const struct {
        UINT cp;
        BYTE b;
        BOOL lead;
    } leads[] = {{932, 0x80, FALSE}, {932, 0x81, TRUE}, {932, 0x9F, TRUE}, {932, 0xA0, FALSE}, {932, 0xDF, FALSE},
                 {932, 0xE0, TRUE},  {932, 0xFC, TRUE}, {932, 0xFD, FALSE}, {936, 0xFE, TRUE}, {949, 0x80, FALSE},
                 {950, 0x81, TRUE},  {1252, 0x81, FALSE}};
    for (const auto& c : leads)
        EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);
    // The same byte as at the start of the test: the answer follows the current ANSI code page.
    EXPECT_TRUE(IsDBCSLeadByte(0x82));

    char16_t out[4];
    // CP_ACP now stands for 932, where the two bytes are one character; in 1252 they would be two.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\x82\xA0", 2, out, 4), 1);
    EXPECT_EQ(out[0], u'\u3042');
}

TEST_F(TextTest, DatesFollowTheUserPictureWithQuotedLiterals)
{
    // The third field, the day of the week, is 0 for Sunday, yet the rows below expect Tuesday:
    // the name must be worked out from the date itself.
    const SYSTEMTIME date{2024, 3, 0, 5, 0, 0, 0, 0};
    char16_t buf[64];
    // Text in single quotes is copied as it is, and a doubled quote gives one apostrophe: d''yy
    // becomes 5'24.
    const struct {
        const char16_t* picture;
        const char16_t* expected;
    } cases[] = {
        {u"dd/MM/yyyy", u"05/03/2024"},
        {u"d.M.yy", u"5.3.24"},
        {u"'Day' d 'of' MMMM", u"Day 5 of March"},
        {u"ddd', 'MMM d''yy", u"Tue, Mar 5'24"},
        {u"dddd", u"Tuesday"},
    };
    for (const auto& c : cases) {
        ASSERT_GT(GetDateFormatW(LOCALE_INVARIANT, 0, &date, c.picture, buf, 64), 0);
        EXPECT_EQ(std::u16string(buf), c.expected);
    }

    // The short date is the user's picture when one is set.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t picture[] = u"dd/MM/yyyy";
    RegSetValueExW(key, u"sShortDate", 0, REG_SZ, reinterpret_cast<const BYTE*>(picture), sizeof picture);
    RegCloseKey(key);
    // Ten characters and the terminator make 11, and asking for the size gives the same count as
    // writing.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, nullptr, 0), 11);
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buf, 64), 11);
    EXPECT_EQ(std::u16string(buf), u"05/03/2024");

    SetLastError(0);
    // A buffer of 10 has room for the text but not for its terminator.
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buf, 10), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // 2023 is not a leap year, so 29 February does not exist.
    const SYSTEMTIME invalid{2023, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &invalid, nullptr, buf, 64), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(TextTest, CollationComparesWithOrWithoutCase)
{
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"abc", -1, u"ABC", -1), CSTR_EQUAL);
    EXPECT_NE(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abc", -1, u"ABC", -1), CSTR_EQUAL);
    // By code unit 'B' (0x42) sorts before 'a' (0x61); ignoring case puts apple first.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, u"apple", -1, u"Banana", -1), CSTR_LESS_THAN);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"abcX", 3, u"abcY", 3), CSTR_EQUAL);
    // 0 reports an error and is none of the three comparison results, which start at 1.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, nullptr, -1, u"a", -1), 0);
    EXPECT_EQ(lstrcmpiW(u"Zeta", u"alpha") > 0, true);
    EXPECT_EQ(lstrcmpiW(u"MiXeD", u"mixed"), 0);
    EXPECT_EQ(lstrlenW(u"four"), 4);
    EXPECT_EQ(lstrlenW(nullptr), 0);
}

TEST_F(TextTest, AFreedCountedStringGoesBackZeroedWhole)
{
    // The byte length counts, not the first null: a password may follow one.
    const std::u16string texts[] = {u"hunter2", std::u16string(u"a\0secret", 8), u""};
    for (const std::u16string& text : texts) {
        WipeWatch watch;
        BSTR s = SysAllocStringLen(text.data(), UINT(text.size()));
        ASSERT_NE(s, nullptr);
        // The allocation starts 4 bytes before the pointer, at the length prefix. The address is
        // taken while the string is still alive.
        const char* block = reinterpret_cast<char*>(s) - 4;
        SysFreeString(s);
        // Prefix, text and terminator: for "hunter2" that is 4 + 14 + 2 = 20 bytes, and for the
        // empty string still 6.
        EXPECT_TRUE(watch.Wiped(block, 4 + text.size() * 2 + 2)) << text.size() << " units";
    }
}

TEST_F(TextTest, CountedStringsCarryTheirByteLengthAndAcceptNull)
{
    BSTR s = SysAllocString(u"abc");
    ASSERT_NE(s, nullptr);
    uint32_t prefix = 0;
    // The prefix counts bytes without the terminator: three units make 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    EXPECT_EQ(s[3], 0);
    // Expects one live string, so it has to come before the next two allocations.
    EXPECT_EQ(VnAccountingGet(VN_COUNT_BSTR), 1);

    // A null source with a length still allocates that many units; only the length and the
    // terminator are checked, not the content.
    BSTR blank = SysAllocStringLen(nullptr, 5);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 5u);
    EXPECT_EQ(blank[5], 0);
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    SysFreeString(s);
    SysFreeString(blank);
    SysFreeString(embedded);

    void* block = CoTaskMemAlloc(16);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_TASKMEM), 1);
    // A resized block replaces the old one, so the count stays at 1.
    block = CoTaskMemRealloc(block, 64);
    EXPECT_EQ(VnAccountingGet(VN_COUNT_TASKMEM), 1);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

}  // namespace

// Invalid input becomes U+FFFD, one per lone surrogate or maximal broken sequence; nothing else
// changes, a leading U+FEFF included.
TEST(UtfTest, InvalidInputBecomesReplacementCharacter)
{
    // A broken sequence costs one replacement however many bytes it has: the four bytes F4 90 80
    // 80 give a single U+FFFD.
    const struct {
        std::string utf8;
        std::u16string utf16;
    } decode[] = {
        {"\xEF\xBB\xBF" "a", u"\uFEFFa"},
        {"a\xC3\xA9\xF0\x9F\x98\x80", u"a\u00E9\U0001F600"},
        {"\x80x", u"\uFFFDx"},          // stray continuation byte
        {"\xE2\x82x", u"\uFFFDx"},      // cut off before its last byte
        {"\xE2\x82", u"\uFFFD"},        // cut off by the end
        {"\xC0\xAF", u"\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD"},    // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
        {"\xFFz", u"\uFFFDz"},
    };
    for (const auto& c : decode)
        EXPECT_EQ(vnwin32::toUtf16(c.utf8), c.utf16) << c.utf8;
    const struct {
        std::u16string utf16;
        std::string utf8;
    } encode[] = {
        {u"\uFEFFa", "\xEF\xBB\xBF" "a"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},               // lone high
        {std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},                         // lone low
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair reversed
    };
    for (const auto& c : encode)
        EXPECT_EQ(vnwin32::toUtf8(c.utf16), c.utf8);
    // The input holds a real U+FFFD and is still valid, so validity cannot be judged by looking
    // for that character in converted text.
    EXPECT_TRUE(vnwin32::validUtf8("a\xEF\xBF\xBD\xF0\x9F\x98\x80"));
    EXPECT_FALSE(vnwin32::validUtf8("a\xC0\xAF"));
}
