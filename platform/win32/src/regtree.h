// The registry's key tree: keys by path in a hive's store, the open keys' handles and what one
// enumeration sees. Shared by the registry functions; not part of the interface.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vnwin32/winreg.h>

#include "regstore.h"

namespace vnwin32::reg {

using Path = std::vector<std::u16string>;

// The platform's limits: a key name of at most 255 characters, a tree at most 512 levels deep.
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxKeyDepth = 512;
// ERROR_INVALID_PARAMETER for a path past those limits, else ERROR_SUCCESS.
LSTATUS checkLimits(const Path& path);

struct ValueRow {
    std::u16string name;
    DWORD type;
    std::string data;
};

// What one enumeration on a handle sees: taken at index 0, and again whenever the hive changed.
struct Snapshot {
    bool taken = false;
    uint64_t userEpoch = 0;
    uint64_t machineEpoch = 0;
    std::vector<ValueRow> values;
    std::vector<std::u16string> subkeys;
};

struct RegKey {
    static constexpr uint32_t kMagic = 0x4B474552;  // "REGK"
    uint32_t magic = kMagic;
    bool classes = false;  // a view of HKEY_CLASSES_ROOT: both hives' Software\Classes
    Hive hive = HIVE_USER;
    Path path;
    REGSAM access = 0;
    Db* user = nullptr;
    Db* machine = nullptr;
    bool fresh = false;  // just opened after a check: its first call needs none of its own
    const void* txn = nullptr;  // the registry transaction its writes belong to, if any
    // Its id in its hive while that hive's keysEpoch stays batchKeysEpoch (inside a batch).
    mutable int64_t batchId = -1;
    mutable uint64_t batchKeysEpoch = 0;
    Snapshot valueSnap;
    Snapshot keySnap;
};

struct Location {
    Db* d;
    Path path;
};

// Every open key, so that a stale or foreign handle is refused.
extern std::set<RegKey*> s_keys;
// Enumerations through a root handle itself keep their snapshot here.
Snapshot& s_rootValueSnap(int root);
Snapshot& s_rootKeySnap(int root);

extern const Path kClassesPrefix;

inline bool isUser(HKEY h)
{
    return h == HKEY_CURRENT_USER;
}
inline bool isMachine(HKEY h)
{
    return h == HKEY_LOCAL_MACHINE;
}
inline bool isClasses(HKEY h)
{
    return h == HKEY_CLASSES_ROOT;
}
inline bool isPredefined(HKEY h)
{
    return isUser(h) || isMachine(h) || isClasses(h);
}
inline int rootIndex(HKEY h)
{
    return isUser(h) ? 0 : isMachine(h) ? 1 : 2;
}

constexpr int64_t kRoot = 0;
constexpr int64_t kMissing = -1;
constexpr int64_t kFailed = -2;

int64_t childKey(sqlite3* db, int64_t parent, const std::u16string& name);
int64_t lookupKey(sqlite3* db, const Path& path);
// lookupKey through the hive's cache; only for reads (a write looks in the database itself).
int64_t cachedKey(Db& d, const Path& path, ReadScope& scope);
std::u16string valueSlot(int64_t id, const std::u16string& fold);
int64_t createKey(sqlite3* db, const Path& path, bool& created);
bool hasSubkeys(sqlite3* db, int64_t id);
bool deleteValuesAndSubtree(sqlite3* db, int64_t id, bool includeSelf);
Path splitPath(const WCHAR* subKey);
Path concat(const Path& a, const Path& b);
LSTATUS readLocations(const RegKey& k, std::vector<Location>& out);
LSTATUS writeLocation(const RegKey& k, Location& out);
uint64_t epochOf(const Db* d);

// Resolves a caller's handle under the registry lock: an opened key, or a predefined root for the
// duration of one call (checked against the file then).
class KeyRef {
public:
    explicit KeyRef(HKEY h)
    {
        if (isPredefined(h)) {
            m_temp.classes = isClasses(h);
            m_temp.hive = isMachine(h) ? HIVE_MACHINE : HIVE_USER;
            m_temp.access = KEY_ALL_ACCESS;
            m_root = rootIndex(h);
            m_isTemp = true;
            m_key = &m_temp;
            m_status = ERROR_SUCCESS;
            if (isUser(h) || isClasses(h))
                m_temp.user = acquireDb(HIVE_USER, m_status);
            if (m_status == ERROR_SUCCESS && (isMachine(h) || isClasses(h)))
                m_temp.machine = acquireDb(HIVE_MACHINE, m_status);
            return;
        }
        RegKey* k = reinterpret_cast<RegKey*>(h);
        if (!h || !s_keys.count(k)) {
            m_status = ERROR_INVALID_HANDLE;
            return;
        }
        m_key = k;
        m_status = ERROR_SUCCESS;
    }
    // A key for a call that needs `rights`: access denied when the handle lacks them.
    KeyRef(HKEY h, REGSAM rights) : KeyRef(h)
    {
        if (m_status == ERROR_SUCCESS && (m_key->access & rights) != rights)
            m_status = ERROR_ACCESS_DENIED;
    }
    ~KeyRef()
    {
        if (m_isTemp) {
            releaseDb(m_temp.user);
            releaseDb(m_temp.machine);
        }
    }
    KeyRef(const KeyRef&) = delete;
    KeyRef& operator=(const KeyRef&) = delete;

    LSTATUS status() const { return m_status; }
    RegKey* operator->() const { return m_key; }
    RegKey& operator*() const { return *m_key; }

    // Before a read that may answer from the cache: the check that the key's open made covers
    // its first call, if it is recent; any other call checks again.
    LSTATUS check()
    {
        if (m_isTemp)
            return ERROR_SUCCESS;
        const int64_t now = monotonicNs();
        const auto recent = [&](const Db* d) { return !d || (d->db && now - d->checkedAt < kFreshNs); };
        const bool covered = m_key->fresh && recent(m_key->user) && recent(m_key->machine);
        m_key->fresh = false;
        if (covered)
            return ERROR_SUCCESS;
        for (Db* d : {m_key->user, m_key->machine})
            if (d)
                if (const LSTATUS st = refresh(*d); st != ERROR_SUCCESS)
                    return st;
        return ERROR_SUCCESS;
    }

    Snapshot& valueSnapshot() const { return m_isTemp ? s_rootValueSnap(m_root) : m_key->valueSnap; }
    Snapshot& keySnapshot() const { return m_isTemp ? s_rootKeySnap(m_root) : m_key->keySnap; }
    bool current(const Snapshot& s) const
    {
        return s.taken && s.userEpoch == epochOf(m_key->user) && s.machineEpoch == epochOf(m_key->machine);
    }
    void stamp(Snapshot& s) const
    {
        s.taken = true;
        s.userEpoch = epochOf(m_key->user);
        s.machineEpoch = epochOf(m_key->machine);
    }

private:
    RegKey m_temp;
    RegKey* m_key = nullptr;
    bool m_isTemp = false;
    int m_root = 0;
    LSTATUS m_status = ERROR_INVALID_HANDLE;
};

HKEY newHandle(const RegKey& parent, Path path, REGSAM access);
bool knownTransaction(const void* txn);
LSTATUS beginTransacted(const RegKey& k, Db& d);
std::u16string valueFold(LPCWSTR name);

// Calls visit(db, scope, id) for each read location that has the key, until visit returns a
// status. Otherwise: `found` if some location had the key, `missing` if none.
template <class Visit>
LSTATUS visitKey(const RegKey& k, LSTATUS found, LSTATUS missing, Visit visit)
{
    std::vector<Location> locations;
    if (const LSTATUS st = readLocations(k, locations); st != ERROR_SUCCESS)
        return st;
    bool anyKey = false;
    for (const Location& loc : locations) {
        ReadScope scope(*loc.d);
        const int64_t id = cachedKey(*loc.d, loc.path, scope);
        if (id == kFailed)
            return readError(*loc.d);
        if (id == kMissing)
            continue;
        anyKey = true;
        if (const std::optional<LSTATUS> st = visit(*loc.d, scope, id))
            return *st;
    }
    return anyKey ? found : missing;
}

// Values of a key across its read locations, first location winning on equal names.
LSTATUS collectValues(const RegKey& k, std::vector<ValueRow>& rows);
LSTATUS collectSubkeys(const RegKey& k, std::vector<std::u16string>& names);

}  // namespace vnwin32::reg
