// Kernel services: modules and resources, files, environment, computer name, code pages, date
// format and collation. Paths use the backslash as the platform does; a forward slash is accepted too.
#pragma once

#include "winerror.h"
#include "wintypes.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

typedef void* DLL_DIRECTORY_COOKIE;

// Files
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

// Code pages
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008

// Locales, date format, collation
#define LOCALE_USER_DEFAULT ((LCID)0x0400)
#define LOCALE_SYSTEM_DEFAULT ((LCID)0x0800)
#define LOCALE_INVARIANT ((LCID)0x007F)
#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

#define MAX_COMPUTERNAME_LENGTH 15

extern "C" {
// Diagnostics. The text goes to standard error as it is (callers end their lines themselves), and
// to the handler a host set with VnSetDebugOutputHandler, from whichever thread calls.
VNWIN32_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
VNWIN32_API void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);

// Memory. Zeroes a buffer that held a secret (a password) before it is released; unlike memset,
// the call is never optimised away. Returns ptr.
VNWIN32_API LPVOID WINAPI SecureZeroMemory(LPVOID ptr, SIZE_T cnt);

// Modules. A module handle is the image base of the loaded file. A bare file name is looked for in
// the host program's folder, then in the folders added with AddDllDirectory, never in the current
// directory.
VNWIN32_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
VNWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
VNWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
VNWIN32_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
VNWIN32_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
VNWIN32_API DLL_DIRECTORY_COOKIE WINAPI AddDllDirectory(LPCWSTR NewDirectory);
VNWIN32_API BOOL WINAPI RemoveDllDirectory(DLL_DIRECTORY_COOKIE Cookie);

// Resources of a loaded module (see resfmt.h for the layout of the data).
VNWIN32_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
VNWIN32_API HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
VNWIN32_API HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
VNWIN32_API LPVOID WINAPI LockResource(HGLOBAL hResData);
VNWIN32_API DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Files
VNWIN32_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                      LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                      DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
VNWIN32_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                                 LPOVERLAPPED lpOverlapped);
VNWIN32_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                  LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
VNWIN32_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                        DWORD dwMoveMethod);
VNWIN32_API DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// What a handle opened: FILE_TYPE_DISK for a regular file only, FILE_TYPE_CHAR for a character
// device, FILE_TYPE_PIPE for a FIFO or socket, FILE_TYPE_UNKNOWN otherwise (block devices too).
// Opening never blocks; reads block only on a regular file (elsewhere: ERROR_NO_DATA when none waits).
VNWIN32_API DWORD WINAPI GetFileType(HANDLE hFile);
VNWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject);

// Events and waits. An event is signalled by SetEvent from any thread; a manual-reset event stays
// signalled until ResetEvent, an auto-reset one is reset by the wait that it ends. Handles are
// closed with CloseHandle.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
VNWIN32_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                       LPCWSTR lpName);
VNWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent);
VNWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent);
VNWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// bWaitAll must be FALSE: the first signalled handle ends the wait.
VNWIN32_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                                DWORD dwMilliseconds);

// Environment and machine
VNWIN32_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
VNWIN32_API BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
VNWIN32_API DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);
VNWIN32_API BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);

// Code pages. The system ANSI code page is a machine setting: HKEY_LOCAL_MACHINE
// SYSTEM\CurrentControlSet\Control\Nls\CodePage, value ACP (text); 1252 when absent.
VNWIN32_API UINT WINAPI GetACP();
VNWIN32_API BOOL WINAPI IsDBCSLeadByte(BYTE TestChar);
VNWIN32_API BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
VNWIN32_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                           LPWSTR lpWideCharStr, int cchWideChar);
VNWIN32_API int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                           LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                           LPBOOL lpUsedDefaultChar);

// Short date: the user's picture (HKEY_CURRENT_USER Control Panel\International, sShortDate) when
// set, else the process locale's short date.
VNWIN32_API int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat,
                                      LPWSTR lpDateStr, int cchDate);
// Locale collation (the process locale); NORM_IGNORECASE compares without regard to case.
VNWIN32_API int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1,
                                      LPCWSTR lpString2, int cchCount2);
VNWIN32_API int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
VNWIN32_API int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
VNWIN32_API int WINAPI lstrlenW(LPCWSTR lpString);
}
