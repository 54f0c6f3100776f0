// The registry stand-in's short calls: one value read the way the components read it (open, query,
// close), and one value written.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <vnwin32/windows.h>

namespace {

const WCHAR kKey[] = u"Software\\VnBench\\Components";

void BM_OpenQueryClose(benchmark::State& state) {
    for (auto _ : state) {
        HKEY key = nullptr;
        WCHAR text[256];
        DWORD type = 0, size = sizeof text;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS ||
            RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) !=
                ERROR_SUCCESS) {
            state.SkipWithError("the value could not be read");
            break;
        }
        RegCloseKey(key);
    }
}
BENCHMARK(BM_OpenQueryClose);

void BM_SetValue(benchmark::State& state) {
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
BENCHMARK(BM_SetValue);

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vn-bench-registry-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("VN_REGISTRY_DIR", (std::string(folder) + "/registry").c_str(), 1);
    HKEY key = nullptr;
    const WCHAR path[] = u"/tmp/components.json";
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExW(key, u"DataFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path) !=
            ERROR_SUCCESS)
        return 1;
    RegCloseKey(key);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
