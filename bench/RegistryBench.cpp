// The registry stand-in's short calls, on a real file system (/tmp) and in memory (/dev/shm): one
// value read the way the components read it (open, query, close), warm (a process that has read
// before: its cache answers) against the bare SQLite point query on an open connection, and cold
// (the first read of a fresh process) against a bare SQLite open + point query of the same file,
// each in a process of its own; one value written; enumerations; a .reg import; the deepest key.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <vnwin32/windows.h>

#include "Commands.h"
#include "RegText.h"

// GCC 12 at -O3 reports false -Wrestrict overlaps inside std::string concatenation, a known bug of its own.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

const WCHAR kKey[] = u"Software\\VnBench\\Components";
// The hive's folder per file system: [0] real (/tmp), [1] in memory (/dev/shm, when there is one).
std::string g_folders[2];
std::string g_hive;

const char* FileSystemName(int fs) { return fs == 0 ? "tmp" : "shm"; }

// Points the registry and the bare side at the file system's hive.
bool UseFileSystem(benchmark::State& state, int fs) {
    if (g_folders[fs].empty()) {
        state.SkipWithError("no such file system here");
        return false;
    }
    setenv("VN_REGISTRY_DIR", (g_folders[fs] + "/registry").c_str(), 1);
    g_hive = g_folders[fs] + "/registry/hkcu.db";
    state.SetLabel(FileSystemName(fs));
    return true;
}

bool ReadThroughRegistry() {
    HKEY key = nullptr;
    WCHAR text[256];
    DWORD type = 0, size = sizeof text;
    const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS &&
                    RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                        ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

// The baseline: the value's row fetched by its key id and folded name, as the hive stores it.
class BareQuery {
public:
    BareQuery() {
        sqlite3_open_v2(g_hive.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT type, data FROM vals WHERE key=? AND fold=?", -1, &m_stmt, nullptr);
        sqlite3_stmt* id = nullptr;
        // The key's id, looked up once: the baseline is the single point query.
        sqlite3_prepare_v2(m_db,
                           "SELECT c.id FROM keys a JOIN keys b ON b.parent=a.id JOIN keys c ON c.parent=b.id"
                           " WHERE a.parent=0 AND a.fold=? AND b.fold=? AND c.fold=?",
                           -1, &id, nullptr);
        const std::u16string parts[] = {u"SOFTWARE", u"VNBENCH", u"COMPONENTS"};
        for (int i = 0; i < 3; ++i)
            sqlite3_bind_blob(id, i + 1, parts[i].data(), int(parts[i].size() * 2), SQLITE_TRANSIENT);
        if (sqlite3_step(id) == SQLITE_ROW) m_key = sqlite3_column_int64(id, 0);
        sqlite3_finalize(id);
    }
    ~BareQuery() {
        sqlite3_finalize(m_stmt);
        sqlite3_close(m_db);
    }
    bool Run() {
        static const std::u16string name = u"DATAFILE";
        sqlite3_bind_int64(m_stmt, 1, m_key);
        sqlite3_bind_blob(m_stmt, 2, name.data(), int(name.size() * 2), SQLITE_STATIC);
        const bool ok = sqlite3_step(m_stmt) == SQLITE_ROW && sqlite3_column_bytes(m_stmt, 1) > 0;
        sqlite3_reset(m_stmt);
        return ok;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3_int64 m_key = -1;
};

// Manual time is the registry's; the counters give the bare query's time and the ratio (goal: 2 or less).
void BM_OpenQueryCloseVsBareQuery(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 200;
    if (!UseFileSystem(state, int(state.range(0)))) return;
    ReadThroughRegistry();  // warm: this process has read the hive before
    BareQuery bare;
    double registrySeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            if (!ReadThroughRegistry()) state.SkipWithError("the value could not be read");
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            if (!bare.Run()) state.SkipWithError("the bare query found nothing");
        const auto t2 = Clock::now();
        const double r = std::chrono::duration<double>(t1 - t0).count();
        registrySeconds += r;
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(r);  // per batch: a per-read time would make the runner ask for 200 times the batches
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["registry_ns"] = registrySeconds / n * 1e9;
    state.counters["bare_ns"] = bareSeconds / n * 1e9;
    state.counters["registry_vs_bare"] = registrySeconds / bareSeconds;
}
BENCHMARK(BM_OpenQueryCloseVsBareQuery)->Arg(0)->Arg(1)->UseManualTime();

std::string g_helper;  // FirstRegistryRead beside this program

// Runs FirstRegistryRead with the arguments and gives the seconds it measured; negative on failure.
double SecondsInFreshProcess(const std::string& args) {
    FILE* child = popen((g_helper + " " + args).c_str(), "r");
    if (!child) return -1;
    double seconds = -1;
    if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
    return pclose(child) == 0 ? seconds : -1;
}

// The first read of a process: open, query, close through the registry, which connects to the hive
// now, against opening the file with SQLite and running the point query; each in a process of its
// own (FirstRegistryRead), timed inside it from just before the read. Manual time is the
// registry's; alternated run by run.
void BM_FirstReadVsBareOpenAndQuery(benchmark::State& state) {
    if (!UseFileSystem(state, int(state.range(0)))) return;
    double registrySeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const double r = SecondsInFreshProcess("registry");
        const double b = SecondsInFreshProcess("bare " + g_hive);
        if (r < 0 || b < 0) {
            state.SkipWithError("the first read failed");
            break;
        }
        registrySeconds += r;
        bareSeconds += b;
        state.SetIterationTime(r);
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && bareSeconds > 0) {
        state.counters["registry_us"] = registrySeconds / n * 1e6;
        state.counters["bare_us"] = bareSeconds / n * 1e6;
        state.counters["registry_vs_bare"] = registrySeconds / bareSeconds;
    }
}
BENCHMARK(BM_FirstReadVsBareOpenAndQuery)->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SetValue(benchmark::State& state) {
    if (!UseFileSystem(state, int(state.range(0)))) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        state.SkipWithError("the key could not be opened");
        return;
    }
    DWORD n = 0;
    for (auto _ : state) {
        ++n;
        if (RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n), sizeof n) !=
            ERROR_SUCCESS) {
            state.SkipWithError("the value could not be written");
            break;
        }
    }
    RegCloseKey(key);
}
BENCHMARK(BM_SetValue)->Arg(0)->Arg(1);

// One enumeration of a key with many values: linear in their number.
void BM_EnumerateValues(benchmark::State& state) {
    if (!UseFileSystem(state, 1)) return;  // the write-heavy set-up is not what is measured
    const std::u16string path = u"Software\\VnBench\\Many" + std::u16string(1, char16_t(u'0' + state.range(0) / 1000));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    for (DWORD i = 0; i < DWORD(state.range(0)); ++i) {
        const std::u16string name = u"v" + std::u16string(std::to_string(i).begin(), std::to_string(i).end());
        RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
    }
    for (auto _ : state) {
        DWORD seen = 0;
        for (DWORD i = 0;; ++i) {
            WCHAR name[64];
            DWORD cch = 64, data = 0, size = sizeof data;
            if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, reinterpret_cast<LPBYTE>(&data), &size) !=
                ERROR_SUCCESS)
                break;
            ++seen;
        }
        if (seen != DWORD(state.range(0))) state.SkipWithError("values missing");
    }
    state.SetComplexityN(state.range(0));
    RegCloseKey(key);
}
BENCHMARK(BM_EnumerateValues)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Complexity();

// ---- .reg import ----

// 1,000 keys of 100 values each, as a .reg file holds them.
constexpr int kImportKeys = 1000;
constexpr int kValuesPerKey = 100;

std::string ImportText() {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int k = 0; k < kImportKeys; ++k) {
        text += "[HKEY_CURRENT_USER\\Software\\VnImport\\Key" + std::to_string(k) + "]\r\n";
        for (int v = 0; v < kValuesPerKey; ++v)
            text += "\"Value" + std::to_string(v) + "\"=\"data of value " + std::to_string(v) + "\"\r\n";
    }
    return text;
}

std::u16string Upper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return s;
}

// The baseline: the same rows (each key, each value with its folded name and data) inserted with
// prepared statements in one transaction into a fresh database with the hive's tables.
class BareImport {
public:
    explicit BareImport(const std::vector<vnregtext::Section>& sections) {
        for (const vnregtext::Section& s : sections) {
            const std::u16string name = s.key.sub.substr(s.key.sub.rfind(u'\\') + 1);
            m_keys.push_back({name, Upper(name), {}});
            for (const vnregtext::ValueOp& op : s.values)
                m_keys.back().values.push_back({op.name, Upper(op.name), op.type, op.data});
        }
    }
    // Seconds for the inserts and the commit, into a new database at file.
    double Run(const std::string& file) {
        std::filesystem::remove(file);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                     "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
                     " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
                     "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
                     " fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));",
                     nullptr, nullptr, nullptr);
        const auto t0 = std::chrono::steady_clock::now();
        sqlite3_stmt *key = nullptr, *val = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO keys(parent, name, fold) VALUES(0, ?, ?)", -1, &key, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)", -1, &val, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const Key& k : m_keys) {
            sqlite3_bind_blob(key, 1, k.name.data(), int(k.name.size() * 2), SQLITE_STATIC);
            sqlite3_bind_blob(key, 2, k.fold.data(), int(k.fold.size() * 2), SQLITE_STATIC);
            sqlite3_step(key);
            sqlite3_reset(key);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            for (const Value& v : k.values) {
                sqlite3_bind_int64(val, 1, id);
                sqlite3_bind_blob(val, 2, v.name.data(), int(v.name.size() * 2), SQLITE_STATIC);
                sqlite3_bind_blob(val, 3, v.fold.data(), int(v.fold.size() * 2), SQLITE_STATIC);
                sqlite3_bind_int64(val, 4, v.type);
                sqlite3_bind_blob(val, 5, v.data.data(), int(v.data.size()), SQLITE_STATIC);
                if (sqlite3_step(val) != SQLITE_DONE) m_failed = true;
                sqlite3_reset(val);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        sqlite3_finalize(key);
        sqlite3_finalize(val);
        sqlite3_close(db);
        return std::chrono::duration<double>(t1 - t0).count();
    }
    bool failed() const { return m_failed; }

private:
    struct Value {
        std::u16string name, fold;
        DWORD type;
        std::vector<BYTE> data;
    };
    struct Key {
        std::u16string name, fold;
        std::vector<Value> values;
    };
    std::vector<Key> m_keys;
    bool m_failed = false;
};

// Manual time is vnreg's import (the file's text read into sections, then applied in one
// registry transaction) into a hive where none of it is yet; the counters give the baseline's
// time and the ratio (goal: 2 or less).
void BM_ImportVsBareInserts(benchmark::State& state) {
    if (!UseFileSystem(state, 1)) return;  // in memory: the durable commits are the baseline's too
    const std::string text = ImportText();
    BareImport bare(vnregtext::ParseRegText("bench.reg", text));
    const std::string bareFile = std::filesystem::path(g_hive).parent_path().string() + "/bare-import.db";
    double importSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\VnImport");
        const auto t0 = std::chrono::steady_clock::now();
        try {
            vnreg::ApplySections(vnregtext::ParseRegText("bench.reg", text));
        } catch (const vnregtext::Failure& f) {
            state.SkipWithError(f.message.c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        importSeconds += seconds;
        bareSeconds += bare.Run(bareFile);
        state.SetIterationTime(seconds);
    }
    if (bare.failed()) state.SkipWithError("the baseline's inserts failed");
    state.counters["values"] = double(kImportKeys) * kValuesPerKey;
    state.counters["bare_s"] = bareSeconds / double(state.iterations());
    state.counters["import_vs_bare"] = importSeconds / bareSeconds;
}
BENCHMARK(BM_ImportVsBareInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- the deepest key the platform allows ----

// vnreg's own command line for one operation.
int Vnreg(std::vector<std::string> args, int (*operation)(int, char**)) {
    args.insert(args.begin(), "vnreg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    try {
        return operation(int(argv.size()), argv.data());
    } catch (const vnregtext::Failure&) {
        return 1;
    }
}

// The baseline: SQLite walks the same chain itself (a recursive query from Software\VnDeep, each
// key with its path and its values), the work that query /s prints.
double BareDeepWalk(const std::string& hive, size_t& rows) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* walk = nullptr;
    sqlite3_prepare_v2(db,
                       "WITH RECURSIVE sub(id, path) AS (SELECT k.id, k.name FROM keys s JOIN keys k ON k.parent=s.id"
                       " WHERE s.parent=0 AND s.fold=?1 AND k.fold=?2"
                       " UNION ALL SELECT keys.id, sub.path || X'5C00' || keys.name FROM keys JOIN sub"
                       " ON keys.parent=sub.id) SELECT sub.path, vals.name, vals.data FROM sub"
                       " LEFT JOIN vals ON vals.key=sub.id",
                       -1, &walk, nullptr);
    static const std::u16string software = u"SOFTWARE", top = u"VNDEEP";
    const auto t0 = std::chrono::steady_clock::now();
    sqlite3_bind_blob(walk, 1, software.data(), int(software.size() * 2), SQLITE_STATIC);
    sqlite3_bind_blob(walk, 2, top.data(), int(top.size() * 2), SQLITE_STATIC);
    rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
        bytes += size_t(sqlite3_column_bytes(walk, 0));
        ++rows;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_finalize(walk);
    sqlite3_close(db);
    benchmark::DoNotOptimize(bytes);
    return seconds;
}

// A key 512 levels deep (the platform's limit) queried with /s, exported and deleted by vnreg's
// operations (goal: each well under a second); manual time is the three together, the counters
// give each and the query against the bare walk.
void BM_DeepestKeyWalks(benchmark::State& state) {
    if (!UseFileSystem(state, 1)) return;
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\VnDeep";
    for (int level = 3; level <= 512; ++level) text += "\\k";
    text += "]\r\n\"Bottom\"=\"here\"\r\n";
    const std::vector<vnregtext::Section> sections = vnregtext::ParseRegText("deep.reg", text);
    const std::string file = std::filesystem::path(g_hive).parent_path().string() + "/deep-export.reg";
    std::ostringstream sink;
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    double query = 0, exported = 0, deleted = 0, bare = 0;
    size_t rows = 0;
    for (auto _ : state) {
        vnreg::ApplySections(sections);
        sink.str(std::string());
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        const int q = Vnreg({"query", "HKCU\\Software\\VnDeep", "/s"}, vnreg::Query);
        const auto t1 = Clock::now();
        const int e = Vnreg({"export", "HKCU\\Software\\VnDeep", file, "/y"}, vnreg::Export);
        const auto t2 = Clock::now();
        const int d = Vnreg({"delete", "HKCU\\Software\\VnDeep", "/f"}, vnreg::Delete);
        const auto t3 = Clock::now();
        if (q || e || d) state.SkipWithError("a vnreg operation failed");
        query += std::chrono::duration<double>(t1 - t0).count();
        exported += std::chrono::duration<double>(t2 - t1).count();
        deleted += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
        vnreg::ApplySections(sections);
        bare += BareDeepWalk(g_hive, rows);
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\VnDeep");
    }
    std::cout.rdbuf(out);
    if (rows != 511) state.SkipWithError("the bare walk did not see the chain");
    const double n = double(state.iterations());
    state.counters["query_s"] = query / n;
    state.counters["export_s"] = exported / n;
    state.counters["delete_s"] = deleted / n;
    state.counters["query_vs_bare"] = query / bare;
}
BENCHMARK(BM_DeepestKeyWalks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same hive in each folder: the value the benchmarks read, among keys as many as a host's
// component registrations make.
bool MakeHive(const std::string& folder) {
    setenv("VN_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    HKEY key = nullptr;
    const WCHAR path[] = u"/tmp/components.json";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key, u"DataFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path) !=
            ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    for (int i = 0; i < 200; ++i) {
        const std::string name = "Software\\Classes\\CLSID\\{Bench-" + std::to_string(i) + "}\\InprocServer32";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, std::u16string(name.begin(), name.end()).c_str(), 0, nullptr, 0,
                            KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
        RegCloseKey(key);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    g_helper = (std::filesystem::canonical("/proc/self/exe").parent_path() / "FirstRegistryRead").string();
    const char* bases[2] = {"/tmp", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : nullptr};
    for (int fs = 0; fs < 2; ++fs) {
        if (!bases[fs]) continue;
        std::string folder = std::string(bases[fs]) + "/vn-bench-registry-XXXXXX";
        if (!mkdtemp(folder.data())) return 1;
        g_folders[fs] = folder;
        if (!MakeHive(folder)) return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    for (const std::string& folder : g_folders)
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    return 0;
}
