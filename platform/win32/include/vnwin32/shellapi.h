// The shell's open verb. In a scripted or test session (VN_SHELL_RECORD set, or recording switched on
// below) the request is recorded and not carried out; otherwise the desktop's opener is started.
#pragma once

#include "wintypes.h"

extern "C" {
// Returns a value above 32 on success.
VNWIN32_API HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                                           LPCWSTR lpDirectory, INT nShowCmd);

// Recording seam: while on, each request is kept (verb, file, show command) instead of being run.
VNWIN32_API void VnShellSetRecording(BOOL on);
VNWIN32_API int VnShellRecordCount();
// Copies request i's verb and file into the buffers (each cch characters); FALSE when out of range.
VNWIN32_API BOOL VnShellGetRecord(int i, LPWSTR verb, int cchVerb, LPWSTR file, int cchFile, INT* showCmd);
VNWIN32_API void VnShellClearRecords();
}
