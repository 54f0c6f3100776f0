// Opening a 10 MB drawing that is encrypted and signed (read, signature and manifest checked, the
// signer judged by NSS, decrypted) against the tools on the same file in the same run: unzip, then
// `openssl cms -verify` plus `openssl cms -decrypt -pwri_password`. Saving it is measured too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

struct Setup {
    fs::path dir;
    std::string database;
    Drawing drawing;
    SecuritySettings settings;

    Setup()
    {
        dir = fs::path(VN_BENCH_DIR) / "bench-signed";
        fs::create_directories(dir);
        setenv("VN_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        fs::create_directories(dir / "registry");
        // VN_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile
        // time. The single quotes keep a space in a path from splitting the shell's arguments.
        const std::string make = "bash '" VN_SOURCE_DIR "/scripts/make-nssdb.sh' '" + (dir / "db").string() + "'";
        if (std::system(make.c_str()) != 0) std::abort();
        database = "sql:" + (dir / "db").string();
        // The size is asked for once per thousand entities, so the text passes 10 MiB by less than
        // one batch. Both loops advance i: the numbers go from 999 to 1001 between the first two
        // batches.
        for (int i = 0; drawing.ContentText().size() < (10u << 20); ++i)
            for (int k = 0; k < 1000; ++k, ++i)
                drawing.AddEntity("LINE " + std::to_string(i) + ",0 " + std::to_string(i + 10) + ",10 layer=walls");
        settings.present = true;
        settings.flags = SecuritySettings::kEncryptData | SecuritySettings::kEncryptProps | SecuritySettings::kSignData;
        settings.providerName = "AES-256-GCM";
        settings.certSubject = "Ada Signer";
        settings.certIssuer = "VnSecOpt Demo CA";
        settings.certSerialNumber = "1001";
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

    static Setup& Get()
    {
        static Setup s;
        return s;
    }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_SaveEncryptedSigned(benchmark::State& state)
{
    Setup& s = Setup::Get();
    for (auto _ : state) {
        std::string why;
        // The minus one drops the literal's closing zero, which would otherwise count as part of
        // the password and differ from what openssl is given in the open run.
        if (DrawingFile::Save((s.dir / "plan.vdw").string(), s.drawing, s.settings,
                              SecretBytes(kPassword, sizeof kPassword - 1), why, s.Signing()) != DrawingFile::Status::Ok)
            state.SkipWithError(why.c_str());
    }
    state.counters["MB"] = double(s.drawing.ContentText().size()) / (1 << 20);
}

void BM_OpenEncryptedSignedVsOpenssl(benchmark::State& state)
{
    Setup& s = Setup::Get();
    const fs::path file = s.dir / "open.vdw";
    std::string why;
    if (DrawingFile::Save(file.string(), s.drawing, s.settings, SecretBytes(kPassword, sizeof kPassword - 1), why,
                          s.Signing()) != DrawingFile::Status::Ok) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string parts = (s.dir / "parts").string();
    // The && chain stops at the first tool that fails, so one exit code covers them all. The old
    // parts folder goes first because unzip would ask before overwriting. After the cd, ../db is
    // the Setup's database folder.
    const std::string tools = "rm -rf '" + parts + "' && unzip -q -d '" + parts + "' '" + file.string() + "' && cd '" +
                              parts + "' && openssl cms -verify -binary -inform DER -in signature.p7s -content " +
                              "manifest.txt -CAfile ../db/ca.pem -out /dev/null 2>/dev/null && " +
                              "openssl cms -decrypt -binary -inform DER -in content.p7m -pwri_password " + kPassword +
                              " -out /dev/null";
    double ours = 0, baseline = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Both objects live to the end of the iteration, so freeing them falls in neither measured
        // span.
        DrawingFile read;
        Drawing opened;
        // The steps stop at the first failure: the signature is judged on the parts just read,
        // before Unlock is given the password.
        if (DrawingFile::Read(file.string(), read, why) != DrawingFile::Status::Ok ||
            !SignatureCheck::Check(read.Parts(), s.database, {}).Valid() ||
            read.Unlock(SecretBytes(kPassword, sizeof kPassword - 1), opened, why) != DrawingFile::Status::Ok) {
            state.SkipWithError("the drawing did not open");
            return;
        }
        ours += Seconds(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        if (std::system(tools.c_str()) != 0) {
            state.SkipWithError("the tools refused the drawing");
            return;
        }
        baseline += Seconds(std::chrono::steady_clock::now() - start);
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["openssl_s"] = baseline / double(state.iterations());
    state.counters["ratio"] = baseline > 0 ? ours / baseline : 0;  // goal: 1.5 or less
}

}  // namespace

BENCHMARK(BM_SaveEncryptedSigned)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenEncryptedSignedVsOpenssl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
