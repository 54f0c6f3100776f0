// Loading and unloading the module through the host (its entry point registers the command, the
// services and the extension module, and loads its resource library), beside an empty module that
// only loads the same resource library. Manual time is the module's; the counters give the empty
// module's time and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include <vnhost/HostControl.h>
#include <vnuser.h>

namespace {

std::u16string s_module, s_empty;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool LoadAndUnload(const std::u16string& path) {
    const vnhost::ModuleLoadResult loaded = vnhost::LoadModule(path);
    return loaded.loaded && loaded.status == VNRX_RET_OK && vnhost::UnloadModule(path);
}

void BM_ModuleLoadVsEmpty(benchmark::State& state) {
    double moduleSeconds = 0, emptySeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const bool module = LoadAndUnload(s_module);
        auto t1 = std::chrono::steady_clock::now();
        const bool empty = LoadAndUnload(s_empty);
        auto t2 = std::chrono::steady_clock::now();
        if (!module || !empty) {
            state.SkipWithError(module ? "the empty module did not load" : "the module did not load");
            break;
        }
        const double m = std::chrono::duration<double>(t1 - t0).count();
        moduleSeconds += m;
        emptySeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(m);
    }
    if (state.iterations() > 0 && emptySeconds > 0) {
        state.counters["empty_us"] = emptySeconds * 1e6 / double(state.iterations());
        state.counters["module_vs_empty"] = moduleSeconds / emptySeconds;
    }
}
BENCHMARK(BM_ModuleLoadVsEmpty)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vn-bench-load-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("VN_REGISTRY_DIR", (std::filesystem::path(folder) / "registry").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    s_module = Wide((bin / "VnSecOpt.vrx").string());
    s_empty = Wide((bin / "VnEmptyModule.vrx").string());

    vnui::InitApplication(argc, argv);
    vnui::SetUnattended(true);
    vnhost::ResetHost();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
