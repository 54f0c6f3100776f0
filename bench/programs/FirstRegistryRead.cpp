// A fresh process's first registry read, for RegistryBench: "registry" reads the value through the
// registry (open, query, close; the hive is connected now), "bare FILE" opens the hive file with
// SQLite and runs the one point query. Prints the seconds that the read took, measured from just
// before it, so that the process's own start is not counted on either side.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include <vnwin32/windows.h>

namespace {

bool ThroughRegistry()
{
    HKEY key = nullptr;
    WCHAR text[256];
    DWORD type = 0, size = sizeof text;
    const bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\VnBench\\Components", 0, KEY_QUERY_VALUE, &key) ==
                        ERROR_SUCCESS &&
                    RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                        ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool Bare(const char* file)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db,
                                 "SELECT v.type, v.data FROM keys a JOIN keys b ON b.parent=a.id"
                                 " JOIN keys c ON c.parent=b.id JOIN vals v ON v.key=c.id"
                                 " WHERE a.parent=0 AND a.fold=? AND b.fold=? AND c.fold=? AND v.fold=?",
                                 -1, &stmt, nullptr) == SQLITE_OK;
    if (ok) {
        const std::u16string parts[] = {u"SOFTWARE", u"VNBENCH", u"COMPONENTS", u"DATAFILE"};
        for (int i = 0; i < 4; ++i)
            sqlite3_bind_blob(stmt, i + 1, parts[i].data(), int(parts[i].size() * 2), SQLITE_STATIC);
        ok = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_bytes(stmt, 1) > 0;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool registry = argc == 2 && std::strcmp(argv[1], "registry") == 0;
    const bool bare = argc == 3 && std::strcmp(argv[1], "bare") == 0;
    if (!registry && !bare)
        return 2;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = registry ? ThroughRegistry() : Bare(argv[2]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok)
        return 1;
    std::printf("%.9f\n", seconds);
    return 0;
}
