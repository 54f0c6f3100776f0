// Counted strings and the COM task allocator. Both keep live counts (accounting.h).
#pragma once

#include "wintypes.h"

extern "C" {
// A counted string: a 4-byte byte-length prefix, the UTF-16 text, a terminator. The BSTR points at
// the text. All functions accept null.
VNWIN32_API BSTR WINAPI SysAllocString(const OLECHAR* psz);
VNWIN32_API BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
VNWIN32_API UINT WINAPI SysStringLen(BSTR pbstr);
VNWIN32_API UINT WINAPI SysStringByteLen(BSTR bstr);
VNWIN32_API void WINAPI SysFreeString(BSTR bstrString);

VNWIN32_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
VNWIN32_API LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
VNWIN32_API void WINAPI CoTaskMemFree(LPVOID pv);
}
