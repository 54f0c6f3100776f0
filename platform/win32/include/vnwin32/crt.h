// The C run-time's wide-string functions for WCHAR (char16_t) text. Where the standard name would
// collide with the C library's wchar_t function it carries a vn_ prefix; the run-time's own
// extensions keep their names.
#pragma once

#include <cstdarg>

#include "wintypes.h"

#define _TRUNCATE ((size_t)-1)
#define STRUNCATE 80

VNWIN32_API size_t vn_wcslen(const WCHAR* s);
VNWIN32_API size_t vn_wcsnlen(const WCHAR* s, size_t maxCount);
VNWIN32_API int vn_wcscmp(const WCHAR* a, const WCHAR* b);
VNWIN32_API int vn_wcsncmp(const WCHAR* a, const WCHAR* b, size_t n);
VNWIN32_API int _wcsicmp(const WCHAR* a, const WCHAR* b);  // ASCII letters folded, as the C locale does
VNWIN32_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t n);
VNWIN32_API const WCHAR* vn_wcschr(const WCHAR* s, WCHAR c);
VNWIN32_API WCHAR* vn_wcschr(WCHAR* s, WCHAR c);
VNWIN32_API const WCHAR* vn_wcsrchr(const WCHAR* s, WCHAR c);
VNWIN32_API WCHAR* vn_wcsrchr(WCHAR* s, WCHAR c);
VNWIN32_API const WCHAR* vn_wcsstr(const WCHAR* s, const WCHAR* sub);
VNWIN32_API WCHAR* vn_wcsstr(WCHAR* s, const WCHAR* sub);
VNWIN32_API WCHAR* _wcsdup(const WCHAR* s);  // released with free()
VNWIN32_API long vn_wcstol(const WCHAR* s, WCHAR** end, int base);
VNWIN32_API double vn_wcstod(const WCHAR* s, WCHAR** end);
// Returns 0, or an error (EINVAL, ERANGE); with count _TRUNCATE it truncates and returns STRUNCATE.
VNWIN32_API int wcscpy_s(WCHAR* dst, size_t dstSize, const WCHAR* src);
VNWIN32_API int wcsncpy_s(WCHAR* dst, size_t dstSize, const WCHAR* src, size_t count);
VNWIN32_API int wcscat_s(WCHAR* dst, size_t dstSize, const WCHAR* src);

// printf-style formatting of WCHAR text. Conversions: %s (WCHAR text; %hs narrow text), %c, %d, %i,
// %u, %x, %X, %ld, %lu, %lld, %llu, %f, %g, %e, %p, %%, with flags, width and precision (also *).
// swprintf_s: the result must fit; else dst becomes empty and -1 is returned.
// _snwprintf_s with count _TRUNCATE: the result is cut to fit and -1 is returned when cut.
VNWIN32_API int swprintf_s(WCHAR* dst, size_t dstSize, const WCHAR* format, ...);
VNWIN32_API int _snwprintf_s(WCHAR* dst, size_t dstSize, size_t count, const WCHAR* format, ...);
VNWIN32_API int _vsnwprintf_s(WCHAR* dst, size_t dstSize, size_t count, const WCHAR* format, va_list args);
// Length that the formatted text needs, without the terminator.
VNWIN32_API int _vscwprintf(const WCHAR* format, va_list args);

// A library's caches need not be taken apart when the whole process ends: after
// VnWatchProcessExit, VnProcessExiting is TRUE in the exit handlers that were registered before
// that call (a library's statics), and FALSE while a library is merely unloaded.
VNWIN32_API void VnWatchProcessExit();
VNWIN32_API BOOL VnProcessExiting();
