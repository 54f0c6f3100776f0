// The registry's store: one SQLite database per hive and what was read from it. Shared by the
// key tree and the registry functions; not part of the interface.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <vnwin32/winreg.h>

namespace vnwin32::reg {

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
    Hive hive = HIVE_USER;
    std::string folder;
    std::string file;
    bool absent = false;  // no file yet: an empty in-memory hive answers reads until the first write
    dev_t dev = 0;
    ino_t ino = 0;
    bool damaged = false;      // a statement reported corruption: reconnect (and check) before more use
    int64_t dataVersion = -1;  // as last seen; another process's commit changes it
    int64_t checkedAt = 0;     // monotonic ns of the last check against the file
    int watch = -1;            // inotify on the file and its folder, armed before the last full check
    bool sound = false;        // checked whole on this connection, and set up for durable writes
    // The file's first bytes, mapped shared and read-only: SQLite bumps the change counter in them
    // on every commit, so reading it tells whether anything changed without a system call.
    const unsigned char* header = nullptr;
    uint32_t counterSeen = 0;  // the change counter as of the last full check
    bool batch = false;        // a registry transaction holds the connection's write transaction open
    bool batchFailed = false;  // SQLite ended it early (disk full, I/O): it can only be rolled back
    const void* batchOwner = nullptr;
    uint64_t epoch = 0;        // changes whenever anything read before may have changed
    uint64_t keysEpoch = 0;    // changes whenever a key id read before may have changed
    std::unordered_map<std::u16string, int64_t> keyIds;      // folded path -> id, or kMissing
    std::unordered_map<std::u16string, CachedValue> values;  // key id + folded name -> value
};

// Held by every registry call.
extern std::mutex s_mutex;
// Bumped by every committed write of this process.
extern std::atomic<uint64_t> s_generation;

// How long a call waits for another process's lock: a read answers "busy" soon, so that a caller
// can tell the user; a write queues behind other writers for longer.
constexpr int kReadBusyMs = 2000;
constexpr int kWriteBusyMs = 10000;

// A check this recent still covers the first call on a key just opened.
constexpr int64_t kFreshNs = 10'000'000;
// Bounds on what the read cache holds before it starts over.
constexpr size_t kMaxCachedKeys = 4096;
constexpr size_t kMaxCachedValues = 8192;

int64_t monotonicNs();
void invalidate(Db& d);
void invalidateValues(Db& d);
bool isCorruption(int rc);
bool isBusy(int rc);
std::string hiveFolder(Hive hive);
std::string hiveFile(const std::string& folder, Hive hive);

struct CachedStmt;

// A prepared statement with blob/int binding helpers.
class Stmt {
public:
    // sql must be a literal: its address names the cached statement.
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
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
    // For data that stays until the step is done.
    Stmt& bindStatic(int i, const void* data, size_t bytes)
    {
        static const char empty = 0;
        sqlite3_bind_blob(m_stmt, i, bytes ? data : &empty, int(bytes), SQLITE_STATIC);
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

LSTATUS refresh(Db& d);
// Whether the hive may have changed since its last full check: false only when its mapped change
// counter says that nothing was committed since (no system call). A file put in the hive's place
// is seen by the next full check (the next key opened from a root).
bool mayHaveChanged(Db& d);
// Checks the whole file once per connection before it is written or its soundness is asked for.
LSTATUS checkSound(Db& d);
LSTATUS use(Db* d);
LSTATUS useForWrite(Db* d);
Db* acquireDb(Hive hive, LSTATUS& status);
// The hive's database in its current folder as the last call found it, or null; nothing is checked.
Db* currentDb(Hive hive);
void releaseDb(Db* d);
LSTATUS readError(const Db& d);
LSTATUS writeError(Db& d);
void testPauseInsideWrite();

// One write (or read) on a hive. Inside a registry transaction (a batch) on the hive, the batch's
// own SQLite transaction holds the change until the batch ends: the owner's writes join it, any
// other handle's write is refused as busy.
class Transaction {
public:
    Transaction(Db& d, bool write, const void* owner = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return m_ok; }
    bool joined() const { return m_joined; }
    // keysStay: only values changed, so the batch keeps the key ids it looked up.
    bool commit(bool keysStay = false);

private:
    bool run(const char* sql);

    Db& m_d;
    bool m_write;
    bool m_ok = false;
    bool m_done = false;
    bool m_joined = false;
};

// Begins a batch on the hive for its owner: BEGIN IMMEDIATE, held until endBatch.
bool beginBatch(Db& d, const void* owner);
// Commits (or rolls back) the batch; false when it could not commit, with the status in status.
bool endBatch(Db& d, bool commit, LSTATUS& status);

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

}  // namespace vnwin32::reg
