// Transactions, as far as the registry takes part in them. A registry transaction holds, per hive,
// one database transaction from its first write until it is committed, rolled back or closed: a
// process killed before the commit leaves every hive as it was. Each hive commits on its own.
// While it is open, writes to that hive through keys outside it fail with ERROR_LOCK_VIOLATION;
// reads in this process see its changes.
#pragma once

#include "winerror.h"
#include "wintypes.h"

extern "C" {
// Every argument but the description is ignored; the handle is closed with CloseHandle, which rolls
// back what was not committed.
VNWIN32_API HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, LPVOID UOW,
                                            DWORD CreateOptions, DWORD IsolationLevel, DWORD IsolationFlags,
                                            DWORD Timeout, LPWSTR Description);
VNWIN32_API BOOL WINAPI CommitTransaction(HANDLE TransactionHandle);
VNWIN32_API BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle);
}
