// The registry functions on the key tree. Every call holds the registry lock; see regstore.cpp for
// how hives are stored, shared between processes and cached.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <vnwin32/winreg.h>

#include "internal.h"
#include "regtree.h"

using namespace vnwin32::reg;

namespace {

// Serves registry calls from per-hive SQLite databases with an in-memory cache in front. Calls on
// a key take s_mutex and turn the handle into a KeyRef; reads then go through visitKey or an
// enumeration snapshot and leave by copyName and deliverData. Writes go through writeKey, which
// finds the write location, opens a transaction and commits when the change succeeds. Creating a
// key or setting a value first asks existingForWrite whether the cache shows there is nothing to
// do. Handles stay in s_keys until RegCloseKey, and acquired databases must be matched by
// releaseDb.
bool copyName(const std::u16string& name, LPWSTR buf, LPDWORD cch)
{
    // A 5-character name needs *cch of at least 6 but leaves 5 in it, so a caller must reset the
    // count before the next call. When the buffer is too small nothing is written, *cch included.
    if (!buf || !cch || *cch < name.size() + 1)
        return false;
    std::memcpy(buf, name.data(), name.size() * sizeof(WCHAR));
    buf[name.size()] = 0;
    *cch = DWORD(name.size());
    return true;
}

// The type is delivered even when the data does not fit. Callers reject a data buffer without a
// size, so returning early on a null lpcbData skips no wanted data.
LSTATUS deliverData(const std::string& data, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpType)
        *lpType = type;
    if (!lpcbData)
        return ERROR_SUCCESS;
    const DWORD needed = DWORD(data.size());
    if (!lpData) {
        *lpcbData = needed;
        return ERROR_SUCCESS;
    }
    // A 10-byte value and a 6-byte buffer leave the buffer untouched, put 10 in *lpcbData and give
    // ERROR_MORE_DATA.
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), data.size());
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

// The key at subKey below parent, on the same hives; located, not opened.
RegKey below(const RegKey& parent, LPCWSTR subKey)
{
    RegKey k;
    k.classes = parent.classes;
    k.hive = parent.hive;
    k.user = parent.user;
    k.machine = parent.machine;
    k.txn = parent.txn;
    k.path = concat(parent.path, splitPath(subKey));
    return k;
}

// Runs change(db, path, id) on the key's write location in one write transaction, committed when
// it returns ERROR_SUCCESS; id is kMissing when the key is not there. A transacted key's change
// joins its registry transaction instead. keysStay: the change touches values only.
bool inOwnBatch(const RegKey& k)
{
    const Db* d = k.hive == HIVE_USER ? k.user : k.machine;
    return k.txn && !k.classes && d && d->batch && d->batchOwner == k.txn;
}

template <class Change>
LSTATUS writeKey(const RegKey& k, Change change, bool keysStay = false)
{
    if (inOwnBatch(k)) {
        // The batch's connection is open and its keys cannot change under it: the key's id is
        // kept on the handle between writes.
        Db& d = *(k.hive == HIVE_USER ? k.user : k.machine);
        Transaction t(d, true, k.txn);
        if (!d.db || !t.ok())
            return writeError(d);
        if (k.batchKeysEpoch != d.keysEpoch || k.batchId < 0) {
            ReadScope scope(d);
            k.batchId = cachedKey(d, k.path, scope);
            k.batchKeysEpoch = d.keysEpoch;
        }
        if (k.batchId == kFailed)
            return writeError(d);
        if (const LSTATUS st = change(d, k.path, k.batchId); st != ERROR_SUCCESS)
            return st;
        return t.commit(keysStay) ? ERROR_SUCCESS : writeError(d);
    }
    Location loc;
    if (const LSTATUS st = writeLocation(k, loc); st != ERROR_SUCCESS)
        return st;
    if (const LSTATUS st = beginTransacted(k, *loc.d); st != ERROR_SUCCESS)
        return st;
    Transaction t(*loc.d, true, k.txn);
    if (!t.ok())
        return loc.d->batch && loc.d->batchOwner != k.txn ? ERROR_LOCK_VIOLATION : writeError(*loc.d);
    // Inside a registry transaction the key ids read so far are still this connection's view.
    ReadScope scope(*loc.d);
    const int64_t id = t.joined() ? cachedKey(*loc.d, loc.path, scope) : lookupKey(loc.d->db, loc.path);
    if (id == kFailed)
        return writeError(*loc.d);
    if (const LSTATUS st = change(*loc.d, loc.path, id); st != ERROR_SUCCESS)
        return st;
    return t.commit(keysStay) ? ERROR_SUCCESS : writeError(*loc.d);
}

// The id of the key in its write location when that location already has it, answered from the
// cache (brought up to date first) where it can; kMissing otherwise, and for the merged classes
// view. A write that would change nothing then needs no transaction, whose commit would also drop
// everything read so far. loc is the write location when the status is ERROR_SUCCESS.
LSTATUS existingForWrite(const RegKey& k, Location& loc, int64_t& id)
{
    id = kMissing;
    if (k.classes)
        return ERROR_SUCCESS;
    // A process's first write connects here too, so that it can find that nothing changes.
    Db* d = k.hive == HIVE_USER ? k.user : k.machine;
    if (!d || refresh(*d) != ERROR_SUCCESS || d->absent)
        return ERROR_SUCCESS;
    if (const LSTATUS st = writeLocation(k, loc); st != ERROR_SUCCESS)
        return st;
    ReadScope scope(*loc.d);
    const int64_t found = cachedKey(*loc.d, loc.path, scope);
    if (found >= 0)
        id = found;
    return ERROR_SUCCESS;
}

// writeKey on an open key's values.
template <class Change>
LSTATUS changeValues(HKEY hKey, Change change)
{
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey, KEY_SET_VALUE);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    return writeKey(
        *key, [&](Db& d, const Path& path, int64_t id) { return change(d, path, *key, id); }, !key->classes);
}

// The value `fold` of key `id`, read into the cache when it is not there; null when the read failed.
const CachedValue* cachedValue(Db& d, ReadScope& scope, int64_t id, const std::u16string& fold)
{
    std::u16string slot = valueSlot(id, fold);
    auto it = d.values.find(slot);
    if (it != d.values.end())
        return &it->second;
    if (!scope.begin())
        return nullptr;
    CachedValue v;
    Stmt s(d.db, "SELECT type, data FROM vals WHERE key=? AND fold=?");
    s.bind(1, id).bind(2, fold);
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        v = {true, DWORD(s.integer(0)), s.blob(1)};
    else if (rc != SQLITE_DONE)
        return nullptr;
    if (d.values.size() >= kMaxCachedValues)
        d.values.clear();
    return &d.values.emplace(std::move(slot), std::move(v)).first->second;
}

// On success the caller owns one acquisition. The callers pass the result to releaseDb without
// testing it, null included.
Db* hiveDb(HKEY hive, LSTATUS& status)
{
    status = ERROR_INVALID_PARAMETER;
    if (!isUser(hive) && !isMachine(hive))
        return nullptr;
    return acquireDb(isUser(hive) ? HIVE_USER : HIVE_MACHINE, status);
}

// The snapshot that answers an enumeration's index: taken again at index 0 and after a write.
template <class Collect>
LSTATUS takeSnapshot(KeyRef& key, Snapshot& snap, DWORD index, Collect collect)
{
    if (index != 0 && key.current(snap))
        return ERROR_SUCCESS;
    if (const LSTATUS st = key.check(); st != ERROR_SUCCESS)
        return st;
    // taken is cleared before collect empties the rows, and stamp runs after it succeeds, so a
    // failed read does not pass for a complete list.
    snap.taken = false;
    if (const LSTATUS st = collect(); st != ERROR_SUCCESS)
        return st;
    key.stamp(snap);
    return ERROR_SUCCESS;
}

}  // namespace

namespace vnwin32 {

uint64_t registryGeneration()
{
    return s_generation.load();
}

uint64_t registryChangeStamp(HKEY hive)
{
    std::lock_guard lock(s_mutex);
    if (isClasses(hive)) {
        // The merged view: both hives' epochs, each well below 2^32.
        LSTATUS status;
        Db* user = acquireDb(HIVE_USER, status);
        Db* machine = acquireDb(HIVE_MACHINE, status);
        const uint64_t stamp = (epochOf(user) << 32) ^ epochOf(machine);
        releaseDb(user);
        releaseDb(machine);
        return stamp;
    }
    // Between commits the hive's mapped change counter answers, without a system call.
    if (Db* d = isUser(hive) || isMachine(hive) ? currentDb(isUser(hive) ? HIVE_USER : HIVE_MACHINE) : nullptr;
        d && !mayHaveChanged(*d))
        return epochOf(d);
    LSTATUS status;
    Db* d = hiveDb(hive, status);
    const uint64_t stamp = epochOf(d);
    releaseDb(d);
    return stamp;
}

// Takes no lock itself; the calls it makes do, so the value may change between the two queries. If
// it has outgrown the second buffer as well, the result is nullopt.
std::optional<std::u16string> registryReadText(HKEY root, const WCHAR* subKey, const WCHAR* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // One query for the usual short text; a second only for a long one.
    std::u16string text(128, u'\0');
    DWORD type = 0, size = DWORD(text.size() * sizeof(WCHAR));
    LSTATUS st = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    if (st == ERROR_MORE_DATA) {
        // A 300-byte value misses the first 256-byte buffer; size then holds 300, so 151
        // characters are allocated and 302 bytes offered.
        text.assign(size / sizeof(WCHAR) + 1, u'\0');
        size = DWORD(text.size() * sizeof(WCHAR));
        st = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    }
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // size is now the byte count delivered. Stored text may or may not carry a terminator: abc
    // stored in 8 bytes gives 4 characters, and the loop drops the trailing zero.
    text.resize(size / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

}  // namespace vnwin32

// The same key for a call inside a registry transaction: its writes join the transaction.
static RegKey& transactedCopy(const RegKey& key, const void* txn, RegKey& copy)
{
    copy.classes = key.classes;
    copy.hive = key.hive;
    copy.path = key.path;
    copy.access = key.access;
    copy.user = key.user;
    copy.machine = key.machine;
    copy.txn = txn;
    return copy;
}

// The key that a new handle goes below: the caller's, or inside a transaction a copy of it.
static LSTATUS parentKey(KeyRef& ref, const void* txn, RegKey& copy, RegKey*& parent)
{
    if (ref.status() != ERROR_SUCCESS)
        return ref.status();
    if (txn && !knownTransaction(txn))
        return ERROR_INVALID_HANDLE;
    parent = txn ? &transactedCopy(*ref, txn, copy) : &*ref;
    return ERROR_SUCCESS;
}

static LSTATUS openKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, const void* txn)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard lock(s_mutex);
    KeyRef ref(hKey);
    RegKey copy;
    RegKey* parent = nullptr;
    if (const LSTATUS st = parentKey(ref, txn, copy, parent); st != ERROR_SUCCESS)
        return st;
    if (const LSTATUS st = ref.check(); st != ERROR_SUCCESS)
        return st;
    const RegKey probe = below(*parent, lpSubKey);
    if (const LSTATUS st = checkLimits(probe.path); st != ERROR_SUCCESS)
        return st;
    const LSTATUS st = visitKey(probe, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
                                [](Db&, ReadScope&, int64_t) -> std::optional<LSTATUS> { return ERROR_SUCCESS; });
    if (st != ERROR_SUCCESS)
        return st;
    *phkResult = newHandle(*parent, probe.path, samDesired);
    return ERROR_SUCCESS;
}

static LSTATUS createKey(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, PHKEY phkResult, LPDWORD lpdwDisposition,
                         const void* txn)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard lock(s_mutex);
    KeyRef ref(hKey);
    RegKey copy;
    RegKey* parent = nullptr;
    if (const LSTATUS st = parentKey(ref, txn, copy, parent); st != ERROR_SUCCESS)
        return st;
    const RegKey target = below(*parent, lpSubKey);
    if (const LSTATUS st = checkLimits(target.classes ? concat(kClassesPrefix, target.path) : target.path);
        st != ERROR_SUCCESS)
        return st;
    Location loc;
    int64_t existing = kMissing;
    if (const LSTATUS st = existingForWrite(target, loc, existing); st != ERROR_SUCCESS)
        return st;
    if (existing >= 0) {
        if (lpdwDisposition)
            *lpdwDisposition = REG_OPENED_EXISTING_KEY;
        *phkResult = newHandle(*parent, target.path, samDesired);
        return ERROR_SUCCESS;
    }
    bool created = false;
    const LSTATUS st = writeKey(target, [&](Db& d, const Path& path, int64_t id) -> LSTATUS {
        if (!parent->classes && lookupKey(d.db, parent->path) == kMissing)
            return ERROR_KEY_DELETED;
        if (!(parent->access & KEY_CREATE_SUB_KEY) && id == kMissing)
            return ERROR_ACCESS_DENIED;
        return vnwin32::reg::createKey(d.db, path, created) == kFailed ? writeError(d) : ERROR_SUCCESS;
    });
    if (st != ERROR_SUCCESS)
        return st;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = newHandle(*parent, target.path, samDesired);
    return ERROR_SUCCESS;
}

extern "C" {

LSTATUS WINAPI VnRegistryHiveStatus(HKEY hHive, LPSTR lpFile, DWORD cbFile)
{
    std::lock_guard lock(s_mutex);
    if (!isUser(hHive) && !isMachine(hHive))
        return ERROR_INVALID_PARAMETER;
    const Hive hive = isUser(hHive) ? HIVE_USER : HIVE_MACHINE;
    const std::string file = hiveFile(hiveFolder(hive), hive);
    if (lpFile && cbFile > 0) {
        const size_t n = std::min<size_t>(file.size(), cbFile - 1);
        std::memcpy(lpFile, file.data(), n);
        lpFile[n] = 0;
    }
    LSTATUS status;
    Db* d = hiveDb(hHive, status);
    // A status asks whether the hive is sound, so the whole file is checked now.
    if (d)
        status = checkSound(*d);
    releaseDb(d);
    return status;
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return openKey(hKey, lpSubKey, samDesired, phkResult, nullptr);
}

LSTATUS WINAPI RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult,
                                     HANDLE hTransaction, LPVOID)
{
    if (!hTransaction)
        return ERROR_INVALID_HANDLE;
    return openKey(hKey, lpSubKey, samDesired, phkResult, hTransaction);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return createKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition, nullptr);
}

LSTATUS WINAPI RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                                       LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition,
                                       HANDLE hTransaction, LPVOID)
{
    if (!hTransaction)
        return ERROR_INVALID_HANDLE;
    return createKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition, hTransaction);
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey, KEY_QUERY_VALUE);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (const LSTATUS st = key.check(); st != ERROR_SUCCESS)
        return st;
    const std::u16string fold = valueFold(lpValueName);
    const auto deliver = [&](Db& d, ReadScope& scope, int64_t id) -> std::optional<LSTATUS> {
        const CachedValue* v = cachedValue(d, scope, id, fold);
        if (!v)
            return readError(d);
        if (!v->found)
            return std::nullopt;
        return deliverData(v->data, v->type, lpType, lpData, lpcbData);
    };
    return visitKey(*key, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED, deliver);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    const auto set = [&](Db& d, const Path& path, const RegKey& key, int64_t id) -> LSTATUS {
        if (id == kMissing && key.classes) {
            bool created = false;  // the merged view's key may exist only per user so far
            id = createKey(d.db, path, created);
        }
        if (id == kMissing)
            return ERROR_KEY_DELETED;
        if (id == kFailed)
            return writeError(d);
        const std::u16string_view name = vnwin32::wideView(lpValueName);
        const std::u16string fold = vnwin32::foldCase(name);
        Stmt s(d.db,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
        // Each of these outlives the statement's step: SQLite need not copy them.
        s.bind(1, id)
            .bindStatic(2, name.data(), name.size() * sizeof(char16_t))
            .bindStatic(3, fold.data(), fold.size() * sizeof(char16_t))
            .bind(4, int64_t(dwType))
            .bindStatic(5, lpData, cbData);
        return s.step() == SQLITE_DONE ? ERROR_SUCCESS : writeError(d);
    };
    {
        std::lock_guard lock(s_mutex);
        KeyRef key(hKey, KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS)
            return key.status();
        // Inside its own registry transaction a write is cheap and drops nothing: straight to it.
        if (inOwnBatch(*key))
            return writeKey(
                *key, [&](Db& d, const Path& path, int64_t id) { return set(d, path, *key, id); }, true);
        // Setting what the value already holds writes nothing.
        Location loc;
        int64_t id = kMissing;
        if (const LSTATUS st = existingForWrite(*key, loc, id); st != ERROR_SUCCESS)
            return st;
        if (id >= 0) {
            ReadScope scope(*loc.d);
            const CachedValue* v = cachedValue(*loc.d, scope, id, valueFold(lpValueName));
            if (v && v->found && v->type == dwType && v->data.size() == cbData &&
                (cbData == 0 || std::memcmp(v->data.data(), lpData, cbData) == 0))
                return ERROR_SUCCESS;
        }
    }
    return changeValues(hKey, set);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return changeValues(hKey, [&](Db& d, const Path&, const RegKey& key, int64_t id) -> LSTATUS {
        if (id == kMissing)
            return key.classes ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        Stmt s(d.db, "DELETE FROM vals WHERE key=? AND fold=?");
        s.bind(1, id).bind(2, valueFold(lpValueName));
        if (s.step() != SQLITE_DONE)
            return writeError(d);
        // DELETE also succeeds when no row matches, so the change count decides. Returning
        // ERROR_FILE_NOT_FOUND makes writeKey leave without committing.
        return sqlite3_changes(d.db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
}

// Without tree, a key that has sub-keys is refused; with tree they go too. The checks run inside
// writeKey's transaction, so that test and delete see the same keys.
static LSTATUS deleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree)
{
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    return writeKey(below(*key, lpSubKey), [&](Db& d, const Path& path, int64_t id) -> LSTATUS {
        if (!tree && path.empty())
            return ERROR_ACCESS_DENIED;  // a root cannot go
        if (id == kMissing)
            return ERROR_FILE_NOT_FOUND;
        if (!tree && hasSubkeys(d.db, id))
            return ERROR_ACCESS_DENIED;
        // A tree delete without a sub-key name empties the key but keeps it.
        const bool includeSelf = !tree || (lpSubKey && *lpSubKey);
        return deleteValuesAndSubtree(d.db, id, includeSelf) ? ERROR_SUCCESS : writeError(d);
    });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return deleteKey(hKey, lpSubKey, false);
}

// A null name is accepted here but refused by RegDeleteKeyW: it means hKey itself, whose contents
// go while the key stays.
LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    return deleteKey(hKey, lpSubKey, true);
}

// Index 0 starts an enumeration: it checks for other processes' changes and takes the snapshot
// that answers the later indices; a write in between takes a new one.
LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                             LPDWORD lpcchClass, void* lpftLastWriteTime)
{
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey, KEY_ENUMERATE_SUB_KEYS);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    Snapshot& snap = key.keySnapshot();
    if (const LSTATUS st = takeSnapshot(key, snap, dwIndex,
                                        [&] {
                                            snap.subkeys.clear();
                                            return collectSubkeys(*key, snap.subkeys);
                                        });
        st != ERROR_SUCCESS)
        return st;
    const std::vector<std::u16string>& names = snap.subkeys;
    if (dwIndex >= names.size())
        return ERROR_NO_MORE_ITEMS;
    if (!copyName(names[dwIndex], lpName, lpcchName))
        return ERROR_MORE_DATA;
    if (lpClass && lpcchClass && *lpcchClass > 0) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        std::memset(lpftLastWriteTime, 0, 8);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey, KEY_QUERY_VALUE);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    Snapshot& snap = key.valueSnapshot();
    if (const LSTATUS st = takeSnapshot(key, snap, dwIndex,
                                        [&] {
                                            snap.values.clear();
                                            return collectValues(*key, snap.values);
                                        });
        st != ERROR_SUCCESS)
        return st;
    if (dwIndex >= snap.values.size())
        return ERROR_NO_MORE_ITEMS;
    const ValueRow& row = snap.values[dwIndex];
    // The name is delivered before the data. If the data buffer is too small, *lpcchValueName
    // already holds the name's length, so a retry with a bigger data buffer must set it again.
    if (!copyName(row.name, lpValueName, lpcchValueName))
        return ERROR_MORE_DATA;
    return deliverData(row.data, row.type, lpType, lpData, lpcbData);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    if (isPredefined(hKey))
        return ERROR_SUCCESS;
    std::lock_guard lock(s_mutex);
    RegKey* k = reinterpret_cast<RegKey*>(hKey);
    // The pointer is looked up by its value before it is read, so a handle that is not in s_keys
    // is refused without touching freed memory.
    if (!hKey || !s_keys.erase(k))
        return ERROR_INVALID_HANDLE;
    releaseDb(k->user);
    releaseDb(k->machine);
    k->magic = 0;
    delete k;
    return ERROR_SUCCESS;
}

}  // extern "C"
