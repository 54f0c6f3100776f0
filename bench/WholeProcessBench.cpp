// The whole process: vnhost opening the Security Options dialog on 100,000 digital IDs from the
// simulated store and closing it, beside BareIdList (a bare Qt program that reads the same data
// file and shows the same rows in a QTreeView), each a child process, alternated run by run.
// Both paint the list before they close. Manual time is vnhost's; the counters give the bare
// program's time, both peak resident sizes and the ratios.
// The host window's log the same way: 100,000 lines, and one line of 1 MiB, echoed at the prompt
// into the window's pane (goal: each within a second), beside BareLog showing them in a pane.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

std::filesystem::path s_folder, s_bin;
constexpr long kIds = 100000;

void WriteData(const std::filesystem::path& path) {
    std::ofstream out(path);
    out << "{\"digitalIds\": [";
    for (long k = 0; k < kIds; ++k) {
        char id[256];
        std::snprintf(id, sizeof id,
                      "%s{\"subject\": \"Subject %07ld\", \"issuer\": \"%s CA %ld\", \"serialNumber\": \"%ld\", "
                      "\"date\": \"%04ld-%02ld-%02ld\", \"usable\": true}",
                      k ? ", " : "", (k * 7919) % kIds, (k % 3) ? "Example" : "example", (k * 104729) % kIds, k,
                      2025 + (k * 7) % 10, 1 + (k * 5) % 12, 1 + (k * 11) % 28);
        out << id;
    }
    out << "], \"timeServers\": {\"none\": true, \"otherwise\": true}, \"providers\": []}";
}

// Runs a program to its end, its standard input from the file when one is named; true when it
// exited with 0. peakKb: its peak resident size.
bool Run(const std::vector<std::string>& args, long& peakKb, const std::string& input = std::string()) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A prompt session echoes what it is fed: kept off the benchmark's own output.
    if (!input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return false;
    peakKb = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(const std::vector<std::string>& args, bool& ok, long& peakKb, const std::string& input = std::string()) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = Run(args, peakKb, input) && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// vnhost against the bare program, alternated run by run; vnhost's standard input from the file
// when one is named.
void HostAgainstBare(benchmark::State& state, const std::vector<std::string>& host, const std::vector<std::string>& bare,
                     const std::string& hostInput = std::string()) {
    double hostSeconds = 0, bareSeconds = 0;
    long hostPeak = 0, barePeak = 0;
    for (auto _ : state) {
        bool ok = true;
        long hostKb = 0, bareKb = 0;
        const double h = Seconds(host, ok, hostKb, hostInput);
        bareSeconds += Seconds(bare, ok, bareKb);
        hostPeak = std::max(hostPeak, hostKb);
        barePeak = std::max(barePeak, bareKb);
        if (!ok) {
            state.SkipWithError("vnhost or the bare program failed");
            break;
        }
        hostSeconds += h;
        state.SetIterationTime(h);
    }
    if (state.iterations() > 0 && bareSeconds > 0) {
        state.counters["bare_ms"] = bareSeconds * 1e3 / double(state.iterations());
        state.counters["vnhost_vs_bare"] = hostSeconds / bareSeconds;
    }
    if (barePeak > 0) {
        state.counters["vnhost_MiB"] = double(hostPeak) / 1024;
        state.counters["bare_MiB"] = double(barePeak) / 1024;
        state.counters["memory_vs_bare"] = double(hostPeak) / double(barePeak);
    }
}

void BM_OpenDialogWith100kIds(benchmark::State& state) {
    const std::string data = (s_folder / "ids.json").string();
    const std::string script = (s_folder / "open.vnh").string();
    HostAgainstBare(state, {(s_bin / "vnhost").string(), "--script", script}, {(s_bin / "BareIdList").string(), data});
}
BENCHMARK(BM_OpenDialogWith100kIds)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: 100,000 lines; 1: one line of 1 MiB. vnhost's time includes its start, as BareLog's does.
void BM_HostLog(benchmark::State& state) {
    const std::string input = (s_folder / (state.range(0) ? "long.txt" : "lines.txt")).string();
    HostAgainstBare(state, {(s_bin / "vnhost").string()}, {(s_bin / "BareLog").string(), input}, input);
}
BENCHMARK(BM_HostLog)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vn-bench-process-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    s_folder = folder;
    s_bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    // The children get a home and registry of their own, and no display.
    setenv("HOME", (s_folder / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (s_folder / "home" / "data").c_str(), 1);
    setenv("VN_REGISTRY_DIR", (s_folder / "registry").c_str(), 1);
    setenv("KRMXSIGTIMESRVR", (s_folder / "none.txt").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::filesystem::create_directories(s_folder / "home");
    WriteData(s_folder / "ids.json");
    // A user's data file, written well before the dialog opens (not one the store must compare byte
    // by byte because it was written just now: DigSigListBench's page-from-store case measures that).
    std::filesystem::last_write_time(s_folder / "ids.json",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    {
        // A signed drawing, so that the page lists the IDs; every one of them is listed.
        std::ofstream script(s_folder / "open.vnh");
        script << "component data " << (s_folder / "ids.json").string() << "\n"
               << "load VnSecOpt.vrx\n"
               << "record set flags SIGN_DATA\n"
               << "run SECURITYOPTIONS\n"
               << "dialog 136\n"
               << "expect control 1015 count " << kIds << "\n"
               << "click 2\n"
               << "dialog none\n";
    }
    {
        std::ofstream lines(s_folder / "lines.txt");
        for (long k = 0; k < 100000; ++k) lines << "echo line " << k << " of the session's log\n";
        lines << "QUIT\n";
        std::ofstream longLine(s_folder / "long.txt");
        longLine << "echo " << std::string(1 << 20, 'x') << "\nQUIT\n";
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(s_folder, ignored);
    return 0;
}
