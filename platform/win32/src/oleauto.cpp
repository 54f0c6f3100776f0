// Counted strings and the task allocator, with live counts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <vnwin32/accounting.h>
#include <vnwin32/oleauto.h>
#include <vnwin32/winbase.h>

#include "internal.h"

namespace {
// Makes length-prefixed strings and task memory on top of malloc, keeping a live count of both
// through VnAccountingAdd. A string block holds a 4-byte length in bytes, the characters and a
// terminator, and callers get the address just past the length. Strings must therefore go back
// through SysFreeString, which steps back to the true start of the block.
constexpr size_t kPrefix = sizeof(uint32_t);

uint32_t* prefixOf(BSTR s)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kPrefix);
}
}  // namespace

extern "C" {

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Keeps the whole block's size within 32 bits, as the prefix is. With two-byte characters, 3
    // of them take 4 + 6 + 2 = 12 bytes.
    if (ui > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = size_t(ui) * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const uint32_t byteLen = uint32_t(bytes);
    std::memcpy(block, &byteLen, kPrefix);
    BSTR text = reinterpret_cast<BSTR>(block + kPrefix);
    if (strIn)
        std::memcpy(text, strIn, bytes);
    text[ui] = 0;
    VnAccountingAdd(VN_COUNT_BSTR, 1);
    return text;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return SysAllocStringLen(psz, UINT(vnwin32::wideLength(psz)));
}

UINT WINAPI SysStringByteLen(BSTR bstr)
{
    return bstr ? *prefixOf(bstr) : 0;
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (!bstrString)
        return;
    // Any string may have held a password: the whole block goes back zeroed.
    uint32_t* block = prefixOf(bstrString);
    SecureZeroMemory(block, kPrefix + *block + sizeof(OLECHAR));
    std::free(block);
    VnAccountingAdd(VN_COUNT_BSTR, -1);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb)
{
    // A request for 0 bytes still gets a block, so null means failure.
    void* p = std::malloc(cb ? cb : 1);
    if (p)
        VnAccountingAdd(VN_COUNT_TASKMEM, 1);
    return p;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb)
{
    if (!pv)
        return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    // The count stays as it is: one block replaces another, and on failure the old one is still
    // allocated and owned by the caller.
    return std::realloc(pv, cb);
}

void WINAPI CoTaskMemFree(LPVOID pv)
{
    if (!pv)
        return;
    std::free(pv);
    VnAccountingAdd(VN_COUNT_TASKMEM, -1);
}

}  // extern "C"
