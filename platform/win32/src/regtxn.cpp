// Registry transactions: per hive, one SQLite write transaction from the first write through a
// transacted key until the commit (see ktmw32.h).
#include <mutex>
#include <set>
#include <vector>

#include <vnwin32/ktmw32.h>
#include <vnwin32/winreg.h>

#include "internal.h"
#include "regtree.h"

namespace vnwin32::reg {
namespace {

struct RegTxn {
    std::vector<Db*> hives;  // each with its batch begun for this transaction
};

std::set<const void*>& s_txns = *new std::set<const void*>;

// Ends every hive's batch; the first failure's status is kept.
bool finish(RegTxn* txn, bool commit)
{
    LSTATUS first = ERROR_SUCCESS;
    for (Db* d : txn->hives) {
        LSTATUS st = ERROR_SUCCESS;
        if (!endBatch(*d, commit && first == ERROR_SUCCESS, st) && first == ERROR_SUCCESS)
            first = st;
    }
    txn->hives.clear();
    if (first != ERROR_SUCCESS)
        SetLastError(DWORD(first));
    return first == ERROR_SUCCESS;
}

}  // namespace

bool knownTransaction(const void* txn)
{
    return s_txns.count(txn) != 0;
}

// Before a write through a transacted key: the hive's batch for this transaction, begun on first use.
LSTATUS beginTransacted(const RegKey& k, Db& d)
{
    if (!k.txn)
        return ERROR_SUCCESS;
    if (!knownTransaction(k.txn))
        return ERROR_INVALID_HANDLE;
    if (d.batch)
        return d.batchOwner == k.txn ? ERROR_SUCCESS : ERROR_LOCK_VIOLATION;
    if (!beginBatch(d, k.txn))
        return writeError(d);
    static_cast<RegTxn*>(const_cast<void*>(k.txn))->hives.push_back(&d);
    return ERROR_SUCCESS;
}

}  // namespace vnwin32::reg

namespace vnwin32 {
bool closeRegistryTransaction(void* handle)
{
    std::lock_guard lock(reg::s_mutex);
    if (!reg::s_txns.erase(handle))
        return false;
    auto* txn = static_cast<reg::RegTxn*>(handle);
    reg::finish(txn, false);
    delete txn;
    return true;
}
}  // namespace vnwin32

using namespace vnwin32::reg;

namespace {
BOOL end(HANDLE handle, bool commit)
{
    std::lock_guard lock(s_mutex);
    if (!knownTransaction(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return finish(static_cast<RegTxn*>(handle), commit) ? TRUE : FALSE;
}
}  // namespace

extern "C" {

HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES, LPVOID, DWORD, DWORD, DWORD, DWORD, LPWSTR)
{
    std::lock_guard lock(s_mutex);
    RegTxn* txn = new RegTxn;
    s_txns.insert(txn);
    return txn;
}

BOOL WINAPI CommitTransaction(HANDLE TransactionHandle)
{
    return end(TransactionHandle, true);
}

BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle)
{
    return end(TransactionHandle, false);
}

}  // extern "C"
