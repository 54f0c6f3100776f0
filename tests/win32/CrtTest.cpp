/*
 * Checks the C runtime functions for 16-bit strings: formatting, bounded copying, number parsing
 * and searching. The conversion cases go through one helper that both writes and counts the text,
 * so each also checks that the two agree. The bounded cases look at the buffer as well as the
 * result, since a failure may either empty it or keep a cut-off text.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Win32Fixture.h"

namespace {

using CrtTest = Win32Test;

// Formats into 256 cells. A longer text would be truncated and give -1, which no longer matches
// the counted length, so expected texts must stay shorter.
std::u16string format(const char16_t* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    char16_t buf[256];
    const int n = _vsnwprintf_s(buf, 256, _TRUNCATE, fmt, args);
    va_end(args);
    // The first call used up the argument list, so it has to be started again.
    va_start(args, fmt);
    const int counted = _vscwprintf(fmt, args);
    va_end(args);
    EXPECT_EQ(n, counted) << "the counted length matches the written one";
    return n < 0 ? u"<error>" : std::u16string(buf);
}

TEST_F(CrtTest, TheFormatterHandlesEachConversion)
{
    EXPECT_EQ(format(u"%s|%hs|%ls", u"wide", "narrow", u"long"), u"wide|narrow|long");
    // Width pads on the left, or on the right with '-', while a precision cuts: "abcd" at .2 gives
    // "ab".
    EXPECT_EQ(format(u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abcd"), u"[   ab][ab   ][ab]");
    EXPECT_EQ(format(u"%c%c", u'x', 0x263A), u"x\u263A");
    EXPECT_EQ(format(u"%d %i %u %5d %-4d| %05d %+d", -3, 4, 5u, 42, 7, 42, 9), u"-3 4 5    42 7   | 00042 +9");
    EXPECT_EQ(format(u"%x %X %#x %08X", 255u, 255u, 255u, 0xBEEFu), u"ff FF 0xff 0000BEEF");
    // 'l' is 32-bit, as the platform's LONG and DWORD.
    EXPECT_EQ(format(u"%ld %lu %lx %lld %llu", LONG(-1), DWORD(2), LONG(-5), -3LL, 4ULL), u"-1 2 fffffffb -3 4");
    EXPECT_EQ(format(u"%.2f %g %e", 3.14159, 0.5, 1500.0), u"3.14 0.5 1.500000e+03");
    // Each '*' takes its number from the arguments: width 4 for 1, then precision 1 for 2.25. As
    // 2.25 is an exact tie, it rounds to the even digit, 2.2.
    EXPECT_EQ(format(u"%*d|%.*f|%%", 4, 1, 1, 2.25), u"   1|2.2|%");
    EXPECT_EQ(format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    EXPECT_EQ(format(u"\u00E9t\u00E9 %d", 1), u"\u00E9t\u00E9 1");
}

TEST_F(CrtTest, BoundedFormattingTruncatesOrFailsAsAsked)
{
    char16_t buf[6];
    EXPECT_EQ(swprintf_s(buf, 6, u"%s", u"abcde"), 5);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    // Six characters and a terminator don't fit in 6 cells. Without _TRUNCATE that is a failure,
    // and the buffer is emptied.
    EXPECT_EQ(swprintf_s(buf, 6, u"%s", u"abcdef"), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(_snwprintf_s(buf, 6, _TRUNCATE, u"%s", u"abcdefgh"), -1);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    // The count of 3 stops the copy before the buffer is full, and the cut is still reported as
    // -1.
    EXPECT_EQ(_snwprintf_s(buf, 6, 3, u"%s", u"abcdefgh"), -1);
    EXPECT_EQ(std::u16string(buf), u"abc");
    // Widths and precisions past an int's range saturate instead of wrapping into short fields.
    EXPECT_EQ(swprintf_s(buf, 6, u"%99999999999d", 1), -1);
    EXPECT_EQ(buf[0], 0);
    // A negative width means left-justified to its absolute value, but INT_MIN has none that fits
    // an int.
    EXPECT_EQ(swprintf_s(buf, 6, u"%*d", INT_MIN, 1), -1);
    EXPECT_EQ(swprintf_s(buf, 6, u"%.99999999999s", u"abc"), 3);
    EXPECT_EQ(std::u16string(buf), u"abc");

    char16_t small[4];
    EXPECT_EQ(wcscpy_s(small, 4, u"abc"), 0);
    EXPECT_EQ(wcscpy_s(small, 4, u"abcd"), ERANGE);
    EXPECT_EQ(small[0], 0);
    // With _TRUNCATE the part that fits is kept and STRUNCATE reports the cut, where wcscpy_s
    // empties the buffer.
    EXPECT_EQ(wcsncpy_s(small, 4, u"abcdef", _TRUNCATE), STRUNCATE);
    EXPECT_EQ(std::u16string(small), u"abc");
    EXPECT_EQ(wcscpy_s(small, 4, u"ab"), 0);
    EXPECT_EQ(wcscat_s(small, 4, u"c"), 0);
    EXPECT_EQ(std::u16string(small), u"abc");
    EXPECT_EQ(wcscat_s(small, 4, u"d"), ERANGE);
}

TEST_F(CrtTest, NumberParsingMatchesTheCFunctions)
{
    // used is how far the end pointer moved, skipped blanks included: "  42xyz" gives 2 + 2 = 4.
    // Without digits it is 0, even if a blank and a sign were read. On overflow the value stops at
    // the limit, but all digits are still consumed.
    const struct {
        const char16_t* text;
        int base;
        long value;
        size_t used;
    } ints[] = {
        {u"  42xyz", 10, 42, 4}, {u"-17", 10, -17, 3}, {u"+8", 10, 8, 2},       {u"0x1F", 16, 31, 4},
        {u"0x1F", 0, 31, 4},     {u"017", 0, 15, 3},   {u"zz", 10, 0, 0},       {u" -", 10, 0, 0},
        {u"7fffffffffffffff1", 16, LONG_MAX, 17}, {u"-9223372036854775808", 10, LONG_MIN, 20},
        {u"99999999999999999999999", 10, LONG_MAX, 23}, {u"zzzzzzzzzzzzzzzz", 36, LONG_MAX, 16},
    };
    for (const auto& c : ints) {
        WCHAR* end = nullptr;
        EXPECT_EQ(vn_wcstol(c.text, &end, c.base), c.value) << narrow(c.text);
        EXPECT_EQ(size_t(end - c.text), c.used) << narrow(c.text);
    }
    const struct {
        const char16_t* text;
        double value;
        size_t used;
    } reals[] = {{u" 2.5", 2.5, 4}, {u"-1e3x", -1000.0, 4}, {u".5", 0.5, 2}, {u"abc", 0.0, 0}, {u"3.", 3.0, 2}};
    for (const auto& c : reals) {
        WCHAR* end = nullptr;
        EXPECT_DOUBLE_EQ(vn_wcstod(c.text, &end), c.value) << narrow(c.text);
        EXPECT_EQ(size_t(end - c.text), c.used) << narrow(c.text);
    }

    EXPECT_EQ(_wcsicmp(u"Hello", u"hELLO"), 0);
    // Only three characters are compared, so 'c' against 'd' decides.
    EXPECT_LT(_wcsnicmp(u"abcX", u"ABDx", 3), 0);
    const char16_t* hay = u"a\\b\\c";
    EXPECT_EQ(vn_wcsrchr(hay, u'\\'), hay + 3);
    EXPECT_EQ(vn_wcsstr(hay, u"b\\"), hay + 2);
    WCHAR* copy = _wcsdup(hay);
    EXPECT_EQ(vn_wcscmp(copy, hay), 0);
    free(copy);
}

}  // namespace
