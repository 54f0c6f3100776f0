// ANSI code pages and UTF-8, converted with iconv: one converter per code page and thread, since a
// text reader converts character by character. Code page 1252's five unassigned bytes, which iconv
// rejects, map to the C1 controls of the same value, as on the platform.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <vnwin32/winbase.h>
#include <vnwin32/winreg.h>

#include "internal.h"

namespace {

// The bytes that code page 1252 leaves unassigned; the platform maps each to the C1 control of its value.
bool isCp1252Unassigned(unsigned v)
{
    return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D;
}
// Stands in for input that neither decoder can convert when the caller did not ask for strict
// decoding.
constexpr char16_t kReplacement = 0xFFFD;

// Turns the two symbolic code pages into real numbers and passes other values through. The
// conversion functions and IsDBCSLeadByteEx call it first, so the helpers can compare against
// plain numbers such as 1252.
UINT resolveCodePage(UINT cp)
{
    if (cp == CP_ACP)
        return GetACP();
    // The OEM page is fixed, whatever ANSI page the registry names.
    if (cp == CP_OEMCP)
        return 437;
    return cp;
}

// Pages not listed get "CP" plus the number, so 1251 becomes "CP1251". A name that iconv does not
// know is not caught here; iconv_open then fails in converter().
std::string iconvName(UINT cp)
{
    switch (cp) {
    case 20127:
        return "ASCII";
    case 28591:
        return "ISO-8859-1";
    case CP_UTF8:
        return "UTF-8";
    case 20932:
        return "EUC-JP";
    case 54936:
        return "GB18030";
    default:
        return "CP" + std::to_string(cp);
    }
}

// iconv_t is not safe to share between threads: each thread keeps its own, per code page.
struct ConverterCache {
    // An entry may hold iconv_t(-1), which records that the open failed, so it is not tried again
    // on this thread.
    std::map<UINT, iconv_t> toWide, fromWide;
    // Runs when the thread ends. Failed opens are stored too and must not reach iconv_close.
    ~ConverterCache()
    {
        for (auto& [cp, cd] : toWide)
            if (cd != iconv_t(-1))
                iconv_close(cd);
        for (auto& [cp, cd] : fromWide)
            if (cd != iconv_t(-1))
                iconv_close(cd);
    }
};
thread_local ConverterCache t_converters;

// Returns this thread's descriptor for one page and direction, opening it on first use. The cache
// keeps ownership, so callers must not close it. A second call for the same page and direction
// resets the same descriptor, so two conversions cannot be interleaved on it.
iconv_t converter(UINT cp, bool toWide)
{
    auto& map = toWide ? t_converters.toWide : t_converters.fromWide;
    auto it = map.find(cp);
    if (it == map.end()) {
        const std::string name = iconvName(cp);
        // The byte order is spelled out because plain "UTF-16" lets iconv write or expect a byte
        // order mark.
        iconv_t cd = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        it = map.emplace(cp, cd).first;
    }
    if (it->second != iconv_t(-1))
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return it->second;
}

// Invalid is returned only under strict decoding; Unsupported means that iconv has no converter
// for the page. MultiByteToWideChar gives each its own error code.
enum class Decode { Ok, Invalid, Unsupported };

// The platform turns each byte of a single-byte page into one unit. Some of iconv's converters (1255,
// 1258) hold a letter back to join it with a following accent, so such a page is converted byte by
// byte, once per thread, into a table.
bool isSingleBytePage(UINT cp)
{
    // UTF-8 and the double-byte pages such as 932 lie outside these ranges and go through
    // decodeIconv instead.
    return cp == 874 || (cp >= 1250 && cp <= 1258) || (cp >= 28591 && cp <= 28605) || cp == 20127 ||
           (cp >= 437 && cp <= 869);
}

// unit[b] has a meaning only where valid[b] is true.
struct SingleByteTable {
    char16_t unit[256];
    bool valid[256];
};

// Builds the page's table on the thread's first use and returns it, or null when iconv has no
// converter. The pointer stays good for the life of the thread: map nodes do not move, and no
// entry is erased.
const SingleByteTable* singleByteTable(UINT cp)
{
    thread_local std::map<UINT, SingleByteTable> tables;
    auto it = tables.find(cp);
    if (it != tables.end())
        return &it->second;
    iconv_t cd = converter(cp, true);
    if (cd == iconv_t(-1))
        return nullptr;
    // Value-initialized, so a byte that the loop does not fill in stays invalid.
    SingleByteTable table{};
    for (int b = 0; b < 256; ++b) {
        char byte = char(b);
        char* in = &byte;
        size_t inLeft = 1;
        char16_t units[4];
        char* o = reinterpret_cast<char*>(units);
        size_t oLeft = sizeof units;
        // Each byte starts from a clean state; otherwise a letter held back or an error from the
        // previous byte could leak into this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The second call passes no input and makes the converter give up what it holds. For a
        // held letter the first call produces nothing and the flush produces the unit, so both
        // write through the same output pointer before the units are counted.
        const bool converted =
            iconv(cd, &in, &inLeft, &o, &oLeft) != size_t(-1) && iconv(cd, nullptr, nullptr, &o, &oLeft) != size_t(-1);
        const size_t produced = (sizeof units - oLeft) / sizeof(char16_t);
        // A byte must yield exactly one unit. With 8 bytes of room and 6 left, (8 - 6) / 2 = 1
        // passes.
        if (converted && produced == 1) {
            table.unit[b] = units[0];
            table.valid[b] = true;
        } else if (cp == 1252 && isCp1252Unassigned(unsigned(b))) {
            table.unit[b] = char16_t(b);
            table.valid[b] = true;
        }
    }
    return &tables.emplace(cp, table).first->second;
}

// Appends one unit per input byte, so the reserved size is exact when decoding succeeds. In strict
// mode it stops at the first unmapped byte and leaves the units already appended in out; the
// caller must discard them on Invalid.
Decode decodeSingleByte(const SingleByteTable& table, const char* s, size_t n, bool strict, std::u16string& out)
{
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (table.valid[b])
            out += table.unit[b];
        else if (strict)
            return Decode::Invalid;
        else
            out += kReplacement;
    }
    return Decode::Ok;
}

// Whatever a converter still holds (a letter waiting for an accent) goes out too.
void flushConverter(iconv_t cd, std::u16string& out)
{
    char16_t buf[8];
    char* o = reinterpret_cast<char*>(buf);
    size_t oLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buf, (sizeof buf - oLeft) / sizeof(char16_t));
}

// Decodes multi-byte pages in chunks of up to 256 units. iconv advances in and inLeft itself, so
// each pass continues where the last one stopped, whether it ended on a full buffer or on bad
// input.
Decode decodeIconv(UINT cp, const char* s, size_t n, bool strict, std::u16string& out)
{
    iconv_t cd = converter(cp, true);
    if (cd == iconv_t(-1))
        return Decode::Unsupported;
    char* in = const_cast<char*>(s);
    size_t inLeft = n;
    char16_t buf[256];
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(buf);
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        // What was converted before an error or a full buffer is kept, so this comes before the
        // result is examined.
        out.append(buf, (sizeof buf - oLeft) / sizeof(char16_t));
        if (rc != size_t(-1))
            break;
        // E2BIG only says that buf is full. The input position has already moved on, and the next
        // pass has an empty buffer.
        if (errno == E2BIG)
            continue;
        // EILSEQ or an incomplete sequence at the end; what the converter held came before it
        flushConverter(cd, out);
        const unsigned char bad = static_cast<unsigned char>(*in);
        size_t skip = 1;
        // The text appended so far stays in out, but MultiByteToWideChar returns an error without
        // using it.
        if (strict) {
            return Decode::Invalid;
        } else {
            out += kReplacement;
            if (cp == CP_UTF8) {
                // One replacement for the lead byte and the continuation bytes that came with it.
                const size_t tail = bad >= 0xF0 ? 3 : bad >= 0xE0 ? 2 : bad >= 0xC0 ? 1 : 0;
                // For E2 82 41 the lead byte allows a tail of 2. 82 is a continuation byte, so
                // skip becomes 2; 41 is not, so the loop stops. The result is one U+FFFD followed
                // by "A". The inLeft test keeps the look-ahead inside the input when a sequence is
                // cut off at the end.
                while (skip <= tail && skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                    ++skip;
            }
        }
        in += skip;
        inLeft -= skip;
    }
    flushConverter(cd, out);
    return Decode::Ok;
}

// Encodes UTF-16 and puts defaultChar in place of what the page cannot hold, setting usedDefault
// when it does. The flag is never cleared here, so the caller must initialize it. Returns false
// only when there is no converter.
bool encodeIconv(UINT cp, const char16_t* s, size_t n, char defaultChar, bool& usedDefault, std::string& out)
{
    iconv_t cd = converter(cp, false);
    if (cd == iconv_t(-1))
        return false;
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(s));
    size_t inLeft = n * sizeof(char16_t);
    char buf[512];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, sizeof buf - oLeft);
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // After an error other than E2BIG, iconv leaves in at the unit it could not convert.
        const char16_t unit = *reinterpret_cast<char16_t*>(in);
        // The reverse of the special case in singleByteTable: U+0081 goes back to byte 81 and does
        // not count as a use of the default character.
        if (cp == 1252 && isCp1252Unassigned(unit)) {
            out += char(unit);
        } else {
            out += defaultChar;
            usedDefault = true;
        }
        // A surrogate pair is four bytes and is skipped as one character, so an emoji that the
        // page lacks yields one default character, not two. A high surrogate at the very end has
        // only two bytes left.
        const size_t skip = (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) ? 4 : 2;
        in += std::min(skip, inLeft);
        inLeft -= std::min(skip, inLeft);
        // Clears the state left by the error before converting resumes after the skipped unit.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

}  // namespace

extern "C" {

// Returns the ANSI code page from the registry, or 1252 when the value is missing, empty, not
// purely decimal, too large or zero.
UINT WINAPI GetACP()
{
    // Read again only when the machine hive may have changed, in this process or another.
    static std::mutex mutex;
    static uint64_t cachedStamp = 0;
    static bool cached = false;
    static UINT cachedValue = 1252;
    // Taken before the value is read: if the hive changes in between, the older stamp is cached,
    // and the next call sees a difference and reads again.
    const uint64_t stamp = vnwin32::registryChangeStamp(HKEY_LOCAL_MACHINE);
    std::lock_guard lock(mutex);
    if (cached && stamp == cachedStamp)
        return cachedValue;
    UINT value = 1252;
    if (auto text = vnwin32::registryReadText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                              u"ACP")) {
        UINT parsed = 0;
        bool digits = !text->empty();
        for (char16_t c : *text) {
            // The size test comes before the multiplication, so parsed is at most 100000 * 10 + 9
            // and cannot overflow.
            if (c < u'0' || c > u'9' || parsed > 100000) {
                digits = false;
                break;
            }
            parsed = parsed * 10 + (c - u'0');
        }
        if (digits && parsed != 0)
            value = parsed;
    }
    cached = true;
    cachedStamp = stamp;
    cachedValue = value;
    return value;
}

// Tests the byte alone, without context. In these pages a trail byte can have the same value as a
// lead byte, so callers must step through a string from its start.
BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar)
{
    switch (resolveCodePage(CodePage)) {
    case 932:
        return (TestChar >= 0x81 && TestChar <= 0x9F) || (TestChar >= 0xE0 && TestChar <= 0xFC);
    case 936:
    case 949:
    case 950:
        return TestChar >= 0x81 && TestChar <= 0xFE;
    default:
        return FALSE;
    }
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar)
{
    return IsDBCSLeadByteEx(GetACP(), TestChar);
}

// Decodes the whole input into a temporary string first and only then looks at the caller's
// buffer. The size query and the real call therefore agree, and the buffer is untouched on any
// failure.
int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is part of the input, so it is converted and counted: "ab" gives 3.
    // With an explicit length no terminator is added.
    const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
    const UINT cp = resolveCodePage(CodePage);
    std::u16string out;
    Decode result = Decode::Unsupported;
    if (isSingleBytePage(cp)) {
        if (const SingleByteTable* table = singleByteTable(cp))
            result = decodeSingleByte(*table, lpMultiByteStr, n, strict, out);
    } else {
        result = decodeIconv(cp, lpMultiByteStr, n, strict, out);
    }
    if (result == Decode::Unsupported) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (result == Decode::Invalid) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A size of zero is a query: the needed number of units is returned and nothing is written.
    if (cchWideChar == 0)
        return int(out.size());
    if (out.size() > size_t(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return int(out.size());
}

// The counterpart of MultiByteToWideChar, with the same rules for -1, for the size query and for a
// buffer that is too small. The flags are ignored.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    const UINT cp = resolveCodePage(CodePage);
    // UTF-8 accepts neither a default character nor the used-default flag, so passing either one
    // is an error.
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) || (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = cchWideChar == -1 ? vnwin32::wideLength(lpWideCharStr) + 1 : size_t(cchWideChar);
    const char defaultChar = lpDefaultChar ? lpDefaultChar[0] : '?';
    bool usedDefault = false;
    std::string out;
    if (cp == CP_UTF8) {
        out = vnwin32::toUtf8(std::u16string_view(lpWideCharStr, n));
    } else if (!encodeIconv(cp, lpWideCharStr, n, defaultChar, usedDefault, out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set before the size checks, so a size query or a call with too small a buffer reports it as
    // well.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte == 0)
        return int(out.size());
    if (out.size() > size_t(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, out.data(), out.size());
    return int(out.size());
}

}  // extern "C"
