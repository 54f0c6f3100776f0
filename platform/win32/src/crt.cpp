// Wide-string run-time functions for WCHAR text and the one formatter behind every printf-style call.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include <vnwin32/crt.h>

#include "internal.h"

using vnwin32::wideLength;

namespace {

// A fixed list of Unicode spaces, independent of the locale. The range from tab to carriage return
// covers U+0009 to U+000D.
bool isWideSpace(WCHAR c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Folds A to Z only, so comparisons do not depend on the locale and accented letters keep their
// case.
WCHAR asciiLower(WCHAR c)
{
    return (c >= u'A' && c <= u'Z') ? WCHAR(c + 32) : c;
}

// printf-style formatting into a UTF-16 string. Numbers go through the C library in the C locale.
class Formatter {
public:
    // Keeps a reference, so the string must outlive the formatter; output is appended to what it
    // already holds.
    explicit Formatter(std::u16string& out) : m_out(out) {}

    // Walks the format once: plain text is copied, and each conversion is read as flags, width,
    // precision, size and letter. Each conversion must take its argument with the exact type the
    // caller passed, or all the later ones are read wrongly.
    void run(const WCHAR* fmt, va_list args)
    {
        if (!fmt)
            return;
        for (const WCHAR* p = fmt; *p;) {
            if (*p != u'%') {
                m_out += *p++;
                continue;
            }
            ++p;
            if (*p == u'%') {
                m_out += u'%';
                ++p;
                continue;
            }
            std::string flags;
            while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
                flags += char(*p++);
            int width = -1;
            if (*p == u'*') {
                const int given = va_arg(args, int);
                // A negative width from an argument means left alignment with its absolute value,
                // as in C.
                if (given < 0)
                    flags += '-';
                // Values below -kMaxField are caught before the negation, because -INT_MIN would
                // overflow.
                width = given < -kMaxField ? kMaxField : std::min(given < 0 ? -given : given, kMaxField);
                ++p;
            } else if (*p >= u'0' && *p <= u'9') {
                width = readField(p);
            }
            int precision = -1;
            if (*p == u'.') {
                ++p;
                if (*p == u'*') {
                    const int given = va_arg(args, int);
                    // A negative precision from an argument counts as none given.
                    precision = given < 0 ? -1 : std::min(given, kMaxField);
                    ++p;
                } else {
                    // A dot without digits reads as 0, so "%.f" prints no decimals.
                    precision = readField(p);
                }
            }
            // Length modifiers: h, hh, l, ll, I64, I32, I, z, j, t, L, w.
            int size = 0;  // -1 short/narrow, 0 default, 1 long, 2 long long / 64-bit, 3 size_t
            bool wideForce = false;
            // Accepts modifiers until another character appears; when several set a size, the last
            // one wins.
            for (bool more = true; more && *p;) {
                switch (*p) {
                case u'h':
                    size = -1;
                    ++p;
                    if (*p == u'h')
                        ++p;
                    break;
                case u'l':
                    ++p;
                    if (*p == u'l') {
                        size = 2;
                        ++p;
                    } else
                        size = 1;
                    break;
                case u'w':
                    wideForce = true;
                    ++p;
                    break;
                case u'L':
                    size = 2;
                    ++p;
                    break;
                case u'z':
                case u't':
                    size = 3;
                    ++p;
                    break;
                case u'j':
                    size = 2;
                    ++p;
                    break;
                case u'I':
                    // I64 and I32 must be recognized before a lone I, which means pointer size.
                    if (p[1] == u'6' && p[2] == u'4') {
                        size = 2;
                        p += 3;
                    } else if (p[1] == u'3' && p[2] == u'2') {
                        size = 0;
                        p += 3;
                    } else {
                        size = 3;
                        ++p;
                    }
                    break;
                default:
                    more = false;
                    break;
                }
            }
            const WCHAR conv = *p;
            // The format ended inside a conversion. Formatting stops, and the unfinished piece is
            // not printed.
            if (!conv)
                break;
            ++p;
            const bool left = flags.find('-') != std::string::npos;
            switch (conv) {
            case u's':
            case u'S': {
                // In these wide functions %s takes wide text unless h is given, while %S takes
                // narrow text unless l or w is given.
                const bool narrow = (conv == u's') ? (size == -1) : !(size == 1 || wideForce);
                std::u16string text;
                if (narrow) {
                    // strnlen keeps the read within the precision, so a char array without a
                    // terminator can be printed with "%.8hs".
                    const char* s = va_arg(args, const char*);
                    text = s ? vnwin32::toUtf16(precision >= 0 ? std::string_view(s, strnlen(s, size_t(precision)))
                                                               : std::string_view(s))
                             : u"(null)";
                } else {
                    const WCHAR* s = va_arg(args, const WCHAR*);
                    text = s ? std::u16string(s, precision >= 0 ? vn_wcsnlen(s, size_t(precision)) : wideLength(s))
                             : u"(null)";
                }
                if (precision >= 0 && text.size() > size_t(precision))
                    text.resize(size_t(precision));
                pad(text, width, left);
                break;
            }
            case u'c':
            case u'C': {
                // Characters are promoted to int when passed through "...", so they must be read
                // back as int.
                const int v = va_arg(args, int);
                std::u16string text;
                const bool narrow = (conv == u'c') ? (size == -1) : !(size == 1 || wideForce);
                // A value of zero still adds a unit, which counts towards the length of the
                // result.
                text += narrow ? WCHAR(static_cast<unsigned char>(v)) : WCHAR(v);
                pad(text, width, left);
                break;
            }
            case u'd':
            case u'i':
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                const bool isSigned = conv == u'd' || conv == u'i';
                long long sv = 0;
                unsigned long long uv = 0;
                if (size == 2) {
                    if (isSigned)
                        sv = va_arg(args, long long);
                    else
                        uv = va_arg(args, unsigned long long);
                } else if (size == 1) {
                    // 'l' is the platform's LONG and DWORD: 32 bits.
                    if (isSigned)
                        sv = va_arg(args, LONG);
                    else
                        uv = va_arg(args, DWORD);
                } else if (size == 3) {
                    if (isSigned)
                        sv = va_arg(args, ptrdiff_t);
                    else
                        uv = va_arg(args, size_t);
                } else {
                    // h arguments also arrive as int and are cut to 16 bits afterwards: "%hd" with
                    // 65537 prints 1. Reading hex as unsigned keeps -1 at FFFFFFFF when it is
                    // widened to 64 bits.
                    if (isSigned)
                        sv = va_arg(args, int);
                    else
                        uv = va_arg(args, unsigned int);
                    if (size == -1) {
                        if (isSigned)
                            sv = short(sv);
                        else
                            uv = static_cast<unsigned short>(uv);
                    }
                }
                // The value has been widened to 64 bits by now, so the pattern says "ll" whatever
                // size the caller wrote.
                const std::string pattern = buildPattern(flags, width, precision, "ll", char(conv));
                if (isSigned)
                    emitNumber(pattern, sv);
                else
                    emitNumber(pattern, uv);
                break;
            }
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                // A long double is read at its full size, then narrowed to double, which is why
                // the pattern carries no length modifier.
                const double v = (size == 2) ? double(va_arg(args, long double)) : va_arg(args, double);
                emitNumber(buildPattern(flags, width, precision, "", char(conv)), v);
                break;
            }
            case u'p': {
                // The run-time prints pointers as zero-padded upper-case hex.
                const void* v = va_arg(args, void*);
                char buf[32];
                std::snprintf(buf, sizeof buf, "%016llX",
                              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
                std::u16string text = vnwin32::toUtf16(buf);
                pad(text, width, left);
                break;
            }
            case u'n':
                (void)va_arg(args, int*);  // not supported: a security hole in the run-time too
                break;
            // An unknown letter is echoed without its flags and width and takes no argument: "%5y"
            // prints "%y".
            default:
                m_out += u'%';
                m_out += conv;
                break;
            }
        }
    }

private:
    // Widths and precisions stop growing here: the digits cannot overflow an int while they are read,
    // and no field alone comes near the int that every formatting call returns.
    static constexpr int kMaxField = 1 << 24;

    // Reads decimal digits and leaves p on the first character after them; without digits it
    // returns 0. Clamping at each step keeps value * 10 + 9 under 168 million, well within an int.
    static int readField(const WCHAR*& p)
    {
        int value = 0;
        for (; *p >= u'0' && *p <= u'9'; ++p)
            value = std::min(value * 10 + (*p - u'0'), kMaxField);
        return value;
    }

    // Rebuilds a narrow format for the C library from the parsed parts, with -1 meaning absent:
    // "%-08I64x" becomes "%-08llx". The type passed to emitNumber must match len and conv.
    static std::string buildPattern(const std::string& flags, int width, int precision, const char* len, char conv)
    {
        std::string pattern(1, '%');
        pattern += flags;
        if (width >= 0)
            pattern += std::to_string(width);
        if (precision >= 0) {
            pattern += '.';
            pattern += std::to_string(precision);
        }
        pattern += len;
        pattern += conv;
        return pattern;
    }

    template <typename T>
    void emitNumber(const std::string& pattern, T value)
    {
        // Created once and kept for the life of the process.
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        // uselocale affects only the calling thread, so other threads keep their own locale while
        // this one prints with a dot as the decimal point.
        locale_t previous = uselocale(cLocale);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        char small[128];
        int n = std::snprintf(small, sizeof small, pattern.c_str(), value);
        std::string text;
        // snprintf returns the full length without the terminator. For 200 characters the text is
        // sized to 201, printed again and cut back to 200. An error gives a negative n, and
        // nothing is appended.
        if (n >= int(sizeof small)) {
            text.resize(size_t(n) + 1);
            std::snprintf(text.data(), text.size(), pattern.c_str(), value);
            text.resize(size_t(n));
        } else if (n > 0) {
            text.assign(small, size_t(n));
        }
#pragma GCC diagnostic pop
        uselocale(previous);
        for (char c : text)
            m_out += WCHAR(static_cast<unsigned char>(c));
    }

    // Fills with spaces up to width: "ab" in width 5 gets three. A longer text is not cut, and the
    // 0 flag has no effect here.
    void pad(const std::u16string& text, int width, bool left)
    {
        const size_t fill = (width > 0 && size_t(width) > text.size()) ? size_t(width) - text.size() : 0;
        if (!left)
            m_out.append(fill, u' ');
        m_out += text;
        if (left)
            m_out.append(fill, u' ');
    }

    std::u16string& m_out;
};

std::u16string formatToString(const WCHAR* format, va_list args)
{
    std::u16string out;
    Formatter(out).run(format, args);
    return out;
}

// Formats the whole text first, then decides how much goes into dst. A return of -1 means an error
// or a cut text; otherwise it is the length without the terminator. Once the arguments are valid,
// dst is terminated on every path.
int formatInto(WCHAR* dst, size_t dstSize, size_t count, const WCHAR* format, va_list args)
{
    if (!dst || dstSize == 0 || !format) {
        errno = EINVAL;
        return -1;
    }
    const std::u16string text = formatToString(format, args);
    // The length is returned as an int; a longer text cannot be reported, so it is not written.
    if (text.size() > size_t(INT_MAX)) {
        dst[0] = 0;
        errno = ERANGE;
        return -1;
    }
    // Keeps as much as fits: "hello" in a buffer of 4 becomes "hel", and the result is -1.
    if (count == _TRUNCATE) {
        const size_t n = std::min(text.size(), dstSize - 1);
        std::memcpy(dst, text.data(), n * sizeof(WCHAR));
        dst[n] = 0;
        return n < text.size() ? -1 : int(n);
    }
    if (text.size() <= count && text.size() < dstSize) {
        std::memcpy(dst, text.data(), text.size() * sizeof(WCHAR));
        dst[text.size()] = 0;
        return int(text.size());
    }
    // Reached only with a text longer than count, since a shorter one would have fitted above.
    // "hello" with count 3 and a buffer of 10 becomes "hel", and the result is -1.
    if (count < dstSize) {
        // Cut at count characters, as asked.
        const size_t n = std::min(count, text.size());
        std::memcpy(dst, text.data(), n * sizeof(WCHAR));
        dst[n] = 0;
        return n < text.size() ? -1 : int(n);
    }
    // The caller allowed more characters than the buffer holds and the text does not fit, so the
    // buffer is emptied instead of cut.
    dst[0] = 0;
    errno = ERANGE;
    return -1;
}

}  // namespace

size_t vn_wcslen(const WCHAR* s)
{
    return wideLength(s);
}

// Looks at no more than maxCount units, so the text needs no terminator within them. A null
// pointer counts as empty.
size_t vn_wcsnlen(const WCHAR* s, size_t maxCount)
{
    if (!s)
        return 0;
    size_t n = 0;
    while (n < maxCount && s[n])
        ++n;
    return n;
}

// Compares by unit value, not by language order. The units are 16 bits wide, so their difference
// cannot overflow an int.
int vn_wcscmp(const WCHAR* a, const WCHAR* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return int(*a) - int(*b);
}

int vn_wcsncmp(const WCHAR* a, const WCHAR* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // Also stops where both strings end, so n may be larger than either of them.
        if (a[i] != b[i] || !a[i])
            return int(a[i]) - int(b[i]);
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b)
{
    // The huge limit is never reached, because the comparison stops at the terminator.
    return _wcsnicmp(a, b, SIZE_MAX);
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const WCHAR ca = asciiLower(a[i]), cb = asciiLower(b[i]);
        if (ca != cb || !ca)
            return int(ca) - int(cb);
    }
    return 0;
}

const WCHAR* vn_wcschr(const WCHAR* s, WCHAR c)
{
    for (;; ++s) {
        // Tested before the end check, so searching for 0 returns the terminator's position, as in
        // C.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}
WCHAR* vn_wcschr(WCHAR* s, WCHAR c)
{
    return const_cast<WCHAR*>(vn_wcschr(static_cast<const WCHAR*>(s), c));
}

const WCHAR* vn_wcsrchr(const WCHAR* s, WCHAR c)
{
    const WCHAR* found = nullptr;
    for (;; ++s) {
        // Also matches the terminator when c is 0, before the loop ends there.
        if (*s == c)
            found = s;
        if (!*s)
            return found;
    }
}
WCHAR* vn_wcsrchr(WCHAR* s, WCHAR c)
{
    return const_cast<WCHAR*>(vn_wcsrchr(static_cast<const WCHAR*>(s), c));
}

// An empty sub matches at the start. Near the end of s the comparison stops at the terminator, so
// nothing past it is read.
const WCHAR* vn_wcsstr(const WCHAR* s, const WCHAR* sub)
{
    const size_t n = wideLength(sub);
    if (n == 0)
        return s;
    for (; *s; ++s)
        if (vn_wcsncmp(s, sub, n) == 0)
            return s;
    return nullptr;
}
WCHAR* vn_wcsstr(WCHAR* s, const WCHAR* sub)
{
    return const_cast<WCHAR*>(vn_wcsstr(static_cast<const WCHAR*>(s), sub));
}

// The copy comes from malloc and belongs to the caller, who must release it with free. Null is
// returned for null input or when memory runs out.
WCHAR* _wcsdup(const WCHAR* s)
{
    if (!s)
        return nullptr;
    const size_t bytes = (wideLength(s) + 1) * sizeof(WCHAR);
    WCHAR* copy = static_cast<WCHAR*>(std::malloc(bytes));
    if (copy)
        std::memcpy(copy, s, bytes);
    return copy;
}

// Skips spaces, takes a sign and an optional prefix, then reads digits up to the first one outside
// the base. With no digits it returns 0 and leaves *end at the start of the string, before any
// spaces.
long vn_wcstol(const WCHAR* s, WCHAR** end, int base)
{
    const WCHAR* p = s;
    if (end)
        *end = const_cast<WCHAR*>(s);
    if (!s || base < 0 || base == 1 || base > 36)
        return 0;
    while (isWideSpace(*p))
        ++p;
    bool negative = false;
    if (*p == u'+' || *p == u'-')
        negative = (*p++ == u'-');
    auto digit = [](WCHAR c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (c >= u'a' && c <= u'z')
            return c - u'a' + 10;
        if (c >= u'A' && c <= u'Z')
            return c - u'A' + 10;
        // Larger than any base, so every other character, including the terminator, ends the digit
        // loop.
        return 99;
    };
    // The prefix counts only with a hex digit after it. For "0xg" the 0 alone is read and *end
    // points at the x.
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digit(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = (p[0] == u'0') ? 8 : 10;
    }
    const WCHAR* digitsStart = p;
    unsigned long long value = 0;
    bool overflow = false;
    // A negative number may be one larger in magnitude, so that LONG_MIN can be read.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    for (int d; (d = digit(*p)) < base; ++p) {
        if (!overflow) {
            // Tests whether value * base + d would pass the limit without computing it. With a
            // limit of 127 and value 12 in base 10, digit 7 gives 120 / 10 = 12 and passes; digit
            // 8 gives 119 / 10 = 11 and overflows. The loop still consumes the remaining digits,
            // so *end lands after the whole number.
            if (value > (limit - unsigned(d)) / unsigned(base))
                overflow = true;
            else
                value = value * base + d;
        }
    }
    if (p == digitsStart)
        return 0;
    if (end)
        *end = const_cast<WCHAR*>(p);
    if (overflow) {
        errno = ERANGE;
        return negative ? LONG_MIN : LONG_MAX;
    }
    // Negated while unsigned, since LONG_MIN has no positive counterpart in a long.
    return negative ? static_cast<long>(0 - value) : static_cast<long>(value);
}

// Converts through the narrow strtod_l in the C locale, so the decimal point is a dot whatever
// locale is set.
double vn_wcstod(const WCHAR* s, WCHAR** end)
{
    if (end)
        *end = const_cast<WCHAR*>(s);
    if (!s)
        return 0.0;
    const WCHAR* p = s;
    while (isWideSpace(*p))
        ++p;
    std::string ascii;
    // Only ASCII is copied, one byte per unit, so the number of bytes used is also the number of
    // units to move *end. "1.5" followed by a euro sign stops at 3.
    for (const WCHAR* q = p; *q && *q < 0x80; ++q)
        ascii += char(*q);
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* narrowEnd = nullptr;
    const double v = strtod_l(ascii.c_str(), &narrowEnd, cLocale);
    const size_t used = size_t(narrowEnd - ascii.c_str());
    if (used > 0 && end)
        *end = const_cast<WCHAR*>(p + used);
    return used > 0 ? v : 0.0;
}

// Returns its error code without setting errno. A source that does not fit empties dst instead of
// being cut.
int wcscpy_s(WCHAR* dst, size_t dstSize, const WCHAR* src)
{
    if (!dst || dstSize == 0)
        return EINVAL;
    if (!src) {
        dst[0] = 0;
        return EINVAL;
    }
    const size_t n = wideLength(src);
    if (n + 1 > dstSize) {
        dst[0] = 0;
        return ERANGE;
    }
    std::memcpy(dst, src, (n + 1) * sizeof(WCHAR));
    return 0;
}

// Copies at most count characters and always adds a terminator, so dst needs one unit more than
// what is copied. If that does not fit, _TRUNCATE cuts the text and returns STRUNCATE, while any
// other count empties dst.
int wcsncpy_s(WCHAR* dst, size_t dstSize, const WCHAR* src, size_t count)
{
    if (!dst || dstSize == 0)
        return EINVAL;
    if (!src) {
        dst[0] = 0;
        // Copying nothing from null is allowed and leaves an empty string.
        return count == 0 ? 0 : EINVAL;
    }
    const size_t n = vn_wcsnlen(src, count);
    if (n + 1 > dstSize) {
        if (count == _TRUNCATE) {
            std::memcpy(dst, src, (dstSize - 1) * sizeof(WCHAR));
            dst[dstSize - 1] = 0;
            return STRUNCATE;
        }
        dst[0] = 0;
        return ERANGE;
    }
    std::memcpy(dst, src, n * sizeof(WCHAR));
    dst[n] = 0;
    return 0;
}

int wcscat_s(WCHAR* dst, size_t dstSize, const WCHAR* src)
{
    if (!dst || dstSize == 0)
        return EINVAL;
    const size_t have = vn_wcsnlen(dst, dstSize);
    // No terminator within dstSize means that dst holds no valid string to append to.
    if (have == dstSize || !src) {
        dst[0] = 0;
        return EINVAL;
    }
    const size_t n = wideLength(src);
    if (have + n + 1 > dstSize) {
        dst[0] = 0;
        return ERANGE;
    }
    std::memcpy(dst + have, src, (n + 1) * sizeof(WCHAR));
    return 0;
}

// Passes a count far beyond any buffer, so formatInto does not take the branch that cuts at count.
int swprintf_s(WCHAR* dst, size_t dstSize, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    // The result must fit whole: anything else empties the buffer.
    const int r = formatInto(dst, dstSize, SIZE_MAX - 1, format, args);
    va_end(args);
    return r;
}

int _snwprintf_s(WCHAR* dst, size_t dstSize, size_t count, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int r = formatInto(dst, dstSize, count, format, args);
    va_end(args);
    return r;
}

// Works on a copy of the argument list, so the caller's own list is not consumed and can be used
// again, for example after _vscwprintf has measured the text.
int _vsnwprintf_s(WCHAR* dst, size_t dstSize, size_t count, const WCHAR* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int r = formatInto(dst, dstSize, count, format, copy);
    va_end(copy);
    return r;
}

// Formats the text only to count it. The result leaves out the terminator, so a buffer needs one
// unit more.
int _vscwprintf(const WCHAR* format, va_list args)
{
    if (!format)
        return -1;
    va_list copy;
    va_copy(copy, args);
    const std::u16string text = formatToString(format, copy);
    va_end(copy);
    return text.size() > size_t(INT_MAX) ? -1 : int(text.size());
}

namespace {
// Atomic because other threads may still ask while the exit handler sets it.
std::atomic<bool> s_processExiting{false};
void noteProcessExit()
{
    s_processExiting = true;
}
}  // namespace

// Registered from this library, which stays loaded to the end, so the handler runs only at exit.
void VnWatchProcessExit()
{
    // Exit handlers run in reverse order of registration, so those registered after this call run
    // before the flag is set and still see it as false.
    std::atexit(noteProcessExit);
}
BOOL VnProcessExiting()
{
    return s_processExiting.load() ? TRUE : FALSE;
}
