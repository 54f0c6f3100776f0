// The registry: one SQLite database per hive, with a rollback journal, so that a hive stays
// readable on a full disk and by users who may not write its folder. Every write is one IMMEDIATE
// transaction, so writers in several processes queue on the database lock instead of losing
// writes, and a process that dies inside a write leaves the previous committed state. Names are
// compared on their upper-cased form and kept as first written for enumeration.
//
// What was read is cached per hive. The cache is dropped on every write of this process and when
// PRAGMA data_version shows that another process committed; that check runs once when a key is
// opened from a root (or a root handle is used), not on every call. Between commits an inotify
// watch on the hive and its folder answers that check with one read that finds nothing.
#include <pthread.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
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
#include <unordered_map>
#include <vector>

#include <vnwin32/winreg.h>

#include "internal.h"

namespace {

enum Hive { HIVE_USER = 0, HIVE_MACHINE = 1 };

struct CachedValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::string data;
};

// One hive's database. The connection stays open while the registry folder is current, so a call
// does not reopen SQLite; it is null after a fork closed it and is reopened on next use.
struct Db {
    sqlite3* db = nullptr;
    long refs = 0;  // open keys, and predefined roots for the duration of a call
    std::string folder;
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
    bool damaged = false;      // a statement reported corruption: reconnect (and check) before more use
    int64_t dataVersion = -1;  // as last seen; another process's commit changes it
    int64_t checkedAt = 0;     // monotonic ns of the last check against the file
    int watch = -1;            // inotify on the file and its folder, armed before the last full check
    uint64_t epoch = 0;        // changes whenever anything read before may have changed
    std::unordered_map<std::u16string, int64_t> keyIds;     // folded path -> id, or kMissing
    std::unordered_map<std::u16string, CachedValue> values;  // key id + folded name -> value
};

using Path = std::vector<std::u16string>;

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
    Snapshot valueSnap;
    Snapshot keySnap;
};

struct Location {
    Db* d;
    Path path;
};

std::mutex s_mutex;
// Never destroyed: the connections are still reachable, and usable, during exit.
std::map<std::string, Db*>& s_dbs = *new std::map<std::string, Db*>;
std::string& s_folder = *new std::string;
std::set<RegKey*> s_keys;
std::atomic<uint64_t> s_generation{0};
uint64_t s_epochs = 0;
// Enumerations through a root handle itself keep their snapshot here.
Snapshot& s_rootValueSnap(int root) { static Snapshot s[3]; return s[root]; }
Snapshot& s_rootKeySnap(int root) { static Snapshot s[3]; return s[root]; }

// A check this recent still covers the first call on a key just opened.
constexpr int64_t kFreshNs = 10'000'000;
// Bounds on what the read cache holds before it starts over.
constexpr size_t kMaxCachedKeys = 4096;
constexpr size_t kMaxCachedValues = 8192;

const Path kClassesPrefix{u"Software", u"Classes"};

bool isUser(HKEY h) { return h == HKEY_CURRENT_USER; }
bool isMachine(HKEY h) { return h == HKEY_LOCAL_MACHINE; }
bool isClasses(HKEY h) { return h == HKEY_CLASSES_ROOT; }
bool isPredefined(HKEY h) { return isUser(h) || isMachine(h) || isClasses(h); }
int rootIndex(HKEY h) { return isUser(h) ? 0 : isMachine(h) ? 1 : 2; }

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void invalidate(Db& d)
{
    d.keyIds.clear();
    d.values.clear();
    d.epoch = ++s_epochs;
}

bool isCorruption(int rc) { return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB; }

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

int execRetrying(sqlite3* db, const char* sql)
{
    int rc = SQLITE_BUSY;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            return rc;
        usleep(10000);
    }
    return rc;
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

bool sameFile(const Db& d)
{
    struct stat st {};
    return stat(d.file.c_str(), &st) == 0 && st.st_dev == d.dev && st.st_ino == d.ino;
}

// Arms the watch before a full check, so that whatever happens after that check is queued.
void armWatch(Db& d)
{
    if (d.watch >= 0)
        close(d.watch);
    d.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d.watch < 0)
        return;
    if (inotify_add_watch(d.watch, d.file.c_str(), IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF) < 0 ||
        inotify_add_watch(d.watch, d.folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        close(d.watch);
        d.watch = -1;
    }
}

// True when nothing touched the file or its folder since the watch was armed or last drained;
// otherwise the queue is drained and a full check must follow.
bool watchQuiet(Db& d)
{
    if (d.watch < 0)
        return false;
    alignas(inotify_event) char events[4096];
    bool quiet = true;
    for (;;) {
        const ssize_t got = read(d.watch, events, sizeof events);
        if (got > 0) {
            quiet = false;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return quiet;
        close(d.watch);  // broken: fall back to full checks
        d.watch = -1;
        return false;
    }
}

void disconnect(Db& d)
{
    invalidate(d);
    d.damaged = false;
    if (d.watch >= 0) {
        close(d.watch);
        d.watch = -1;
    }
    if (!d.db)
        return;
    finalizeStatements(d.db);
    sqlite3_close(d.db);
    d.db = nullptr;
}

int64_t dataVersion(sqlite3* db)
{
    Stmt s(db, "PRAGMA data_version");
    return s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

// Opens the hive, creating an empty one where there is none. A file that is not a sound database
// is left exactly as it is and reported.
LSTATUS connect(Db& d)
{
    if (d.db)
        return ERROR_SUCCESS;
    if (!makeFolders(d.folder))
        return ERROR_CANTOPEN;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(d.file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return ERROR_CANTOPEN;
    }
    sqlite3_busy_timeout(db, 10000);
    const auto fail = [&](int rc) {
        sqlite3_close(db);
        return isCorruption(rc) ? ERROR_REGISTRY_CORRUPT : ERROR_CANTOPEN;
    };
    // quick_check reads every page once: a damaged file is found before anything is written to it.
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    for (int attempt = 0; rc == SQLITE_OK && attempt < 1000; ++attempt) {
        const int step = sqlite3_step(check);
        if (step == SQLITE_ROW) {
            const unsigned char* verdict = sqlite3_column_text(check, 0);
            rc = verdict && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
            break;
        }
        sqlite3_reset(check);
        if (step != SQLITE_BUSY && step != SQLITE_LOCKED) {
            rc = step;
            break;
        }
        usleep(10000);
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_OK)
        return fail(rc);
    // Durable commits: a power cut loses nothing acknowledged.
    if ((rc = execRetrying(db, "PRAGMA journal_mode=DELETE")) != SQLITE_OK ||
        (rc = execRetrying(db, "PRAGMA synchronous=FULL")) != SQLITE_OK)
        return fail(rc);
    // Only a new hive is written to here, so that an existing one opens read-only as well.
    int tables = 0;
    {
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('keys', 'vals')", -1, &s,
                                nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            tables = sqlite3_column_int(s, 0);
            rc = SQLITE_OK;
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_OK)
            return fail(rc);
    }
    if (tables < 2 &&
        (rc = execRetrying(db,
                           "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                           " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
                           "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                           " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));")) !=
            SQLITE_OK)
        return fail(rc);
    armWatch(d);
    struct stat st {};
    if (stat(d.file.c_str(), &st) != 0) {
        sqlite3_close(db);
        return ERROR_CANTOPEN;
    }
    d.db = db;
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    d.damaged = false;
    invalidate(d);
    d.dataVersion = dataVersion(db);
    d.checkedAt = monotonicNs();
    return ERROR_SUCCESS;
}

// Brings the hive's cache up to date with the file: a replaced file is a new registry, another
// process's commit drops what was read.
LSTATUS refresh(Db& d)
{
    if (d.db && !d.damaged && watchQuiet(d)) {
        d.checkedAt = monotonicNs();
        return ERROR_SUCCESS;
    }
    if (d.db && (d.damaged || !sameFile(d)))
        disconnect(d);
    if (!d.db)
        return connect(d);
    const int64_t version = dataVersion(d.db);
    if (version < 0) {
        d.damaged = isCorruption(sqlite3_errcode(d.db));
        return d.damaged ? ERROR_REGISTRY_CORRUPT : ERROR_CANTREAD;
    }
    if (version != d.dataVersion) {
        invalidate(d);
        d.dataVersion = version;
    }
    d.checkedAt = monotonicNs();
    return ERROR_SUCCESS;
}

// The connection for a call on an open key; nothing is checked against the file here.
LSTATUS use(Db* d)
{
    if (!d)
        return ERROR_CANTOPEN;
    if (d->damaged)
        disconnect(*d);
    return connect(*d);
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

Db* acquireDb(const std::string& folder, Hive hive, LSTATUS& status)
{
    if (folder != s_folder) {
        s_folder = folder;
        for (auto it = s_dbs.begin(); it != s_dbs.end();)
            dropIfIdle((it++)->second);
    }
    const std::string file = folder + (hive == HIVE_USER ? "/hkcu.db" : "/hklm.db");
    Db*& d = s_dbs[file];
    if (!d) {
        d = new Db;
        d->folder = folder;
        d->file = file;
        invalidate(*d);
    }
    status = refresh(*d);
    if (status != ERROR_SUCCESS)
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

LSTATUS readError(const Db& d)
{
    return d.db && isCorruption(sqlite3_errcode(d.db)) ? ERROR_REGISTRY_CORRUPT : ERROR_CANTREAD;
}
LSTATUS writeError(Db& d)
{
    if (d.db && isCorruption(sqlite3_errcode(d.db))) {
        d.damaged = true;
        return ERROR_REGISTRY_CORRUPT;
    }
    return ERROR_CANTWRITE;
}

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
    Transaction(Db& d, bool write) : m_d(d), m_write(write)
    {
        m_ok = d.db && run(write ? "BEGIN IMMEDIATE" : "BEGIN");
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
        const bool committed = run("COMMIT");
        if (!committed)
            run("ROLLBACK");
        if (m_write) {
            invalidate(m_d);  // this connection's own commits leave data_version as it was
            if (committed)
                ++s_generation;
        }
        return committed;
    }

private:
    bool run(const char* sql)
    {
        Stmt s(m_d.db, sql);
        return s.step() == SQLITE_DONE;
    }

    Db& m_d;
    bool m_write;
    bool m_ok = false;
    bool m_done = false;
};

// A read transaction begun only when the cache cannot answer.
class ReadScope {
public:
    explicit ReadScope(Db& d) : m_d(d) {}
    bool begin()
    {
        if (!m_t)
            m_t.emplace(m_d, false);
        return m_t->ok();
    }

private:
    Db& m_d;
    std::optional<Transaction> m_t;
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

// lookupKey through the hive's cache; only for reads (a write looks in the database itself).
int64_t cachedKey(Db& d, const Path& path, ReadScope& scope)
{
    std::u16string folded;
    for (const std::u16string& part : path) {
        folded += vnwin32::foldCase(part);
        folded += u'\\';
    }
    if (auto it = d.keyIds.find(folded); it != d.keyIds.end())
        return it->second;
    if (!scope.begin())
        return kFailed;
    const int64_t id = lookupKey(d.db, path);
    if (id != kFailed) {
        if (d.keyIds.size() >= kMaxCachedKeys)
            d.keyIds.clear();
        d.keyIds.emplace(std::move(folded), id);
    }
    return id;
}

std::u16string valueSlot(int64_t id, const std::u16string& fold)
{
    std::u16string slot(4, u'\0');
    for (int i = 0; i < 4; ++i)
        slot[i] = char16_t(uint64_t(id) >> (16 * i));
    return slot + fold;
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

LSTATUS readLocations(const RegKey& k, std::vector<Location>& out)
{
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
    if (k.classes)
        out = {k.machine, concat(kClassesPrefix, k.path)};
    else
        out = {k.hive == HIVE_USER ? k.user : k.machine, k.path};
    return use(out.d);
}

uint64_t epochOf(const Db* d) { return d ? d->epoch : 0; }

// Resolves a caller's handle under the registry lock: an opened key, or a predefined root for the
// duration of one call (checked against the file then).
class KeyRef {
public:
    explicit KeyRef(HKEY h)
    {
        if (isPredefined(h)) {
            const std::string folder = registryFolder();
            m_temp.classes = isClasses(h);
            m_temp.hive = isMachine(h) ? HIVE_MACHINE : HIVE_USER;
            m_temp.access = KEY_ALL_ACCESS;
            m_root = rootIndex(h);
            m_isTemp = true;
            m_key = &m_temp;
            m_status = ERROR_SUCCESS;
            if (isUser(h) || isClasses(h))
                m_temp.user = acquireDb(folder, HIVE_USER, m_status);
            if (m_status == ERROR_SUCCESS && (isMachine(h) || isClasses(h)))
                m_temp.machine = acquireDb(folder, HIVE_MACHINE, m_status);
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

HKEY newHandle(const RegKey& parent, Path path, REGSAM access)
{
    RegKey* k = new RegKey;
    k->classes = parent.classes;
    k->hive = parent.hive;
    k->path = std::move(path);
    k->access = access & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    k->user = parent.user;
    k->machine = parent.machine;
    k->fresh = true;
    if (k->user)
        ++k->user->refs;
    if (k->machine)
        ++k->machine->refs;
    s_keys.insert(k);
    return reinterpret_cast<HKEY>(k);
}

std::u16string valueFold(LPCWSTR name) { return vnwin32::foldCase(vnwin32::wideView(name)); }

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
LSTATUS collectValues(const RegKey& k, std::vector<ValueRow>& rows)
{
    std::set<std::u16string> seen;
    return visitKey(k, ERROR_SUCCESS, ERROR_KEY_DELETED,
                    [&](Db& d, ReadScope& scope, int64_t id) -> std::optional<LSTATUS> {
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
    Location loc;
    if (const LSTATUS st = writeLocation(*key, loc); st != ERROR_SUCCESS)
        return st;
    Transaction t(*loc.d, true);
    if (!t.ok())
        return writeError(*loc.d);
    const int64_t id = lookupKey(loc.d->db, loc.path);
    if (id == kFailed)
        return writeError(*loc.d);
    const LSTATUS st = change(*loc.d, loc.path, *key, id);
    if (st != ERROR_SUCCESS)
        return st;
    return t.commit() ? ERROR_SUCCESS : writeError(*loc.d);
}

Db* hiveDb(HKEY hive, LSTATUS& status)
{
    status = ERROR_INVALID_PARAMETER;
    if (!isUser(hive) && !isMachine(hive))
        return nullptr;
    return acquireDb(registryFolder(), isUser(hive) ? HIVE_USER : HIVE_MACHINE, status);
}

}  // namespace

namespace vnwin32 {

uint64_t registryGeneration() { return s_generation.load(); }

uint64_t registryChangeStamp(HKEY hive)
{
    std::lock_guard lock(s_mutex);
    LSTATUS status;
    Db* d = hiveDb(hive, status);
    const uint64_t stamp = epochOf(d);
    releaseDb(d);
    return stamp;
}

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
        text.assign(size / sizeof(WCHAR) + 1, u'\0');
        size = DWORD(text.size() * sizeof(WCHAR));
        st = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    }
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    text.resize(size / sizeof(WCHAR));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

}  // namespace vnwin32

extern "C" {

LSTATUS WINAPI VnRegistryHiveStatus(HKEY hHive, LPSTR lpFile, DWORD cbFile)
{
    std::lock_guard lock(s_mutex);
    if (!isUser(hHive) && !isMachine(hHive))
        return ERROR_INVALID_PARAMETER;
    const std::string file = registryFolder() + (isUser(hHive) ? "/hkcu.db" : "/hklm.db");
    if (lpFile && cbFile > 0) {
        const size_t n = std::min<size_t>(file.size(), cbFile - 1);
        std::memcpy(lpFile, file.data(), n);
        lpFile[n] = 0;
    }
    LSTATUS status;
    Db* d = hiveDb(hHive, status);
    releaseDb(d);
    return status;
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::lock_guard lock(s_mutex);
    KeyRef parent(hKey);
    if (parent.status() != ERROR_SUCCESS)
        return parent.status();
    if (const LSTATUS st = parent.check(); st != ERROR_SUCCESS)
        return st;
    const Path path = concat(parent->path, splitPath(lpSubKey));
    RegKey probe;
    probe.classes = parent->classes;
    probe.hive = parent->hive;
    probe.user = parent->user;
    probe.machine = parent->machine;
    probe.path = path;
    const LSTATUS st = visitKey(probe, ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
                                [](Db&, ReadScope&, int64_t) -> std::optional<LSTATUS> { return ERROR_SUCCESS; });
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
    RegKey target;
    target.classes = parent->classes;
    target.hive = parent->hive;
    target.user = parent->user;
    target.machine = parent->machine;
    target.path = concat(parent->path, splitPath(lpSubKey));
    Location loc, parentLoc;
    if (const LSTATUS st = writeLocation(target, loc); st != ERROR_SUCCESS)
        return st;
    writeLocation(*parent, parentLoc);
    Transaction t(*loc.d, true);
    if (!t.ok())
        return writeError(*loc.d);
    bool created = false;
    if (!parent->classes && lookupKey(loc.d->db, parentLoc.path) == kMissing)
        return ERROR_KEY_DELETED;
    if (!(parent->access & KEY_CREATE_SUB_KEY) && lookupKey(loc.d->db, loc.path) == kMissing)
        return ERROR_ACCESS_DENIED;
    if (createKey(loc.d->db, loc.path, created) == kFailed || !t.commit())
        return writeError(*loc.d);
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
    if (const LSTATUS st = key.check(); st != ERROR_SUCCESS)
        return st;
    const std::u16string fold = valueFold(lpValueName);
    const auto deliver = [&](Db& d, ReadScope& scope, int64_t id) -> std::optional<LSTATUS> {
        std::u16string slot = valueSlot(id, fold);
        auto it = d.values.find(slot);
        if (it == d.values.end()) {
            if (!scope.begin())
                return readError(d);
            CachedValue v;
            Stmt s(d.db, "SELECT type, data FROM vals WHERE key=? AND fold=?");
            s.bind(1, id).bind(2, fold);
            const int rc = s.step();
            if (rc == SQLITE_ROW)
                v = {true, DWORD(s.integer(0)), s.blob(1)};
            else if (rc != SQLITE_DONE)
                return readError(d);
            if (d.values.size() >= kMaxCachedValues)
                d.values.clear();
            it = d.values.emplace(std::move(slot), std::move(v)).first;
        }
        if (!it->second.found)
            return std::nullopt;
        return deliverData(it->second.data, it->second.type, lpType, lpData, lpcbData);
    };
    return visitKey(*key, ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED, deliver);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData != 0)
        return ERROR_INVALID_PARAMETER;
    return changeValues(hKey, [&](Db& d, const Path& path, const RegKey& key, int64_t id) -> LSTATUS {
        if (id == kMissing && key.classes) {
            bool created = false;  // the merged view's key may exist only per user so far
            id = createKey(d.db, path, created);
        }
        if (id == kMissing)
            return ERROR_KEY_DELETED;
        if (id == kFailed)
            return writeError(d);
        const std::u16string name(vnwin32::wideView(lpValueName));
        Stmt s(d.db,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
        s.bind(1, id).bind(2, name).bind(3, vnwin32::foldCase(name)).bind(4, int64_t(dwType)).bind(5, lpData, cbData);
        return s.step() == SQLITE_DONE ? ERROR_SUCCESS : writeError(d);
    });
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
        return sqlite3_changes(d.db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
}

static LSTATUS deleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree)
{
    std::lock_guard lock(s_mutex);
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    RegKey target;
    target.classes = key->classes;
    target.hive = key->hive;
    target.user = key->user;
    target.machine = key->machine;
    target.path = concat(key->path, splitPath(lpSubKey));
    Location loc;
    if (const LSTATUS st = writeLocation(target, loc); st != ERROR_SUCCESS)
        return st;
    if (!tree && loc.path.empty())
        return ERROR_ACCESS_DENIED;  // a root cannot go
    Transaction t(*loc.d, true);
    if (!t.ok())
        return writeError(*loc.d);
    const int64_t id = lookupKey(loc.d->db, loc.path);
    if (id == kMissing)
        return ERROR_FILE_NOT_FOUND;
    if (id == kFailed)
        return writeError(*loc.d);
    if (!tree && hasSubkeys(loc.d->db, id))
        return ERROR_ACCESS_DENIED;
    // A tree delete without a sub-key name empties the key but keeps it.
    const bool includeSelf = !tree || (lpSubKey && *lpSubKey);
    if (!deleteValuesAndSubtree(loc.d->db, id, includeSelf) || !t.commit())
        return writeError(*loc.d);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return deleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return deleteKey(hKey, lpSubKey, true); }

// Index 0 starts an enumeration: it checks for other processes' changes and takes the snapshot
// that answers the later indices; a write in between takes a new one.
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
    Snapshot& snap = key.keySnapshot();
    if (dwIndex == 0 || !key.current(snap)) {
        if (const LSTATUS st = key.check(); st != ERROR_SUCCESS)
            return st;
        snap.taken = false;
        snap.subkeys.clear();
        if (const LSTATUS st = collectSubkeys(*key, snap.subkeys); st != ERROR_SUCCESS)
            return st;
        key.stamp(snap);
    }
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
    KeyRef key(hKey);
    if (key.status() != ERROR_SUCCESS)
        return key.status();
    if (!(key->access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    Snapshot& snap = key.valueSnapshot();
    if (dwIndex == 0 || !key.current(snap)) {
        if (const LSTATUS st = key.check(); st != ERROR_SUCCESS)
            return st;
        snap.taken = false;
        snap.values.clear();
        if (const LSTATUS st = collectValues(*key, snap.values); st != ERROR_SUCCESS)
            return st;
        key.stamp(snap);
    }
    if (dwIndex >= snap.values.size())
        return ERROR_NO_MORE_ITEMS;
    const ValueRow& row = snap.values[dwIndex];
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
