// Saving and opening an encrypted, signed drawing of 10, 60 and 100 MB against the command-line tools
// doing the same steps on the same data in the same run, with the peak memory of each beside its time.
//   open: read, manifest and signature checked, the signer judged by NSS, decrypted in memory
//         tools: unzip, sha256sum -c, openssl cms -verify, openssl cms -decrypt -pwri_password
//   save: PBKDF2 (1,300,000 rounds), AES-256-GCM, manifest, signature, archive, fsync
//         tools: openssl kdf (the same rounds: openssl cms cannot set them for a password recipient
//         with GCM), openssl cms -encrypt -aes-256-gcm, sha256sum, openssl cms -sign, zip, sync
// Peak memory: ours is the process's high-water mark over the call (reset through clear_refs), less
// what was resident before; the tools' is the largest of their processes (GNU time).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <SignatureCheck.h>

namespace fs = std::filesystem;
using namespace vndrawing;

namespace {

// Both benchmarks share one Setup: a drawing of at least 10 MiB, a certificate database made by a
// script, and settings that turn on encryption and signing. It is built on the first call of
// Setup::Get, ahead of the timed loops. The save run writes its file in each iteration. The open
// run saves a file of its own once, then times the library and the tools in turn on it, so its
// result is in the counters: the runner's own time covers both.
const char kPassword[] = "bench-password";

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// The call's time and its peak above what was resident before it, in MiB.
template <typename Call>
std::pair<double, double> Measure(Call call)
{
    const long before = StatusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
    const auto start = std::chrono::steady_clock::now();
    call();
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    return {seconds, double(StatusKiB("VmHWM:") - before) / 1024};
}

// A shell command's time and the largest resident set of its processes, in MiB; -1 s when it failed.
// GNU time measures it: a process forked from this one would count this one's pages as its own.
std::pair<double, double> Tools(const std::string& command, const std::string& rssFile)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/bin/time", "time", "-f", "%M", "-o", rssFile.c_str(), "/bin/sh", "-c", command.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    long kib = 0;
    std::ifstream(rssFile) >> kib;
    return {ok ? seconds : -1, double(kib) / 1024};
}

struct Setup {
    fs::path dir;
    std::string database;

    Setup()
    {
        dir = fs::path(VN_BENCH_DIR) / "bench-signed";
        fs::create_directories(dir);
        setenv("VN_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        fs::create_directories(dir / "registry");
        const std::string make = "bash '" VN_SOURCE_DIR "/scripts/make-nssdb.sh' '" + (dir / "db").string() + "'";
        if (std::system(make.c_str()) != 0) std::abort();
        database = "sql:" + (dir / "db").string();
        // The tools sign with the same ID, taken out of the database as files.
        const std::string db = (dir / "db").string(), out = dir.string();
        const std::string exportId = "pk12util -o '" + out + "/ada.p12' -n 'Ada Signer' -d 'sql:" + db +
                                     "' -W bench -K '' >/dev/null && openssl pkcs12 -in '" + out +
                                     "/ada.p12' -passin pass:bench -nodes -clcerts -out '" + out + "/ada.pem' 2>/dev/null";
        if (std::system(exportId.c_str()) != 0) std::abort();
    }

    static SecuritySettings Settings()
    {
        SecuritySettings s;
        s.present = true;
        s.flags = SecuritySettings::kEncryptData | SecuritySettings::kEncryptProps | SecuritySettings::kSignData;
        s.providerName = "AES-256-GCM";
        s.certSubject = "Ada Signer";
        s.certIssuer = "VnSecOpt Demo CA";
        s.certSerialNumber = "1001";
        return s;
    }

    SaveOptions Signing() const
    {
        SaveOptions o;
        // The lambda holds this, so the options must not outlive the Setup; the one from Get lasts
        // until the program ends.
        o.sign = [this](const std::string& manifest, std::string& der, std::string& why) {
            SignRequest r;
            r.database = database;
            r.subject = u"Ada Signer";
            r.issuer = u"VnSecOpt Demo CA";
            r.serialNumber = u"1001";
            return DrawingSigner::Sign(r, manifest, der, why) == DrawingSigner::Status::Ok;
        };
        return o;
    }

    // A drawing of about mb MB of lines, and its content as a file for the tools.
    const Drawing& DrawingOf(int mb)
    {
        std::unique_ptr<Drawing>& d = m_drawings[mb];
        if (!d) {
            d = std::make_unique<Drawing>();
            d->SetProperty("title", "Bench plan");
            std::string text;
            text.reserve(size_t(mb) << 20);
            for (long i = 0; text.size() < (size_t(mb) << 20); ++i)
                text += "LINE " + std::to_string(i) + ",0 " + std::to_string(i + 10) + ",10 layer=walls\n";
            std::ofstream(dir / ("content-" + std::to_string(mb) + ".txt"), std::ios::binary) << text;
            if (!d->SetContentText(std::move(text))) std::abort();
        }
        return *d;
    }

    static Setup& Get()
    {
        static Setup s;
        return s;
    }

private:
    std::map<int, std::unique_ptr<Drawing>> m_drawings;
};

// Times added up over the iterations, peaks the largest.
struct Tally {
    double seconds = 0, peak = 0;
    void Add(std::pair<double, double> m)
    {
        seconds += m.first;
        peak = std::max(peak, m.second);
    }
};

void Report(benchmark::State& state, int mb, const Tally& ourTally, const Tally& toolTally)
{
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    const std::pair<double, double> ours{ourTally.seconds / n, ourTally.peak};
    const std::pair<double, double> tools{toolTally.seconds / n, toolTally.peak};
    state.counters["MB"] = mb;
    state.counters["ours_s"] = ours.first;
    state.counters["tools_s"] = tools.first;
    state.counters["ratio"] = tools.first > 0 ? ours.first / tools.first : 0;
    state.counters["ours_peak_MiB"] = ours.second;
    state.counters["tools_peak_MiB"] = tools.second;
    state.counters["peak_per_content"] = ours.second / mb;
}

void BM_SaveVsTools(benchmark::State& state)
{
    Setup& s = Setup::Get();
    const int mb = int(state.range(0));
    const Drawing& drawing = s.DrawingOf(mb);
    const fs::path file = s.dir / "save.vdw";
    const std::string work = (s.dir / "save-tools").string(), d = s.dir.string();
    const std::string tools =
        "rm -rf '" + work + "' && mkdir '" + work + "' && cd '" + work + "' && " +
        "openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:" + kPassword +
        " -kdfopt hexsalt:0102030405060708 -kdfopt iter:" + std::to_string(PasswordCms::kIterations) +
        " PBKDF2 >/dev/null && openssl cms -encrypt -aes-256-gcm -binary -outform DER -recip '" + d +
        "/ada.pem' -in '" + d + "/content-" + std::to_string(mb) + ".txt' -out content.p7m && " +
        "echo '{\"format\": 2}' > security.json && sha256sum content.p7m security.json > manifest.txt && " +
        "openssl cms -sign -binary -outform DER -in manifest.txt -signer '" + d + "/ada.pem' -out signature.p7s && " +
        "zip -q -0 plan.zip content.p7m && zip -q plan.zip security.json manifest.txt signature.p7s && sync plan.zip .";
    Tally ours, baseline;
    for (auto _ : state) {
        std::string why;
        ours.Add(Measure([&] {
            if (DrawingFile::Save(file.string(), drawing, Setup::Settings(), SecretBytes(kPassword, sizeof kPassword - 1),
                                  why, s.Signing()) != DrawingFile::Status::Ok)
                state.SkipWithError(why.c_str());
        }));
        const std::pair<double, double> t = Tools(tools, (s.dir / "tools-rss").string());
        if (t.first < 0) state.SkipWithError("the tools failed");
        baseline.Add(t);
    }
    Report(state, mb, ours, baseline);
}

void BM_OpenVsTools(benchmark::State& state)
{
    Setup& s = Setup::Get();
    const int mb = int(state.range(0));
    const fs::path file = s.dir / ("open-" + std::to_string(mb) + ".vdw");
    std::string why;
    if (DrawingFile::Save(file.string(), s.DrawingOf(mb), Setup::Settings(), SecretBytes(kPassword, sizeof kPassword - 1),
                          why, s.Signing()) != DrawingFile::Status::Ok) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string parts = (s.dir / "open-tools").string();
    const std::string tools = "rm -rf '" + parts + "' && unzip -q -d '" + parts + "' '" + file.string() + "' && cd '" +
                              parts + "' && sha256sum -c --quiet manifest.txt && " +
                              "openssl cms -verify -binary -inform DER -in signature.p7s -content manifest.txt " +
                              "-CAfile ../db/ca.pem -out /dev/null 2>/dev/null && " +
                              "openssl cms -decrypt -binary -inform DER -in content.p7m -pwri_password " + kPassword +
                              " -out /dev/null";
    Tally ours, baseline;
    for (auto _ : state) {
        size_t entities = 0;
        ours.Add(Measure([&] {
            DrawingFile read;
            Drawing opened;
            if (DrawingFile::Read(file.string(), read, why) != DrawingFile::Status::Ok ||
                !SignatureCheck::Check(read.Parts(), s.database, {}).Valid() ||
                read.Unlock(SecretBytes(kPassword, sizeof kPassword - 1), opened, why) != DrawingFile::Status::Ok)
                state.SkipWithError("the drawing did not open");
            entities = opened.EntityCount();
        }));
        benchmark::DoNotOptimize(entities);
        const std::pair<double, double> t = Tools(tools, (s.dir / "tools-rss").string());
        if (t.first < 0) state.SkipWithError("the tools refused the drawing");
        baseline.Add(t);
    }
    Report(state, mb, ours, baseline);
}

}  // namespace

// Goals: open within 1.2x the tools' time and 2x the content in memory (peak_per_content <= 2 plus
// a constant); save is measured beside them.
BENCHMARK(BM_SaveVsTools)->Arg(10)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenVsTools)->Arg(10)->Arg(60)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
