// ANSI code pages and UTF-8. Code page 1252 and UTF-8 are decoded here directly (1252 maps its five
// unassigned bytes to the C1 controls, as the platform's table does); other pages go through iconv,
// with one converter per code page and thread, since a text reader converts character by character.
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

constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
constexpr char16_t kReplacement = 0xFFFD;

UINT resolveCodePage(UINT cp)
{
    if (cp == CP_ACP)
        return GetACP();
    if (cp == CP_OEMCP)
        return 437;
    return cp;
}

std::string iconvName(UINT cp)
{
    switch (cp) {
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 20932: return "EUC-JP";
    case 54936: return "GB18030";
    default: return "CP" + std::to_string(cp);
    }
}

// iconv_t is not safe to share between threads: each thread keeps its own, per code page.
struct ConverterCache {
    std::map<UINT, iconv_t> toWide, fromWide;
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

iconv_t converter(UINT cp, bool toWide)
{
    auto& map = toWide ? t_converters.toWide : t_converters.fromWide;
    auto it = map.find(cp);
    if (it == map.end()) {
        const std::string name = iconvName(cp);
        iconv_t cd = toWide ? iconv_open("UTF-16LE", name.c_str()) : iconv_open(name.c_str(), "UTF-16LE");
        it = map.emplace(cp, cd).first;
    }
    if (it->second != iconv_t(-1))
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return it->second;
}

enum class Decode { Ok, Invalid, Unsupported };

// Decodes UTF-8; each maximal ill-formed subpart is one error.
Decode decodeUtf8(const unsigned char* s, size_t n, bool strict, std::u16string& out)
{
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t v;
        if (b >= 0xC2 && b <= 0xDF) { need = 1; v = b & 0x1F; }
        else if (b == 0xE0) { need = 2; v = b & 0x0F; lo = 0xA0; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) { need = 2; v = b & 0x0F; }
        else if (b == 0xED) { need = 2; v = b & 0x0F; hi = 0x9F; }
        else if (b == 0xF0) { need = 3; v = b & 0x07; lo = 0x90; }
        else if (b >= 0xF1 && b <= 0xF3) { need = 3; v = b & 0x07; }
        else if (b == 0xF4) { need = 3; v = b & 0x07; hi = 0x8F; }
        else {
            if (strict)
                return Decode::Invalid;
            out += kReplacement;
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < n; ++k) {
            const unsigned char c = s[i + k];
            if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF))
                break;
            v = (v << 6) | (c & 0x3F);
        }
        if (k <= need) {
            if (strict)
                return Decode::Invalid;
            out += kReplacement;
            i += k;
            continue;
        }
        i += need + 1;
        if (v >= 0x10000) {
            out += char16_t(0xD800 + ((v - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            out += char16_t(v);
        }
    }
    return Decode::Ok;
}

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
        out.append(buf, (sizeof buf - oLeft) / sizeof(char16_t));
        if (rc != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or an incomplete sequence at the end
        if (strict)
            return Decode::Invalid;
        out += kReplacement;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return Decode::Ok;
}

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
        out += defaultChar;
        usedDefault = true;
        const char16_t unit = *reinterpret_cast<char16_t*>(in);
        const size_t skip = (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) ? 4 : 2;
        in += std::min(skip, inLeft);
        inLeft -= std::min(skip, inLeft);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

}  // namespace

extern "C" {

UINT WINAPI GetACP()
{
    // Cached per registry folder; a registry write of this process makes it read again.
    static std::mutex mutex;
    static std::string cachedFolder;
    static uint64_t cachedGeneration = ~uint64_t(0);
    static UINT cachedValue = 1252;
    const std::string folder = vnwin32::registryFolder();
    const uint64_t generation = vnwin32::registryGeneration();
    std::lock_guard lock(mutex);
    if (folder == cachedFolder && generation == cachedGeneration)
        return cachedValue;
    UINT value = 1252;
    if (auto text = vnwin32::registryReadText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                                              u"ACP")) {
        UINT parsed = 0;
        bool digits = !text->empty();
        for (char16_t c : *text) {
            if (c < u'0' || c > u'9' || parsed > 100000) {
                digits = false;
                break;
            }
            parsed = parsed * 10 + (c - u'0');
        }
        if (digits && parsed != 0)
            value = parsed;
    }
    cachedFolder = folder;
    cachedGeneration = generation;
    cachedValue = value;
    return value;
}

BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar)
{
    switch (resolveCodePage(CodePage)) {
    case 932: return (TestChar >= 0x81 && TestChar <= 0x9F) || (TestChar >= 0xE0 && TestChar <= 0xFC);
    case 936:
    case 949:
    case 950: return TestChar >= 0x81 && TestChar <= 0xFE;
    default: return FALSE;
    }
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) { return IsDBCSLeadByteEx(GetACP(), TestChar); }

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    const bool strict = dwFlags & MB_ERR_INVALID_CHARS;
    const UINT cp = resolveCodePage(CodePage);
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::u16string out;
    Decode result = Decode::Ok;
    if (cp == CP_UTF8) {
        result = decodeUtf8(bytes, n, strict, out);
    } else if (cp == 1252) {
        out.resize(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = (bytes[i] >= 0x80 && bytes[i] <= 0x9F) ? kCp1252High[bytes[i] - 0x80] : char16_t(bytes[i]);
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
    if (cchWideChar == 0)
        return int(out.size());
    if (out.size() > size_t(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, out.data(), out.size() * sizeof(WCHAR));
    return int(out.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    const UINT cp = resolveCodePage(CodePage);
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
    } else if (cp == 1252) {
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const char16_t c = lpWideCharStr[i];
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                out += char(c);
                continue;
            }
            int found = -1;
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == c)
                    found = k;
            if (found >= 0) {
                out += char(0x80 + found);
            } else {
                out += defaultChar;
                usedDefault = true;
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && lpWideCharStr[i + 1] >= 0xDC00 &&
                    lpWideCharStr[i + 1] <= 0xDFFF)
                    ++i;
            }
        }
    } else if (!encodeIconv(cp, lpWideCharStr, n, defaultChar, usedDefault, out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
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
