// Last error, accounting, text helpers.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <QChar>

#include <vnwin32/accounting.h>
#include <vnwin32/winerror.h>

#include "internal.h"

// Keeps the last error per thread and the live counters per process, and supplies text, path and
// environment helpers. The counters are atomics indexed by VnCounter; an index outside the array
// is ignored on add, and reads as 0 or an empty name. The path helpers go through the UTF
// converter, so invalid text comes out as U+FFFD.
extern char** environ;

namespace {
thread_local DWORD t_lastError = 0;
std::atomic<long> s_counts[VN_COUNT_MAX];
}  // namespace

extern "C" {

DWORD WINAPI GetLastError()
{
    return t_lastError;
}
void WINAPI SetLastError(DWORD dwErrCode)
{
    t_lastError = dwErrCode;
}

void VnAccountingAdd(int counter, long delta)
{
    if (counter >= 0 && counter < VN_COUNT_MAX)
        s_counts[counter].fetch_add(delta, std::memory_order_relaxed);
}

long VnAccountingGet(int counter)
{
    if (counter < 0 || counter >= VN_COUNT_MAX)
        return 0;
    return s_counts[counter].load(std::memory_order_relaxed);
}

// Each counter is read atomically but the set is not, so changes made by other threads meanwhile
// may show in some counts and not in others.
VnAccounting VnAccountingSnapshot()
{
    VnAccounting a{};
    for (int i = 0; i < VN_COUNT_MAX; ++i)
        a.counts[i] = s_counts[i].load(std::memory_order_relaxed);
    return a;
}

const char* VnAccountingName(int counter)
{
    // The order must follow VnCounter; the spare names fill the slots up to VN_COUNT_MAX.
    static const char* const names[VN_COUNT_MAX] = {"bstr",    "taskmem",    "comobject", "secparams",
                                                    "library", "hoststring", "spare6",    "spare7"};
    if (counter < 0 || counter >= VN_COUNT_MAX)
        return "";
    return names[counter];
}

}  // extern "C"

namespace vnwin32 {

size_t wideLength(const WCHAR* s)
{
    if (!s)
        return 0;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// The view borrows the caller's text and is valid only as long as that is.
std::u16string_view wideView(const WCHAR* s)
{
    return s ? std::u16string_view(s, wideLength(s)) : std::u16string_view();
}

std::string toPosixPath(const WCHAR* path)
{
    std::string p = toUtf8(wideView(path));
    // Replacing single bytes is sound because no byte of a multi-byte UTF-8 sequence equals a
    // backslash.
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

std::u16string toPlatformPath(const std::string& posixPath)
{
    std::u16string p = toUtf16(posixPath);
    for (char16_t& c : p)
        if (c == u'/')
            c = u'\\';
    return p;
}

// Folds to upper case one unit at a time, so the length never changes; surrogates stay as they
// are.
std::u16string foldCase(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - 32);
        } else if (!QChar::isSurrogate(c)) {
            c = char16_t(QChar::toUpper(char32_t(c)));
        }
    }
    return out;
}

std::optional<std::string> environmentValue(const std::string& name)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return std::nullopt;
    if (const char* v = getenv(name.c_str()))
        return std::string(v);
    // No exact match, so the first entry that matches without regard to ASCII case wins. Comparing
    // lengths keeps PATH from matching PATHEXT.
    for (char** e = environ; e && *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq && size_t(eq - *e) == name.size() && strncasecmp(*e, name.c_str(), name.size()) == 0)
            return std::string(eq + 1);
    }
    return std::nullopt;
}

// Needs room for the terminator: "abc" takes a cch of at least 4. On failure dst is left
// untouched.
bool copyTerminated(std::u16string_view text, WCHAR* dst, size_t cch)
{
    if (!dst || cch < text.size() + 1)
        return false;
    std::memcpy(dst, text.data(), text.size() * sizeof(WCHAR));
    dst[text.size()] = 0;
    return true;
}

}  // namespace vnwin32
