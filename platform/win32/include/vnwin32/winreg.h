// The registry. HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE each live in one SQLite database. The
// user's is in $XDG_DATA_HOME/vnsecopt/registry, else ~/.local/share/vnsecopt/registry; the
// machine's in a system folder (chosen at build time, default /var/lib/vnsecopt/registry, or
// VN_MACHINE_REGISTRY_DIR) that only root writes: a write there without that right fails with
// ERROR_ACCESS_DENIED. VN_REGISTRY_DIR, when set, holds both (tests and scripts). Reading a hive
// that does not exist creates nothing. Key and value names are case-insensitive; data is kept
// byte-exact. A key name is at most 255 characters and a tree at most 512 levels deep (beyond:
// ERROR_INVALID_PARAMETER). Another process's lock makes a read wait about 2 s and a write about 10 s,
// then fail with ERROR_LOCK_VIOLATION, never read as absent. Concurrent writers from several processes lose no write; a crash mid-write leaves the
// earlier value. A damaged hive file answers ERROR_REGISTRY_CORRUPT and is left as it is.
#pragma once

#include "winerror.h"
#include "wintypes.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define READ_CONTROL 0x00020000L
#define DELETE 0x00010000L
#define KEY_READ (READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY)
#define KEY_WRITE (READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY)
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

// HKEY_CLASSES_ROOT reads the user's Software\Classes first, then the machine's.
extern "C" {
VNWIN32_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                         PHKEY phkResult);
VNWIN32_API LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                                           REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                           PHKEY phkResult, LPDWORD lpdwDisposition);
VNWIN32_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                            LPBYTE lpData, LPDWORD lpcbData);
VNWIN32_API LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                          const BYTE* lpData, DWORD cbData);
VNWIN32_API LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
VNWIN32_API LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);  // only a key without subkeys
VNWIN32_API LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
VNWIN32_API LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                                         LPWSTR lpClass, LPDWORD lpcchClass, void* lpftLastWriteTime);
VNWIN32_API LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                                         LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
VNWIN32_API LSTATUS WINAPI RegCloseKey(HKEY hKey);

// Keys whose writes belong to a registry transaction (ktmw32.h); keys opened or created below one
// belong to it too.
VNWIN32_API LSTATUS WINAPI RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                                 PHKEY phkResult, HANDLE hTransaction, LPVOID pExtendedParemeter);
VNWIN32_API LSTATUS WINAPI RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                                   DWORD dwOptions, REGSAM samDesired,
                                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                                   LPDWORD lpdwDisposition, HANDLE hTransaction,
                                                   LPVOID pExtendedParemeter);

// The stand-in's own: the file that holds HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (UTF-8, cut to
// cbFile bytes with its terminator), and whether it opens as a hive: ERROR_SUCCESS, or
// ERROR_REGISTRY_CORRUPT when the file is damaged (it is never written then), or ERROR_CANTOPEN.
VNWIN32_API LSTATUS WINAPI VnRegistryHiveStatus(HKEY hHive, LPSTR lpFile, DWORD cbFile);
}
