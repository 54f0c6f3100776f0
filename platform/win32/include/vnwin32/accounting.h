// Live counts of what the stand-ins hand out, so that tests can check that an operation gave back
// everything it obtained.
#pragma once

#include "wintypes.h"

enum VnCounter {
    VN_COUNT_BSTR = 0,        // counted strings alive
    VN_COUNT_TASKMEM = 1,     // task-allocator blocks alive
    VN_COUNT_COMOBJECT = 2,   // component objects alive (the components count their own)
    VN_COUNT_SECPARAMS = 3,   // SecurityParams clones not yet disposed (the host counts them)
    VN_COUNT_LIBRARY = 4,     // LoadLibraryW handles not yet freed (COM's own loads excluded)
    VN_COUNT_HOSTSTRING = 5,  // host-allocated texts not yet released with vorn_free
    VN_COUNT_MAX = 8
};

struct VnAccounting {
    long counts[VN_COUNT_MAX];
};

extern "C" {
VNWIN32_API void VnAccountingAdd(int counter, long delta);
VNWIN32_API long VnAccountingGet(int counter);
VNWIN32_API VnAccounting VnAccountingSnapshot();
VNWIN32_API const char* VnAccountingName(int counter);  // "bstr", "taskmem", ...

// Receives every OutputDebugString text (UTF-8) besides standard error, on the calling thread: a
// host shows the components' reports in its own window. Null turns it off.
typedef void (*VnDebugOutputHandler)(const char* text, void* context);
VNWIN32_API void VnSetDebugOutputHandler(VnDebugOutputHandler handler, void* context);

// Called after every SecureZeroMemory with the block it zeroed, so that a test can see that a
// buffer was wiped before it was released without reading freed memory. Null turns it off.
typedef void (*VnWipeObserver)(const void* block, size_t bytes);
VNWIN32_API void VnSetWipeObserver(VnWipeObserver observer);
}
