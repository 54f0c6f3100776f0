// The registry: one SQLite database per hive. Every write is one IMMEDIATE transaction, so writers
// in several processes queue on the database lock instead of losing writes, and a process that dies
// inside a write leaves the previous committed state. Names are compared on their upper-cased form
// and kept as first written for enumeration.
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include <vector>

#include <vnwin32/winreg.h>

#include "internal.h"

namespace {

enum Hive { HIVE_USER = 0, HIVE_MACHINE = 1 };

// One hive's database. The connection stays open while the registry folder is current, so a call
// does not reopen SQLite; it is null after a fork closed it and is reopened on next use.
struct Db {
    sqlite3* db = nullptr;
    long refs = 0;  // open keys, and predefined roots for the duration of a call
    std::string folder;
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
};

using Path = std::vector<std::u16string>;

struct RegKey {
    static constexpr uint32_t kMagic = 0x4B474552;  // "REGK"
    uint32_t magic = kMagic;
    bool classes = false;  // a view of HKEY_CLASSES_ROOT: both hives' Software\Classes
    Hive hive = HIVE_USER;
    Path path;
    REGSAM access = 0;
    Db* user = nullptr;
    Db* machine = nullptr;
};

struct Location {
    sqlite3* db;
    Path path;
};

std::mutex s_mutex;
// Never destroyed: the connections are still reachable, and usable, during exit.
std::map<std::string, Db*>& s_dbs = *new std::map<std::string, Db*>;
std::string& s_folder = *new std::string;
std::set<RegKey*> s_keys;
std::atomic<uint64_t> s_generation{0};

const Path kClassesPrefix{u"Software", u"Classes"};

bool isUser(HKEY h) { return h == HKEY_CURRENT_USER; }
bool isMachine(HKEY h) { return h == HKEY_LOCAL_MACHINE; }
bool isClasses(HKEY h) { return h == HKEY_CLASSES_ROOT; }
bool isPredefined(HKEY h) { return isUser(h) || isMachine(h) || isClasses(h); }

}  // namespace

namespace vnwin32 {
std::string registryFolder()
{
    if (const char* dir = getenv("VN_REGISTRY_DIR"); dir && *dir)
        return dir;
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/vnsecopt/registry";
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/vnsecopt/registry";
}
}  // namespace vnwin32

namespace {
using vnwin32::registryFolder;

bool makeFolders(const std::string& path)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool execRetrying(sqlite3* db, const char* sql)
{
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return true;
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            return false;
        usleep(10000);
    }
    return false;
}

// Prepared statements kept per connection and SQL text: preparing dominates a short call.
struct CachedStmt {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
};
std::map<std::pair<sqlite3*, const char*>, CachedStmt>& s_statements =
    *new std::map<std::pair<sqlite3*, const char*>, CachedStmt>;

void finalizeStatements(sqlite3* db)
{
    auto it = s_statements.lower_bound({db, nullptr});
    while (it != s_statements.end() && it->first.first == db) {
        sqlite3_finalize(it->second.stmt);
        it = s_statements.erase(it);
    }
}

bool sameFile(const Db& d)
{
    struct stat st {};
    return stat(d.file.c_str(), &st) == 0 && st.st_dev == d.dev && st.st_ino == d.ino;
}

void disconnect(Db& d)
{
    if (!d.db)
        return;
    // A file removed or replaced under us: closing must not delete the log files of whatever now
    // has its name.
    if (!sameFile(d)) {
        int persist = 1;
        sqlite3_file_control(d.db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    }
    finalizeStatements(d.db);
    sqlite3_close(d.db);
    d.db = nullptr;
}

bool connect(Db& d)
{
    if (d.db)
        return true;
    if (!makeFolders(d.folder))
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(d.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 10000);
    // With the write-ahead log, NORMAL sync still survives a killed process; only a power cut could
    // lose the newest commits, and never corrupts the file.
    struct stat st {};
    if (!execRetrying(db, "PRAGMA journal_mode=WAL") || !execRetrying(db, "PRAGMA synchronous=NORMAL") ||
        !execRetrying(db,
                      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                      " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
                      "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                      " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));") ||
        stat(d.file.c_str(), &st) != 0) {
        sqlite3_close(db);
        return false;
    }
    d.db = db;
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    return true;
}

// Keeps the current folder's databases; another folder's go with their last key.
void dropIfIdle(Db* d)
{
    if (d->refs > 0 || d->folder == s_folder)
        return;
    s_dbs.erase(d->file);
    disconnect(*d);
    delete d;
}

Db* acquireDb(const std::string& folder, Hive hive)
{
    if (folder != s_folder) {
        s_folder = folder;
        for (auto it = s_dbs.begin(); it != s_dbs.end();)
            dropIfIdle((it++)->second);
    }
    const std::string file = folder + (hive == HIVE_USER ? "/hkcu.db" : "/hklm.db");
    Db*& d = s_dbs[file];
    if (!d)
        d = new Db{nullptr, 0, folder, file};
    else if (d->db && !sameFile(*d))
        disconnect(*d);  // the folder was removed or replaced: a new registry
    if (!connect(*d))
        return nullptr;
    ++d->refs;
    return d;
}

void releaseDb(Db* d)
{
    if (!d)
        return;
    --d->refs;
    dropIfIdle(d);
}

// No SQLite connection crosses a fork: a child must not use its parent's, and a new one opened in
// the child would still inherit SQLite's record of the parent's file locks, which the child does
// not hold. So every connection is closed before fork() (no transaction is open while the lock is
// held) and parent and child each reopen on next use.
void closeBeforeFork()
{
    s_mutex.lock();
    for (auto& entry : s_dbs)
        disconnect(*entry.second);
}
void unlockAfterFork() { s_mutex.unlock(); }
[[maybe_unused]] const int s_forkHandlers = pthread_atfork(closeBeforeFork, unlockAfterFork, unlockAfterFork);

sqlite3* connection(Db* d) { return d && connect(*d) ? d->db : nullptr; }

// A prepared statement with blob/int binding helpers.
class Stmt {
public:
    // sql must be a literal: its address names the cached statement.
    Stmt(sqlite3* db, const char* sql)
    {
        if (!db)
            return;
        CachedStmt& c = s_statements[{db, sql}];
        if (!c.busy && !c.stmt &&
            sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &c.stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(c.stmt);
            c.stmt = nullptr;
        }
        if (c.stmt && !c.busy) {
            c.busy = true;
            m_stmt = c.stmt;
            m_cached = &c;
        } else if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            m_stmt = nullptr;  // in use further up the stack, or not preparable
        }
    }
    ~Stmt()
    {
        if (!m_cached) {
            sqlite3_finalize(m_stmt);
            return;
        }
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_cached->busy = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    Stmt& bind(int i, int64_t v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& bind(int i, const void* data, size_t bytes)
    {
        static const char empty = 0;
        sqlite3_bind_blob(m_stmt, i, bytes ? data : &empty, int(bytes), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, const std::u16string& text) { return bind(i, text.data(), text.size() * sizeof(char16_t)); }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    int64_t integer(int col) { return sqlite3_column_int64(m_stmt, col); }
    std::string blob(int col)
    {
        const void* p = sqlite3_column_blob(m_stmt, col);
        return std::string(static_cast<const char*>(p), size_t(sqlite3_column_bytes(m_stmt, col)));
    }
    std::u16string text(int col)
    {
        const std::string b = blob(col);
        return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / sizeof(char16_t));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    CachedStmt* m_cached = nullptr;
};

// Waits forever inside a write transaction when the test seam names a marker file, so that a test
// can kill the writer mid-write.
void testPauseInsideWrite()
{
    const char* marker = getenv("VN_REGISTRY_TEST_PAUSE_IN_WRITE");
    if (!marker || !*marker)
        return;
    const int fd = open(marker, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0)
        close(fd);
    for (;;)
        pause();
}

class Transaction {
public:
    Transaction(sqlite3* db, bool write) : m_db(db), m_write(write)
    {
        m_ok = db && run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    }
    ~Transaction()
    {
        if (m_ok && !m_done)
            run("ROLLBACK");
    }
    bool ok() const { return m_ok; }
    bool commit()
    {
        if (m_write)
            testPauseInsideWrite();
        m_done = true;
        if (!run("COMMIT")) {
            run("ROLLBACK");
            return false;
        }
        if (m_write)
            ++s_generation;
        return true;
    }

private:
    bool run(const char* sql)
    {
        Stmt s(m_db, sql);
        return s.step() == SQLITE_DONE;
    }

    sqlite3* m_db;
    bool m_write;
    bool m_ok = false;
    bool m_done = false;
};

constexpr int64_t kRoot = 0;
constexpr int64_t kMissing = -1;
constexpr int64_t kFailed = -2;

int64_t childKey(sqlite3* db, int64_t parent, const std::u16string& name)
{
    Stmt s(db, "SELECT id FROM keys WHERE parent=? AND fold=?");
    s.bind(1, parent).bind(2, vnwin32::foldCase(name));
    const int rc = s.step();
    if (rc == SQLITE_ROW)
        return s.integer(0);
    return rc == SQLITE_DONE ? kMissing : kFailed;
}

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

bool deleteValuesAndSubtree(sqlite3* db, int64_t id, bool includeSelf)
{
    std::vector<int64_t> children;
    {
        Stmt s(db, "SELECT id FROM keys WHERE parent=?");
        s.bind(1, id);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW)
            children.push_back(s.integer(0));
        if (rc != SQLITE_DONE)
            return false;
    }
    for (int64_t child : children)
        if (!deleteValuesAndSubtree(db, child, true))
            return false;
    Stmt v(db, "DELETE FROM vals WHERE key=?");
    v.bind(1, id);
    if (v.step() != SQLITE_DONE)
        return false;
    if (includeSelf && id != kRoot) {
        Stmt k(db, "DELETE FROM keys WHERE id=?");
        k.bind(1, id);
        if (k.step() != SQLITE_DONE)
            return false;
    }
    return true;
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

std::vector<Location> readLocations(const RegKey& k)
{
    if (k.classes)
        return {{connection(k.user), concat(kClassesPrefix, k.path)},
                {connection(k.machine), concat(kClassesPrefix, k.path)}};
    return {{connection(k.hive == HIVE_USER ? k.user : k.machine), k.path}};
}

Location writeLocation(const RegKey& k)
{
    if (k.classes)
        return {connection(k.machine), concat(kClassesPrefix, k.path)};
    return {connection(k.hive == HIVE_USER ? k.user : k.machine), k.path};
}

// Resolves a caller's handle under the registry lock: an opened key, or a predefined root for the
// duration of one call.
class KeyRef {
public:
    explicit KeyRef(HKEY h)
    {
        if (isPredefined(h)) {
            const std::string folder = registryFolder();
            m_temp.classes = isClasses(h);
            m_temp.hive = isMachine(h) ? HIVE_MACHINE : HIVE_USER;
            m_temp.access = KEY_ALL_ACCESS;
            if (isUser(h) || isClasses(h))
                m_temp.user = acquireDb(folder, HIVE_USER);
            if (isMachine(h) || isClasses(h))
                m_temp.machine = acquireDb(folder, HIVE_MACHINE);
            m_isTemp = true;
            const bool ok = (!isUser(h) && !isClasses(h) ? true : m_temp.user != nullptr) &&
                            (!isMachine(h) && !isClasses(h) ? true : m_temp.machine != nullptr);
            m_key = &m_temp;
            m_status = ok ? ERROR_SUCCESS : ERROR_CANTOPEN;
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

private:
    RegKey m_temp;
    RegKey* m_key = nullptr;
    bool m_isTemp = false;
    LSTATUS m_status = ERROR_INVALID_HANDLE;
};

HKEY newHandle(const RegKey& parent, Path path, REGSAM access)
{
    RegKey* k = new RegKey;
    k->classes = parent.classes;
    k->hive = parent.hive;
    k->path = std::move(path);
    k->access = access & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    k->user = parent.user;
    k->machine = parent.machine;
    if (k->user)
        ++k->user->refs;
    if (k->machine)
        ++k->machine->refs;
    s_keys.insert(k);
    return reinterpret_cast<HKEY>(k);
}

std::u16string valueFold(LPCWSTR name) { return vnwin32::foldCase(vnwin32::wideView(name)); }

struct ValueRow {
    std::u16string name;
    DWORD type;
    std::string data;
};

// Calls visit(db, id) in a read transaction for each read location that has the key, until visit
// returns a status. Otherwise: `found` if some location had the key, `missing` if none.
template <class Visit>
LSTATUS visitKey(const RegKey& k, LSTATUS found, LSTATUS missing, Visit visit)
{
    bool anyKey = false;
    for (const Location& loc : readLocations(k)) {
        Transaction t(loc.db, false);
        if (!t.ok())
            return ERROR_CANTREAD;
        const int64_t id = lookupKey(loc.db, loc.path);
        if (id == kFailed)
            return ERROR_CANTREAD;
        if (id == kMissing)
            continue;
        anyKey = true;
        if (const std::optional<LSTATUS> st = visit(loc.db, id))
            return *st;
    }
    return anyKey ? found : missing;
}

// Values of a key across its read locations, first location winning on equal names.
LSTATUS collectValues(const RegKey& k, std::vector<ValueRow>& rows)
{
    std::set<std::u16string> seen;
    return visitKey(k, ERROR_SUCCESS, ERROR_KEY_DELETED, [&](sqlite3* db, int64_t id) -> std::optional<LSTATUS> {
        Stmt s(db, "SELECT name, fold, type, data FROM vals WHERE key=? ORDER BY rowid");
        s.bind(1, id);
        while (s.step() == SQLITE_ROW) {
            if (seen.insert(s.text(1)).second)
                rows.push_back({s.text(0), DWORD(s.integer(2)), s.blob(3)});
        }
        return std::nullopt;
    });
}

LSTATUS collectSubkeys(const RegKey& k, std::vector<std::u16string>& names)
{
    std::map<std::u16string, std::u16string> byFold;
    const LSTATUS st =
        visitKey(k, ERROR_SUCCESS, ERROR_KEY_DELETED, [&](sqlite3* db, int64_t id) -> std::optional<LSTATUS> {
            Stmt s(db, "SELECT name, fold FROM keys WHERE parent=?");
            s.bind(1, id);
            while (s.step() == SQLITE_ROW)
                byFold.emplace(s.text(1), s.text(0));
            return std::nullopt;
        });
    if (st != ERROR_SUCCESS)
        return st;
    for (auto& [fold, name] : byFold)
        names.push_back(name);
    return ERROR_SUCCESS;
}

bool copyName(const std::u16string& name, LPWSTR buf, LPDWORD cch)
{
    if (!buf || !cch || *cch < name.size() + 1)
        return false;
    std::memcpy(buf, name.data(), name.size() * sizeof(WCHAR));
    buf[name.size()] = 0;
    *cch = DWORD(name.size());
    return true;
}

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
    if (*lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, data.data(), data.size());
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

// Runs change(db, path, key, id) on the key's values in one write transaction, committed when it
// returns ERROR_SUCCESS; id is kMissing when the key is not in its write location.
template <class Change>
LSTATUS changeValues(HKEY hKey, Change change)
{
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (!(key->access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    const Location loc = writeLocation(*key);
    Transaction t(loc.db, true);
    if (!t.ok())
        return ERROR_CANTWRITE;
    const int64_t id = lookupKey(loc.db, loc.path);
    if (id == kFailed)
        return ERROR_CANTWRITE;
    const LSTATUS st = change(loc.db, loc.path, *key, id);
    if (st != ERROR_SUCCESS)
        return st;
    return t.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace

namespace vnwin32 {

uint64_t registryGeneration() { return s_generation.load(); }

std::optional<std::u16string> registryReadText(HKEY root, const WCHAR* subKey, const WCHAR* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    std::optional<std::u16string> result;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(size / sizeof(WCHAR) + 1, u'\0');
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) ==
            ERROR_SUCCESS) {
            text.resize(size / sizeof(WCHAR));
            while (!text.empty() && text.back() == u'\0')
                text.pop_back();
            result = text;
        }
    }
    RegCloseKey(key);
    return result;
}

}  // namespace vnwin32

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard lock(s_mutex);
    KeyRef parent(hKey);
    if (parent.status() != ERROR_SUCCESS)
        return parent.status();
    const Path path = concat(parent->path, splitPath(lpSubKey));
    RegKey probe = *parent;
    probe.path = path;
    const LSTATUS st = visitKey(probe, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
                                [](sqlite3*, int64_t) -> std::optional<LSTATUS> { return ERROR_SUCCESS; });
    if (st != ERROR_SUCCESS)
        return st;
    *phkResult = newHandle(*parent, path, samDesired);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard lock(s_mutex);
    KeyRef parent(hKey);
    if (parent.status() != ERROR_SUCCESS)
        return parent.status();
    RegKey target = *parent;
    target.path = concat(parent->path, splitPath(lpSubKey));
    const Location loc = writeLocation(target);
    Transaction t(loc.db, true);
    if (!t.ok())
        return ERROR_CANTWRITE;
    bool created = false;
    if (!parent->classes && lookupKey(loc.db, writeLocation(*parent).path) == kMissing)
        return ERROR_KEY_DELETED;
    if (!(parent->access & KEY_CREATE_SUB_KEY) && lookupKey(loc.db, loc.path) == kMissing)
        return ERROR_ACCESS_DENIED;
    if (createKey(loc.db, loc.path, created) == kFailed || !t.commit())
        return ERROR_CANTWRITE;
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = newHandle(*parent, target.path, samDesired);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const std::u16string fold = valueFold(lpValueName);
    const auto deliver = [&](sqlite3* db, int64_t id) -> std::optional<LSTATUS> {
        Stmt s(db, "SELECT type, data FROM vals WHERE key=? AND fold=?");
        s.bind(1, id).bind(2, fold);
        const int rc = s.step();
        if (rc == SQLITE_ROW)
            return deliverData(s.blob(1), DWORD(s.integer(0)), lpType, lpData, lpcbData);
        if (rc != SQLITE_DONE)
            return ERROR_CANTREAD;
        return std::nullopt;
    };
    return visitKey(*key, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED, deliver);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    return changeValues(hKey, [&](sqlite3* db, const Path& path, const RegKey& key, int64_t id) -> LSTATUS {
        if (id == kMissing && key.classes) {
            bool created = false;  // the merged view's key may exist only per user so far
            id = createKey(db, path, created);
        }
        if (id == kMissing)
            return ERROR_KEY_DELETED;
        if (id == kFailed)
            return ERROR_CANTWRITE;
        const std::u16string name(vnwin32::wideView(lpValueName));
        Stmt s(db,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
        s.bind(1, id).bind(2, name).bind(3, vnwin32::foldCase(name)).bind(4, int64_t(dwType)).bind(5, lpData, cbData);
        return s.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return changeValues(hKey, [&](sqlite3* db, const Path&, const RegKey& key, int64_t id) -> LSTATUS {
        if (id == kMissing)
            return key.classes ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        Stmt s(db, "DELETE FROM vals WHERE key=? AND fold=?");
        s.bind(1, id).bind(2, valueFold(lpValueName));
        if (s.step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
        return sqlite3_changes(db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
}

static LSTATUS deleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree)
{
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    RegKey target = *key;
    target.path = concat(key->path, splitPath(lpSubKey));
    const Location loc = writeLocation(target);
    if (!tree && loc.path.empty())
        return ERROR_ACCESS_DENIED;  // a root cannot go
    Transaction t(loc.db, true);
    if (!t.ok())
        return ERROR_CANTWRITE;
    const int64_t id = lookupKey(loc.db, loc.path);
    if (id == kMissing)
        return ERROR_FILE_NOT_FOUND;
    if (id == kFailed)
        return ERROR_CANTWRITE;
    if (!tree && hasSubkeys(loc.db, id))
        return ERROR_ACCESS_DENIED;
    // A tree delete without a sub-key name empties the key but keeps it.
    const bool includeSelf = !tree || (lpSubKey && *lpSubKey);
    if (!deleteValuesAndSubtree(loc.db, id, includeSelf) || !t.commit())
        return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return deleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return deleteKey(hKey, lpSubKey, true); }

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                             LPDWORD lpcchClass, void* lpftLastWriteTime)
{
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (!(key->access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    std::vector<std::u16string> names;
    if (const LSTATUS st = collectSubkeys(*key, names); st != ERROR_SUCCESS)
        return st;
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
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<ValueRow> rows;
    if (const LSTATUS st = collectValues(*key, rows); st != ERROR_SUCCESS)
        return st;
    if (dwIndex >= rows.size())
        return ERROR_NO_MORE_ITEMS;
    const ValueRow& row = rows[dwIndex];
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
    if (!hKey || !s_keys.erase(k))
        return ERROR_INVALID_HANDLE;
    releaseDb(k->user);
    releaseDb(k->machine);
    k->magic = 0;
    delete k;
    return ERROR_SUCCESS;
}

}  // extern "C"
