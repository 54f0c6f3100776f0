// Environment variables, their expansion and the computer name.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vnwin32/winbase.h>

#include "internal.h"

extern "C" {

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    // An empty result needs care here: a variable set to nothing and a missing variable both
    // return 0, so only the last error tells them apart.
    const auto value = vnwin32::environmentValue(vnwin32::toUtf8(vnwin32::wideView(lpName)));
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string text = vnwin32::toUtf16(*value);
    // The return value has two meanings. When the buffer is absent or too small it is the size to
    // allocate, terminator included; after a copy it is the length without it. The value "abc"
    // gives 4 in the first case and 3 in the second.
    if (!lpBuffer || nSize < text.size() + 1)
        return DWORD(text.size() + 1);
    std::memcpy(lpBuffer, text.data(), text.size() * sizeof(WCHAR));
    lpBuffer[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(text.size());
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue)
{
    const std::string name = vnwin32::toUtf8(vnwin32::wideView(lpName));
    // setenv and unsetenv refuse such names as well, but testing first keeps
    // ERROR_INVALID_PARAMETER apart from the memory error reported below.
    if (name.empty() || name.find('=') != std::string::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null value removes the variable, and removing one that is not set still succeeds. An empty
    // string is different: it keeps the variable with an empty value.
    const int rc =
        lpValue ? setenv(name.c_str(), vnwin32::toUtf8(vnwin32::wideView(lpValue)).c_str(), 1) : unsetenv(name.c_str());
    if (rc != 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// Makes a single pass from left to right. Text that came from a variable is appended and never
// scanned again, so a % inside a value stays literal.
DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string_view src = vnwin32::wideView(lpSrc);
    std::u16string out;
    size_t i = 0;
    while (i < src.size()) {
        if (src[i] == u'%') {
            const size_t close = src.find(u'%', i + 1);
            // With close == i + 1 the name is empty, as in "%%". The first % is then copied as
            // plain text and the second is tried as an opener.
            if (close != std::u16string_view::npos && close > i + 1) {
                const auto value = vnwin32::environmentValue(vnwin32::toUtf8(src.substr(i + 1, close - i - 1)));
                if (value) {
                    out += vnwin32::toUtf16(*value);
                    i = close + 1;
                    continue;
                }
                // An unknown name stays as written; its closing % may open the next name.
                out.append(src.substr(i, close - i));
                // Resumes on the closing % itself. With HOME=/root and no variable "no",
                // "%no%HOME%" first yields "%no", then expands HOME, giving "%no/root".
                i = close;
                continue;
            }
        }
        out += src[i++];
    }
    // The count covers the whole result and its terminator whether or not it fitted, so a return
    // above nSize tells the caller that nothing was written.
    const DWORD needed = DWORD(out.size() + 1);
    if (lpDst && nSize >= needed) {
        std::memcpy(lpDst, out.data(), out.size() * sizeof(WCHAR));
        lpDst[out.size()] = 0;
    }
    return needed;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize)
{
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // gethostname may leave a cut-off name unterminated. Zeroing the array and offering one byte
    // less keeps a final zero in place.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // The platform gives the short computer name: the host name up to its first dot, in capitals,
    // at most MAX_COMPUTERNAME_LENGTH characters.
    std::string shortName(host);
    shortName = shortName.substr(0, shortName.find('.'));
    if (shortName.size() > MAX_COMPUTERNAME_LENGTH)
        shortName.resize(MAX_COMPUTERNAME_LENGTH);
    // Plain ASCII arithmetic keeps the result independent of the process's C locale.
    for (char& c : shortName)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    const std::u16string name = vnwin32::toUtf16(shortName);
    // *nSize is the capacity on entry. For "PC1" it becomes 4 on overflow, terminator included,
    // but 3 on success.
    if (!lpBuffer || *nSize < name.size() + 1) {
        *nSize = DWORD(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.data(), name.size() * sizeof(WCHAR));
    lpBuffer[name.size()] = 0;
    *nSize = DWORD(name.size());
    return TRUE;
}

}  // extern "C"
