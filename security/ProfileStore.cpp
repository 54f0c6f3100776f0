// The remembered value "VnSecOpt:LastCertificate" under the user's current host profile.
#include "ProfileStore.h"

#include <climits>
#include <cstdlib>

#include <HostApi.h>

namespace {

// Keeps one setting in the registry as text whose first five characters tell its type, and turns
// that text back into a typed value. Reads and writes both begin with ProfileKeyPath, which joins
// the host's product key and the CPROFILE variable; when it yields null, the read finds nothing
// and the write returns false. A read goes from the raw registry text through the prefix check to
// a ProfileValue, and for display on to plain text. Texts are handed out in static buffers that
// the functions share, so building a path overwrites what ResultBufferToText last returned.
constexpr size_t kRawChars = 8192 / sizeof(WCHAR);  // 4095 characters and the terminator
constexpr size_t kValueTextChars = 1024;
constexpr size_t kDisplayChars = 300;
constexpr size_t kKeyPathChars = 1024;
constexpr size_t kFormatChars = 1024;
constexpr size_t kRealChars = 32;
// The single underscore of "REAL_" keeps all three prefixes at this length, so one offset strips
// whichever matched.
constexpr size_t kPrefixLength = 5;

constexpr WCHAR kValueName[] = u"VnSecOpt:LastCertificate";
constexpr WCHAR kStrPrefix[] = u"STR__";
constexpr WCHAR kIntPrefix[] = u"INT__";
constexpr WCHAR kRealPrefix[] = u"REAL_";

// Results stay valid until the next call that fills the same buffer.
WCHAR s_rawText[kRawChars];
WCHAR s_valueText[kValueTextChars];
WCHAR s_displayText[kDisplayChars];

// A text shorter than the prefix fails the length test, so the empty text of a failed read matches
// no kind.
bool HasPrefix(const WCHAR* text, const WCHAR* prefix)
{
    return vn_wcsnlen(text, kPrefixLength) == kPrefixLength && vn_wcsncmp(text, prefix, kPrefixLength) == 0;
}

// Clamps instead of wrapping: where long has 64 bits, 3000000000 becomes 2147483647. Where long
// has 32 bits, neither test can be true.
int32_t ToInt32(long value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool IsDecimalDigit(WCHAR c)
{
    return c >= u'0' && c <= u'9';
}

// Length of the decimal number that starts the text (white space, sign, digits, decimal point,
// exponent), 0 when there is none. The run-time's conversion alone would also read hexadecimal
// floats, "inf" and "nan", which are no stored reals.
size_t DecimalNumberLength(const WCHAR* text)
{
    size_t i = 0;
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    while (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))
        ++i;
    if (text[i] == u'+' || text[i] == u'-')
        ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." and "-" are
    // not.
    size_t digits = 0;
    for (; IsDecimalDigit(text[i]); ++i)
        ++digits;
    if (text[i] == u'.') {
        for (++i; IsDecimalDigit(text[i]); ++i)
            ++digits;
    }
    if (digits == 0)
        return 0;
    if (text[i] == u'e' || text[i] == u'E') {
        // The exponent is scanned with its own index, and i moves only if a digit follows: "2e+3"
        // gives 4, but "2e+" gives 1 and reads as plain 2.
        size_t exponent = i + 1;
        if (text[exponent] == u'+' || text[exponent] == u'-')
            ++exponent;
        if (IsDecimalDigit(text[exponent])) {
            while (IsDecimalDigit(text[exponent]))
                ++exponent;
            i = exponent;
        }
    }
    return i;
}

// The run-time converts only the decimal part, copied out so that nothing after it is read.
double ReadDecimalNumber(const WCHAR* text)
{
    const size_t length = DecimalNumberLength(text);
    // A text without a leading number reads as 0.0, just like a stored zero. A length of kRawChars
    // would leave no room for the terminator.
    if (length == 0 || length >= kRawChars)
        return 0.0;
    WCHAR number[kRawChars];
    for (size_t i = 0; i < length; ++i)
        number[i] = text[i];
    number[length] = u'\0';
    return vn_wcstod(number, nullptr);
}

// The raw buffer holds `bytes` bytes of text just read; true when it is a terminated text that fits.
bool TerminateRawText(DWORD bytes)
{
    // The registry may hold a string without its terminator, so the last character read decides.
    // Zero bytes become an empty text, and a full buffer passes only if it already ends in the
    // terminator.
    size_t chars = bytes / sizeof(WCHAR);
    if (chars > 0 && s_rawText[chars - 1] == u'\0')
        return true;
    if (chars >= kRawChars)
        return false;  // no room left for the terminator
    s_rawText[chars] = u'\0';
    return true;
}

// Expands into a second buffer because source and destination must not overlap. The returned count
// includes the terminator, so exactly kRawChars still fits; on failure the unexpanded text stays
// for the caller to discard.
bool ExpandRawText()
{
    WCHAR expanded[kRawChars];
    DWORD needed = ExpandEnvironmentStringsW(s_rawText, expanded, kRawChars);
    if (needed == 0 || needed > kRawChars)
        return false;
    wcscpy_s(s_rawText, kRawChars, expanded);
    return true;
}

}  // namespace

const WCHAR* ResultBufferToText(ResultBuffer* buffer)
{
    if (buffer == nullptr) {
        wcscpy_s(s_valueText, kValueTextChars, u"Sysvar error");
        return s_valueText;
    }
    switch (buffer->typeCode) {
    case RTREAL:
        vndbRToS(buffer->resval.rreal, -1, -1, s_valueText);
        break;
    case RTSHORT:
        _snwprintf_s(s_valueText, kFormatChars, _TRUNCATE, u"%d", static_cast<int>(buffer->resval.rint));
        break;
    case RTANG:
        vndbAngToS(buffer->resval.rreal, -1, -1, s_valueText);
        break;
    case RTSTR:
        _snwprintf_s(s_valueText, kFormatChars, _TRUNCATE, u"%s",
                     buffer->resval.rstring != nullptr ? buffer->resval.rstring : u"");
        // The conversion consumes the host's text.
        vorn_free(buffer->resval.rstring);
        // Without this the caller's buffer would keep a pointer to released memory; a second
        // conversion now gives an empty text.
        buffer->resval.rstring = nullptr;
        break;
    case RTLONG:
        _snwprintf_s(s_valueText, kFormatChars, _TRUNCATE, u"%ld", static_cast<LONG>(buffer->resval.rlong));
        break;
    default:
        _snwprintf_s(s_valueText, kFormatChars, _TRUNCATE, u"%s", u"Sysvar error");
        break;
    }
    return s_valueText;
}

// Null when the product key and profile name make a path that does not fit: a cut path would name
// some other key, so the store then reads nothing and writes nothing.
const WCHAR* ProfileKeyPath(WCHAR* keyPath)
{
    // If CPROFILE cannot be read, the profile part of the path stays empty rather than holding
    // text from an earlier conversion.
    s_valueText[0] = u'\0';
    const WCHAR* profile = s_valueText;
    ResultBuffer result = {};
    if (vnedGetVar(u"CPROFILE", &result) == RTNORM)
        profile = ResultBufferToText(&result);

    const WCHAR* productKey = nullptr;
    if (VnDbHostApplicationServices* services = vndbHostApplicationServices())
        productKey = services->getUserRegistryProductKey();
    if (productKey == nullptr)
        productKey = u"";

    // With _TRUNCATE a cut result returns -1, which is how a path that is too long is noticed.
    // Product key "Software\Demo" and profile "Main" give "Software\Demo\Profiles\Main\General".
    if (_snwprintf_s(keyPath, kKeyPathChars, _TRUNCATE, u"%s\\Profiles\\%s\\General", productKey, profile) < 0)
        return nullptr;
    return keyPath;
}

// Returns the shared raw buffer, not null: a missing key, another value type or an oversized text
// all come back as the same empty text.
const WCHAR* ReadProfileRaw(const WCHAR* keyPath)
{
    s_rawText[0] = u'\0';
    if (keyPath == nullptr)
        return s_rawText;

    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return s_rawText;

    DWORD type = REG_NONE;
    // Goes in as the buffer's capacity in bytes and comes back as the size of the data.
    DWORD bytes = sizeof(s_rawText);
    LSTATUS status = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<LPBYTE>(s_rawText), &bytes);
    bool usable = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes <= sizeof(s_rawText) &&
                  TerminateRawText(bytes);
    // Expansion needs terminated input, so it runs only after TerminateRawText has succeeded.
    if (usable && type == REG_EXPAND_SZ)
        usable = ExpandRawText();
    if (!usable)
        s_rawText[0] = u'\0';

    RegCloseKey(key);
    return s_rawText;
}

// Returns the kind, so "INT__42" gives PROFILE_INT with integer 42. For PROFILE_STR the caller
// must free the text, which is null if the copy could not be allocated. For PROFILE_NONE the union
// is left untouched.
int DecodeProfileValue(const WCHAR* keyPath, ProfileValue* value)
{
    const WCHAR* raw = ReadProfileRaw(keyPath);
    if (value == nullptr)
        return PROFILE_NONE;
    const WCHAR* rest = raw + kPrefixLength;
    if (HasPrefix(raw, kStrPrefix)) {
        value->kind = PROFILE_STR;
        value->text = _wcsdup(rest);
    } else if (HasPrefix(raw, kIntPrefix)) {
        value->kind = PROFILE_INT;
        value->integer = ToInt32(vn_wcstol(rest, nullptr, 10));
    } else if (HasPrefix(raw, kRealPrefix)) {
        value->kind = PROFILE_REAL;
        value->real = ReadDecimalNumber(rest);
    } else {
        value->kind = PROFILE_NONE;
    }
    return value->kind;
}

int ReadProfileValue(ProfileValue* value)
{
    WCHAR keyPath[kKeyPathChars];
    return DecodeProfileValue(ProfileKeyPath(keyPath), value);
}

const WCHAR* ReadProfileText()
{
    ProfileValue value = {};
    value.kind = PROFILE_NONE;
    switch (ReadProfileValue(&value)) {
    case PROFILE_STR:
        if (value.text != nullptr) {
            wcsncpy_s(s_displayText, kDisplayChars, value.text, _TRUNCATE);
            // DecodeProfileValue handed over a heap copy; the display buffer holds its own by now.
            free(value.text);
        } else {
            s_displayText[0] = u'\0';
        }
        break;
    case PROFILE_REAL:
        vndbRToS(value.real, -1, -1, s_displayText);
        break;
    case PROFILE_INT:
        _snwprintf_s(s_displayText, kDisplayChars, _TRUNCATE, u"%d", static_cast<int>(value.integer));
        break;
    default:
        s_displayText[0] = u'\0';
        break;
    }
    return s_displayText;
}

// An unknown kind, PROFILE_NONE included, is refused before the registry is touched, so it cannot
// clear the stored value. Of the 1023 characters that fit, the prefix takes 5, and a text is cut
// after 1018.
bool StoreProfileValue(const WCHAR* keyPath, const ProfileValue* value)
{
    if (keyPath == nullptr || value == nullptr)
        return false;

    WCHAR encoded[kFormatChars];
    switch (value->kind) {
    case PROFILE_STR:
        _snwprintf_s(encoded, kFormatChars, _TRUNCATE, u"STR__%s", value->text != nullptr ? value->text : u"");
        break;
    case PROFILE_REAL: {
        // The host's text for unit mode 1 is far shorter than this scratch; it is cut to 32 all the same.
        WCHAR scratch[kFormatChars] = {};
        vndbRToS(value->real, 1, 15, scratch);
        WCHAR number[kRealChars];
        wcsncpy_s(number, kRealChars, scratch, _TRUNCATE);
        _snwprintf_s(encoded, kFormatChars, _TRUNCATE, u"REAL_%s", number);
        break;
    }
    case PROFILE_INT:
        _snwprintf_s(encoded, kFormatChars, _TRUNCATE, u"INT__%d", static_cast<int>(value->integer));
        break;
    default:
        return false;
    }

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // The registry wants the size in bytes with the terminator: "INT__7" has 6 characters and is
    // stored as 14 bytes.
    DWORD bytes = static_cast<DWORD>((vn_wcslen(encoded) + 1) * sizeof(WCHAR));
    LSTATUS status = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(encoded), bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteProfileValue(const ProfileValue* value)
{
    WCHAR keyPath[kKeyPathChars];
    return StoreProfileValue(ProfileKeyPath(keyPath), value);
}
