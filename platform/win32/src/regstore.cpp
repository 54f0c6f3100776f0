// The registry: one SQLite database per hive, with a rollback journal, so that a hive stays
// readable on a full disk and by users who may not write its folder. The machine hive lives in a
// system folder that only its owner (root) can write; a write there without that right fails with
// ERROR_ACCESS_DENIED. A hive that does not exist reads as empty and is created by the first write. Every write is one
// IMMEDIATE transaction, so writers in several processes queue on the database lock instead of losing writes, and a
// process that dies inside a write leaves the previous committed state. Names are compared on their upper-cased form
// and kept as first written for enumeration.
//
// What was read is cached per hive. The cache is dropped on every write of this process and when
// PRAGMA data_version shows that another process committed; that check runs once when a key is
// opened from a root (or a root handle is used), not on every call. Between commits an inotify
// watch on the hive and its folder answers that check with one read that finds nothing; a caller
// that asks per item whether a hive changed (the date picture) reads the change counter in the
// file's mapped header instead.
//
// A read does not check the whole file: the first write (or a status request) does, so that a
// damaged file is still never written to, while the first read costs what SQLite's own open and
// query cost.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>

#include "internal.h"
#include "regstore.h"

namespace vnwin32::reg {

std::mutex s_mutex;
std::atomic<uint64_t> s_generation{0};

namespace {
// Never destroyed: the connections are still reachable, and usable, during exit.
std::map<std::string, Db*>& s_dbs = *new std::map<std::string, Db*>;
// The folders of both hives as the environment named them at the last call.
std::string& s_userFolder = *new std::string;
std::string& s_machineFolder = *new std::string;
uint64_t s_epochs = 0;
// Each hive's database in its current folder, so that a call finds it without building its path.
Db* s_currentDb[2] = {nullptr, nullptr};
}  // namespace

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
    d.keysEpoch = d.epoch;
}

void invalidateValues(Db& d)
{
    if (!d.values.empty())
        d.values.clear();  // clear() walks every bucket, even of an empty map
    d.epoch = ++s_epochs;
}

bool isBusy(int rc)
{
    return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
}

bool isCorruption(int rc)
{
    return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

}  // namespace vnwin32::reg

#ifndef VN_MACHINE_REGISTRY_DEFAULT
#define VN_MACHINE_REGISTRY_DEFAULT "/var/lib/vnsecopt/registry"
#endif

namespace vnwin32::reg {
namespace {
// A hive's folder as the environment names it, in two parts so that it can be compared with the
// last one without building it.
struct FolderParts {
    const char* head;
    const char* tail;
};

FolderParts folderParts(Hive hive)
{
    // VN_REGISTRY_DIR puts both hives in one folder (tests and scripts); otherwise the machine's
    // is the system folder.
    if (const char* dir = getenv("VN_REGISTRY_DIR"); dir && *dir)
        return {dir, ""};
    if (hive == HIVE_MACHINE) {
        if (const char* dir = getenv("VN_MACHINE_REGISTRY_DIR"); dir && *dir)
            return {dir, ""};
        return {VN_MACHINE_REGISTRY_DEFAULT, ""};
    }
    if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg)
        return {xdg, "/vnsecopt/registry"};
    const char* home = getenv("HOME");
    return {home ? home : "", "/.local/share/vnsecopt/registry"};
}

std::string joined(FolderParts parts)
{
    return std::string(parts.head) + parts.tail;
}

bool sameFolder(const std::string& folder, FolderParts parts)
{
    const size_t head = strlen(parts.head);
    const size_t tail = strlen(parts.tail);
    return folder.size() == head + tail && folder.compare(0, head, parts.head) == 0 &&
           folder.compare(head, tail, parts.tail) == 0;
}
}  // namespace
}  // namespace vnwin32::reg

namespace vnwin32 {
std::string registryFolder()
{
    return reg::joined(reg::folderParts(reg::HIVE_USER));
}
std::string machineRegistryFolder()
{
    return reg::joined(reg::folderParts(reg::HIVE_MACHINE));
}
}  // namespace vnwin32

namespace vnwin32::reg {

std::string hiveFolder(Hive hive)
{
    return hive == HIVE_USER ? registryFolder() : machineRegistryFolder();
}
std::string hiveFile(const std::string& folder, Hive hive)
{
    return folder + (hive == HIVE_USER ? "/hkcu.db" : "/hklm.db");
}

// The machine's own folder is readable by every user; a user's (or a test's) stays private.
bool sharedFolder(const Db& d)
{
    return d.hive == HIVE_MACHINE && d.folder != registryFolder();
}

bool makeFolders(const std::string& path, mode_t mode)
{
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), mode) == 0)
            chmod(partial.c_str(), mode);  // whatever the umask
        else if (errno != EEXIST)
            return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0;
}

bool deniedErrno()
{
    return errno == EACCES || errno == EPERM || errno == EROFS;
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

Stmt::Stmt(sqlite3* db, const char* sql)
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
Stmt::~Stmt()
{
    if (!m_cached) {
        sqlite3_finalize(m_stmt);
        return;
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_cached->busy = false;
}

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

// The header holds the file change counter at offset 24; bytes 18 and 19 are 1 in rollback-journal
// mode, the only mode in which SQLite bumps that counter on every commit.
constexpr size_t kHeaderBytes = 100;

void unmapHeader(Db& d)
{
    if (d.header)
        munmap(const_cast<unsigned char*>(d.header), kHeaderBytes);
    d.header = nullptr;
}

// Maps the file's header. Called before SQLite opens the file: closing another descriptor of a
// file drops every POSIX lock that the process holds on it, SQLite's included.
void mapHeader(Db& d)
{
    unmapHeader(d);
    const int fd = open(d.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(kHeaderBytes)) {
        void* p = mmap(nullptr, kHeaderBytes, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED)
            d.header = static_cast<const unsigned char*>(p);
    }
    close(fd);
}

// A file cut short under its mapping faults on the next read of it: that read is guarded, and the
// fault then counts as a change. Faults anywhere else go on to whoever handled them before.
// Volatile: the stores around the guarded read must stay where they are.
thread_local sigjmp_buf* volatile t_headerGuard = nullptr;
struct sigaction s_previousBus {};

void onBusFault(int sig, siginfo_t* info, void* context)
{
    if (sigjmp_buf* guard = t_headerGuard)
        siglongjmp(*guard, 1);
    if (s_previousBus.sa_flags & SA_SIGINFO) {
        s_previousBus.sa_sigaction(sig, info, context);
    } else if (s_previousBus.sa_handler != SIG_DFL && s_previousBus.sa_handler != SIG_IGN) {
        s_previousBus.sa_handler(sig);
    } else {
        signal(SIGBUS, SIG_DFL);  // the faulting access runs again and takes the default action
    }
}

void guardBusFaults()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusFault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;  // a later fault must still reach this handler
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &s_previousBus);
    });
}

// The change counter, or false when the header cannot vouch for changes (not mapped, not in
// rollback-journal mode, or the file was cut short).
bool readCounter(const Db& d, uint32_t& counter)
{
    if (!d.header)
        return false;
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        t_headerGuard = nullptr;
        return false;
    }
    t_headerGuard = &guard;
    const volatile unsigned char* h = d.header;
    const bool rollback = h[18] == 1 && h[19] == 1;
    counter = uint32_t(h[24]) << 24 | uint32_t(h[25]) << 16 | uint32_t(h[26]) << 8 | uint32_t(h[27]);
    t_headerGuard = nullptr;
    return rollback;
}

void disconnect(Db& d)
{
    invalidate(d);
    unmapHeader(d);
    d.sound = false;
    if (d.batch)
        d.batchFailed = true;  // closing the connection rolled the batch back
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

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));";

void connected(Db& d, sqlite3* db)
{
    d.db = db;
    d.damaged = false;
    invalidate(d);
    d.dataVersion = dataVersion(db);
    d.checkedAt = monotonicNs();
}

// A hive without its file reads as empty: nothing is created by reading it.
LSTATUS connectAbsent(Db& d)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return ERROR_CANTOPEN;
    }
    d.absent = true;
    d.dev = 0;
    d.ino = 0;
    connected(d, db);
    return ERROR_SUCCESS;
}

// Makes the hive's folder and an empty file for it, with the modes its folder calls for.
LSTATUS createHiveFile(const Db& d)
{
    const bool shared = sharedFolder(d);
    if (!makeFolders(d.folder, shared ? 0755 : 0700))
        return deniedErrno() ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    const mode_t mode = shared ? 0644 : 0600;
    const int fd = open(d.file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST ? ERROR_SUCCESS : deniedErrno() ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    fchmod(fd, mode);  // whatever the umask; SQLite gives its journal the same mode
    close(fd);
    return ERROR_SUCCESS;
}

// SQLITE_OK when the whole file reads as a sound database; the connection is then set up for
// durable writes.
int soundness(sqlite3* db)
{
    // quick_check reads every page once: a damaged file is found before anything is written to it.
    sqlite3_stmt* check = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
    if (rc == SQLITE_OK) {
        const int step = sqlite3_step(check);
        if (step == SQLITE_ROW) {
            const unsigned char* verdict = sqlite3_column_text(check, 0);
            rc = verdict && std::strcmp(reinterpret_cast<const char*>(verdict), "ok") == 0 ? SQLITE_OK : SQLITE_CORRUPT;
        } else {
            rc = step;
        }
    }
    sqlite3_finalize(check);
    if (rc != SQLITE_OK)
        return rc;
    // Durable commits: a power cut loses nothing acknowledged.
    if ((rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr)) != SQLITE_OK ||
        (rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr)) != SQLITE_OK)
        return rc;
    return SQLITE_OK;
}

// Opens the hive. Without its file: for a write, an empty hive is created; for a read, an empty
// one answers from memory. A file that is not a sound database is left exactly as it is and
// reported.
LSTATUS connect(Db& d, bool forWrite = false)
{
    if (d.db && !(forWrite && d.absent))
        return ERROR_SUCCESS;
    if (d.db)
        disconnect(d);
    d.absent = false;
    if (!fileExists(d.file)) {
        if (!forWrite)
            return connectAbsent(d);
        if (const LSTATUS st = createHiveFile(d); st != ERROR_SUCCESS)
            return st;
    }
    guardBusFaults();
    mapHeader(d);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(d.file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        unmapHeader(d);
        return ERROR_CANTOPEN;
    }
    sqlite3_busy_timeout(db, kReadBusyMs);
    const auto fail = [&](int rc) {
        sqlite3_close(db);
        unmapHeader(d);
        return isCorruption(rc) ? ERROR_REGISTRY_CORRUPT : isBusy(rc) ? ERROR_LOCK_VIOLATION : ERROR_CANTOPEN;
    };
    int rc = SQLITE_OK;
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
    if (tables < 2 && sqlite3_db_readonly(db, "main") == 1) {
        // Being created by its owner right now: empty until then.
        sqlite3_close(db);
        return forWrite ? ERROR_ACCESS_DENIED : connectAbsent(d);
    }
    // Nothing is written to a file before it has been checked whole.
    if (tables < 2 &&
        ((rc = soundness(db)) != SQLITE_OK || (rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr)) != SQLITE_OK))
        return fail(rc);
    armWatch(d);
    struct stat st {};
    if (stat(d.file.c_str(), &st) != 0) {
        sqlite3_close(db);
        unmapHeader(d);
        return ERROR_CANTOPEN;
    }
    d.dev = st.st_dev;
    d.ino = st.st_ino;
    connected(d, db);
    d.sound = tables < 2;
    if (!d.header)
        mapHeader(d);  // a hive created just now had no header to map before
    readCounter(d, d.counterSeen);
    return ERROR_SUCCESS;
}

LSTATUS checkSound(Db& d)
{
    if (d.sound || d.absent || !d.db)
        return ERROR_SUCCESS;
    if (const int rc = soundness(d.db); rc != SQLITE_OK) {
        d.damaged = isCorruption(rc);
        return d.damaged ? ERROR_REGISTRY_CORRUPT : isBusy(rc) ? ERROR_LOCK_VIOLATION : ERROR_CANTOPEN;
    }
    d.sound = true;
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
    if (d.db && (d.damaged || (d.absent ? fileExists(d.file) : !sameFile(d))))
        disconnect(d);
    if (!d.db)
        return connect(d);
    readCounter(d, d.counterSeen);  // before the version: a commit in between is seen next time
    const int64_t version = dataVersion(d.db);
    if (version < 0) {
        d.damaged = isCorruption(sqlite3_errcode(d.db));
        return d.damaged ? ERROR_REGISTRY_CORRUPT : readError(d);
    }
    if (version != d.dataVersion) {
        invalidate(d);
        d.dataVersion = version;
    }
    d.checkedAt = monotonicNs();
    return ERROR_SUCCESS;
}

bool mayHaveChanged(Db& d)
{
    uint32_t counter = 0;
    return !d.db || d.damaged || d.absent || !readCounter(d, counter) || counter != d.counterSeen;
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

// The connection for a write: a hive that reads as absent is created now, and a connection that
// the file's permissions made read-only is opened again in case they changed.
LSTATUS useForWrite(Db* d)
{
    if (!d)
        return ERROR_CANTOPEN;
    if (d->damaged || (d->db && sqlite3_db_readonly(d->db, "main") == 1))
        disconnect(*d);
    if (const LSTATUS st = connect(*d, true); st != ERROR_SUCCESS)
        return st;
    if (const LSTATUS st = checkSound(*d); st != ERROR_SUCCESS)
        return st;
    return sqlite3_db_readonly(d->db, "main") == 1 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

bool isCurrent(const Db& d)
{
    return d.folder == (d.hive == HIVE_USER ? s_userFolder : s_machineFolder);
}

// Keeps the current folders' databases; another folder's go with their last key.
void dropIfIdle(Db* d)
{
    if (d->refs > 0 || d == s_currentDb[d->hive] || isCurrent(*d))
        return;
    s_dbs.erase(d->file);
    disconnect(*d);
    delete d;
}

Db* findDb(Hive hive)
{
    std::string folder = hiveFolder(hive);
    if (std::string& current = hive == HIVE_USER ? s_userFolder : s_machineFolder; folder != current) {
        current = folder;
        s_currentDb[hive] = nullptr;
        for (auto it = s_dbs.begin(); it != s_dbs.end();)
            dropIfIdle((it++)->second);
    }
    const std::string file = hiveFile(folder, hive);
    Db*& d = s_dbs[file];
    if (!d) {
        d = new Db;
        d->hive = hive;
        d->folder = folder;
        d->file = file;
        invalidate(*d);
    }
    return d;
}

Db* currentDb(Hive hive)
{
    Db* d = s_currentDb[hive];
    return d && sameFolder(hive == HIVE_USER ? s_userFolder : s_machineFolder, folderParts(hive)) ? d : nullptr;
}

Db* acquireDb(Hive hive, LSTATUS& status)
{
    Db*& d = s_currentDb[hive];
    if (!d || !sameFolder(hive == HIVE_USER ? s_userFolder : s_machineFolder, folderParts(hive)))
        d = findDb(hive);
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
void unlockAfterFork()
{
    s_mutex.unlock();
}
[[maybe_unused]] const int s_forkHandlers = pthread_atfork(closeBeforeFork, unlockAfterFork, unlockAfterFork);

LSTATUS readError(const Db& d)
{
    if (!d.db)
        return ERROR_CANTREAD;
    const int rc = sqlite3_errcode(d.db);
    return isCorruption(rc) ? ERROR_REGISTRY_CORRUPT : isBusy(rc) ? ERROR_LOCK_VIOLATION : ERROR_CANTREAD;
}
LSTATUS writeError(Db& d)
{
    if (d.db && isCorruption(sqlite3_errcode(d.db))) {
        d.damaged = true;
        return ERROR_REGISTRY_CORRUPT;
    }
    if (d.db) {
        const int rc = sqlite3_errcode(d.db) & 0xFF;
        if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_AUTH)
            return ERROR_ACCESS_DENIED;
        if (isBusy(rc))
            return ERROR_LOCK_VIOLATION;
        if (rc == SQLITE_FULL)
            return ERROR_DISK_FULL;
    }
    return ERROR_CANTWRITE;
}

// Waits forever inside the Nth write (VN_REGISTRY_TEST_PAUSE_AT, default the first) when the test
// seam names a marker file, so that a test can kill the writer mid-write.
void testPauseInsideWrite()
{
    const char* marker = getenv("VN_REGISTRY_TEST_PAUSE_IN_WRITE");
    if (!marker || !*marker)
        return;
    static long writes = 0;
    const char* at = getenv("VN_REGISTRY_TEST_PAUSE_AT");
    if (++writes < (at && *at ? std::atol(at) : 1))
        return;
    const int fd = open(marker, O_CREAT | O_WRONLY, 0600);
    if (fd >= 0)
        close(fd);
    for (;;)
        pause();
}

Transaction::Transaction(Db& d, bool write, const void* owner) : m_d(d), m_write(write)
{
    if (!d.db)
        return;
    if (d.batch) {
        // SQLite ends a transaction by itself on some failures (disk full, I/O): the writes after
        // that would each commit alone, so the batch stops there.
        if (sqlite3_get_autocommit(d.db))
            d.batchFailed = true;
        m_joined = true;
        m_ok = !write || (owner == d.batchOwner && !d.batchFailed);
        return;
    }
    if (write)
        sqlite3_busy_timeout(d.db, kWriteBusyMs);
    m_ok = run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (write && !m_ok)
        sqlite3_busy_timeout(d.db, kReadBusyMs);
}

Transaction::~Transaction()
{
    if (m_joined)
        return;
    if (m_ok && !m_done)
        run("ROLLBACK");
    if (m_write && m_d.db)
        sqlite3_busy_timeout(m_d.db, kReadBusyMs);
}

bool Transaction::commit(bool keysStay)
{
    m_done = true;
    if (m_write)
        testPauseInsideWrite();
    if (m_joined) {
        // Reads through this connection see the batch's changes; key ids stay unless keys changed.
        if (keysStay)
            invalidateValues(m_d);
        else
            invalidate(m_d);
        return true;
    }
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

bool Transaction::run(const char* sql)
{
    Stmt s(m_d.db, sql);
    return s.step() == SQLITE_DONE;
}

bool beginBatch(Db& d, const void* owner)
{
    sqlite3_busy_timeout(d.db, kWriteBusyMs);
    if (sqlite3_exec(d.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_busy_timeout(d.db, kReadBusyMs);
        return false;
    }
    // A large batch stays in memory rather than spilling pages (each spill syncs the journal).
    sqlite3_exec(d.db, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
    d.batch = true;
    d.batchFailed = false;
    d.batchOwner = owner;
    ++d.refs;
    return true;
}

bool endBatch(Db& d, bool commit, LSTATUS& status)
{
    status = ERROR_SUCCESS;
    bool committed = false;
    if (d.db && !sqlite3_get_autocommit(d.db)) {
        if (commit && !d.batchFailed)
            committed = sqlite3_exec(d.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!committed) {
            if (commit)
                status = writeError(d);
            sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } else if (commit) {
        status = ERROR_CANTWRITE;  // rolled back already (see Transaction)
    }
    if (d.db) {
        sqlite3_exec(d.db, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
        sqlite3_busy_timeout(d.db, kReadBusyMs);
    }
    d.batch = false;
    d.batchFailed = false;
    d.batchOwner = nullptr;
    invalidate(d);
    if (committed)
        ++s_generation;
    releaseDb(&d);
    return committed || !commit;
}

}  // namespace vnwin32::reg
