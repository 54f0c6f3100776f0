// The registry's key tree on its store.
#include <cstring>
#include <map>
#include <set>

#include "internal.h"
#include "regtree.h"

namespace vnwin32::reg {

std::set<RegKey*> s_keys;
// One slot for each rootIndex result: 0 the user root, 1 the machine root, 2 the classes root. A
// root's KeyRef lives for one call, so a snapshot kept in its own RegKey would be gone before the
// next index is asked for.
Snapshot& s_rootValueSnap(int root)
{
    static Snapshot s[3];
    return s[root];
}
Snapshot& s_rootKeySnap(int root)
{
    static Snapshot s[3];
    return s[root];
}

const Path kClassesPrefix{u"Software", u"Classes"};

// Ids are never negative here, so callers can tell an id from kMissing (no such row) and kFailed
// (any other step result, including a statement that was not prepared).
int64_t childKey(sqlite3* db, int64_t parent, const std::u16string& name)
{
    Stmt s(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
    s.bind(1, parent).bind(2, vnwin32::foldCase(name));
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return s.integer(0);
    return rc == SQLITE_DONE ? kMissing : kFailed;
}

// An empty path gives kRoot without a query. Either negative result ends the walk, as neither can
// serve as a parent.
int64_t lookupKey(sqlite3* db, const Path& path)
{
    int64_t id = kRoot;
    for (const std::u16string& part : path) {
        id = childKey(db, id, part);
        if (id < 0)
            return id;
    }
    return id;
}

int64_t cachedKey(Db& d, const Path& path, ReadScope& scope)
{
    std::u16string folded;
    size_t parentEnd = 0;
    for (const std::u16string& part : path) {
        parentEnd = folded.size();
        folded += vnwin32::foldCase(part);
        folded += u'\\';
    }
    if (auto it = d.keyIds.find(folded); it != d.keyIds.end())
        return it->second;
    if (!scope.begin())
        return kFailed;
    // A walk opens each key below its parent: one step from the parent's id, not one per level.
    int64_t id = kFailed;
    // A parent cached as missing settles the child without a query. The root has no last part, so
    // an empty path goes to lookupKey.
    if (!path.empty())
        if (auto parent = d.keyIds.find(folded.substr(0, parentEnd)); parent != d.keyIds.end())
            id = parent->second == kMissing ? kMissing : childKey(d.db, parent->second, path.back());
    // kFailed is also the starting value, so this covers both a parent that is not cached and a
    // failed one-step lookup.
    if (id == kFailed)
        id = lookupKey(d.db, path);
    // A missing key is remembered like a found one, but a failure is not, so the next call asks
    // the database again.
    if (id != kFailed) {
        if (d.keyIds.size() >= kMaxCachedKeys)
            d.keyIds.clear();
        d.keyIds.emplace(std::move(folded), id);
    }
    return id;
}

// Both limits are inclusive: 512 parts and 255 UTF-16 units pass, 513 or 256 do not.
LSTATUS checkLimits(const Path& path)
{
    if (path.size() > kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    for (const std::u16string& part : path)
        if (part.size() > kMaxKeyNameChars)
            return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// The id fills four units, low 16 bits first: 0x10002 becomes 2, 1, 0, 0. The fixed width keeps
// the id from running into the name that follows.
std::u16string valueSlot(int64_t id, const std::u16string& fold)
{
    std::u16string slot(4, u'\0');
    for (int i = 0; i < 4; ++i)
        slot[i] = char16_t(uint64_t(id) >> (16 * i));
    return slot + fold;
}

// Opens no transaction of its own: after kFailed, parents already inserted stay until the caller
// rolls back, and created may be true.
int64_t createKey(sqlite3* db, const Path& path, bool& created)
{
    created = false;
    int64_t id = kRoot;
    for (const std::u16string& part : path) {
        int64_t next = childKey(db, id, part);
        if (next == kFailed)
            return kFailed;
        if (next == kMissing) {
            Stmt s(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
            // The name keeps the caller's spelling while lookups match the fold, so a key that
            // already exists keeps its first spelling.
            s.bind(1, id).bind(2, part).bind(3, vnwin32::foldCase(part));
            if (s.step() != SQLITE_DONE)
                return kFailed;
            next = sqlite3_last_insert_rowid(db);
            created = true;
        }
        id = next;
    }
    return id;
}

bool hasSubkeys(sqlite3* db, int64_t id)
{
    Stmt s(db, "SELECT 1 FROM keys WHERE parent=? LIMIT 1");
    s.bind(1, id);
    return s.step() == SQLITE_ROW;
}

// SQLite walks the subtree itself (a recursive query keeps a queue, not a stack), so any depth
// that a hive holds can be deleted.
bool deleteValuesAndSubtree(sqlite3* db, int64_t id, bool includeSelf)
{
    // Values go first: the subtree is found through the rows in keys, and once those are deleted
    // nothing would lead to the values below.
    Stmt v(db,
           "DELETE FROM vals WHERE key IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
           " SELECT keys.id FROM keys JOIN sub ON keys.parent=sub.id) SELECT id FROM sub)");
    v.bind(1, id);
    if (v.step() != SQLITE_DONE)
        return false;
    Stmt k(db,
           "DELETE FROM keys WHERE id IN (WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL"
           " SELECT keys.id FROM keys JOIN sub ON keys.parent=sub.id) SELECT id FROM sub) AND (?2 OR id<>?1)");
    // With includeSelf false the key's own row stays, but its values are already gone. For key 5
    // with child 6, both lose their values and only row 6 is deleted.
    k.bind(1, id).bind(2, int64_t(includeSelf ? 1 : 0));
    return k.step() == SQLITE_DONE;
}

Path splitPath(const WCHAR* subKey)
{
    Path parts;
    std::u16string current;
    for (const WCHAR* p = subKey; p && *p; ++p) {
        if (*p == u'\\') {
            if (!current.empty())
                parts.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    if (!current.empty())
        parts.push_back(current);
    return parts;
}

Path concat(const Path& a, const Path& b)
{
    Path r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

LSTATUS readLocations(const RegKey& k, std::vector<Location>& out)
{
    // The user's hive comes first, and visitKey keeps this order, which is what lets the user's
    // entries win over the machine's.
    if (k.classes)
        out = {{k.user, concat(kClassesPrefix, k.path)}, {k.machine, concat(kClassesPrefix, k.path)}};
    else
        out = {{k.hive == HIVE_USER ? k.user : k.machine, k.path}};
    for (const Location& loc : out)
        if (const LSTATUS st = use(loc.d); st != ERROR_SUCCESS)
            return st;
    return ERROR_SUCCESS;
}

LSTATUS writeLocation(const RegKey& k, Location& out)
{
    // Writes through the classes view go to the machine's hive alone, although reads look in the
    // user's first.
    if (k.classes)
        out = {k.machine, concat(kClassesPrefix, k.path)};
    else
        out = {k.hive == HIVE_USER ? k.user : k.machine, k.path};
    return useForWrite(out.d);
}

// A hive that the key does not use counts as epoch 0 both when a snapshot is stamped and when it
// is compared, so it never makes one stale.
uint64_t epochOf(const Db* d)
{
    return d ? d->epoch : 0;
}

HKEY newHandle(const RegKey& parent, Path path, REGSAM access)
{
    RegKey* k = new RegKey;
    k->classes = parent.classes;
    k->hive = parent.hive;
    k->path = std::move(path);
    // The WOW64 flags choose a view and grant no right, so they are left out of the access that
    // KeyRef tests.
    k->access = access & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    k->user = parent.user;
    k->machine = parent.machine;
    k->fresh = true;
    k->txn = parent.txn;
    // Each handle holds one reference on each hive it uses, to be given back with releaseDb when
    // the key is closed.
    if (k->user)
        ++k->user->refs;
    if (k->machine)
        ++k->machine->refs;
    s_keys.insert(k);
    return reinterpret_cast<HKEY>(k);
}

std::u16string valueFold(LPCWSTR name)
{
    return vnwin32::foldCase(vnwin32::wideView(name));
}

LSTATUS collectValues(const RegKey& k, std::vector<ValueRow>& rows)
{
    // Shared by all locations, so a value in the machine's hive is skipped when the user's hive
    // had one with the same fold.
    std::set<std::u16string> seen;
    return visitKey(k, ERROR_SUCCESS, ERROR_KEY_DELETED,
                    [&](Db& d, ReadScope& scope, int64_t id) -> std::optional<LSTATUS> {
                        // When cachedKey answered from the cache no transaction is open yet, so it
                        // must begin before the query.
                        if (!scope.begin())
                            return readError(d);
                        Stmt s(d.db, "SELECT name, fold, type, data FROM vals WHERE key=? ORDER BY rowid");
                        s.bind(1, id);
                        int rc;
                        while ((rc = s.step()) == SQLITE_ROW) {
                            if (seen.insert(s.text(1)).second)
                                rows.push_back({s.text(0), DWORD(s.integer(2)), s.blob(3)});
                        }
                        if (rc != SQLITE_DONE)
                            return readError(d);
                        return std::nullopt;
                    });
}

LSTATUS collectSubkeys(const RegKey& k, std::vector<std::u16string>& names)
{
    // Ordered by fold, which fixes the order of the enumeration. emplace keeps the first entry, so
    // a subkey in both hives is listed once, in the user's spelling.
    std::map<std::u16string, std::u16string> byFold;
    const LSTATUS st = visitKey(k, ERROR_SUCCESS, ERROR_KEY_DELETED,
                                [&](Db& d, ReadScope& scope, int64_t id) -> std::optional<LSTATUS> {
                                    if (!scope.begin())
                                        return readError(d);
                                    Stmt s(d.db, "SELECT name, fold FROM keys WHERE parent=?");
                                    s.bind(1, id);
                                    int rc;
                                    while ((rc = s.step()) == SQLITE_ROW)
                                        byFold.emplace(s.text(1), s.text(0));
                                    if (rc != SQLITE_DONE)
                                        return readError(d);
                                    return std::nullopt;
                                });
    // Names are handed over only after every location was read, so a failure leaves the caller's
    // list as it was.
    if (st != ERROR_SUCCESS)
        return st;
    for (auto& [fold, name] : byFold)
        names.push_back(name);
    return ERROR_SUCCESS;
}

}  // namespace vnwin32::reg
