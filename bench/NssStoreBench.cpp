// The Security Options dialog's use of the digital-ID store with 100 to 10,000 IDs in an NSS
// database: two stores created per opening, each enumerating and checking every ID. The simulated
// store on the same IDs is measured in the same iterations. Manual time is the NSS store's; the
// counters give the simulated store's time, the ratio and, in BM_FittedExponent, the slope of a
// least-squares fit of log time over log n for both (1 is linear). Aim: 1,000 IDs within 1 s.
//
// The databases are made once under build/bench-nssdb/ (one child process per size, outside any
// timing): OpenSSL makes an RSA CA, P-256 keys and the certificates, NSS imports them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <benchmark/benchmark.h>

#include <SecurityComponents.h>
#include <vnwin32/windows.h>

namespace fs = std::filesystem;

namespace {

fs::path s_bin;
fs::path s_folder;
std::map<long, std::pair<double, double>> s_seconds;  // n -> (NSS, simulated) per opening

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Name(long k) {
    char text[48];
    std::snprintf(text, sizeof text, "Bench Signer %05ld", k);
    return text;
}

// --- making the database (in a child process: NSS there is opened read-write) ---

X509* MakeCert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const std::string& cn, long serial, bool ca) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), 5L * 365 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    const char* const extensions[][2] = {
        {"basicConstraints", ca ? "critical,CA:TRUE" : "CA:FALSE"},
        {"keyUsage", ca ? "critical,keyCertSign" : "critical,digitalSignature,nonRepudiation"},
        {"subjectKeyIdentifier", "hash"},
        {"authorityKeyIdentifier", "keyid"},
        {"extendedKeyUsage", ca ? nullptr : "emailProtection"},
    };
    for (const auto& e : extensions) {
        if (!e[1] || (ca && std::string(e[0]) == "authorityKeyIdentifier")) continue;
        if (X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1])) {
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    X509_sign(cert, signer, EVP_sha256());
    return cert;
}

SECItem Der(std::vector<unsigned char>& bytes) {
    return SECItem{siBuffer, bytes.data(), static_cast<unsigned int>(bytes.size())};
}

std::vector<unsigned char> CertDer(X509* cert) {
    std::vector<unsigned char> out(size_t(i2d_X509(cert, nullptr)));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

int MakeDatabase(const fs::path& dir, long n) {
    fs::create_directories(dir);
    const std::string location = "sql:" + dir.string();
    if (NSS_Initialize(location.c_str(), "", "", "secmod.db", 0) != SECSuccess) return 1;
    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    if (PK11_NeedUserInit(slot)) PK11_InitPin(slot, "", "");

    // An RSA CA, as most issuers of e-mail certificates are; the IDs' own keys are P-256 (fast to make).
    EVP_PKEY* caKey = EVP_RSA_gen(2048);
    X509* ca = MakeCert(caKey, caKey, nullptr, "VnSecOpt Bench CA", 1, true);
    std::vector<unsigned char> caDer = CertDer(ca);
    SECItem caItem = Der(caDer);
    char caNick[] = "VnSecOpt Bench CA";
    if (PK11_ImportDERCert(slot, &caItem, CK_INVALID_HANDLE, caNick, PR_FALSE) != SECSuccess) return 2;
    CERTCertificate* caCert = CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &caItem);
    CERTCertTrust trust{};
    CERT_DecodeTrustString(&trust, ",C,");
    CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), caCert, &trust);
    CERT_DestroyCertificate(caCert);

    for (long k = 0; k < n; ++k) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = MakeCert(key, caKey, ca, Name(k), 1000 + k, false);
        std::vector<unsigned char> pkcs8;
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
        pkcs8.resize(size_t(i2d_PKCS8_PRIV_KEY_INFO(info, nullptr)));
        unsigned char* p = pkcs8.data();
        i2d_PKCS8_PRIV_KEY_INFO(info, &p);
        PKCS8_PRIV_KEY_INFO_free(info);
        std::vector<unsigned char> point(65);
        size_t pointLength = 0;
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &pointLength);
        point.resize(pointLength);
        SECItem keyItem = Der(pkcs8), pointItem = Der(point);
        std::string nick = Name(k);
        if (PK11_ImportDERPrivateKeyInfo(slot, &keyItem, nullptr, &pointItem, PR_TRUE, PR_TRUE, KU_DIGITAL_SIGNATURE,
                                         nullptr) != SECSuccess)
            return 3;
        std::vector<unsigned char> der = CertDer(cert);
        SECItem certItem = Der(der);
        if (PK11_ImportDERCert(slot, &certItem, CK_INVALID_HANDLE, nick.data(), PR_FALSE) != SECSuccess) return 4;
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    PK11_FreeSlot(slot);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return NSS_Shutdown() == SECSuccess ? 0 : 5;
}

// The database for n IDs, made when missing; the same IDs as the simulated store's data file.
bool Prepare(long n, fs::path& db, fs::path& json) {
    const fs::path root = s_bin.parent_path() / "bench-nssdb";
    db = root / std::to_string(n);
    if (!fs::exists(db / "cert9.db")) {
        std::fprintf(stderr, "making %s (once)...\n", db.c_str());
        fs::remove_all(db);
        const pid_t child = fork();
        if (child == 0) _exit(MakeDatabase(db, n));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fs::remove_all(db);
            return false;
        }
    }
    json = s_folder / ("ids-" + std::to_string(n) + ".json");
    std::ofstream out(json);
    out << "{\"digitalIds\": [";
    for (long k = 0; k < n; ++k) {
        char serial[24];
        std::snprintf(serial, sizeof serial, "%04lX", 1000 + k);
        out << (k ? ",\n" : "") << "{\"subject\": \"" << Name(k) << "\", \"issuer\": \"VnSecOpt Bench CA\", "
            << "\"serialNumber\": \"" << serial << "\", \"date\": \"2030-01-01\", \"usable\": true}";
    }
    out << "]}";
    out.close();
    // An old file: the simulated store then trusts its stamp instead of comparing the bytes.
    const utimbuf old{std::time(nullptr) - 3600, std::time(nullptr) - 3600};
    utime(json.c_str(), &old);
    return true;
}

// --- the measured use ---

void SetString(const std::u16string& name, const std::string& text) {
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\VnHost\\Components", 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr);
    const std::u16string wide = Wide(text);
    RegSetValueExW(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   DWORD((wide.size() + 1) * sizeof(OLECHAR)));
    RegCloseKey(h);
}

void Register(const char* library) {
    HMODULE module = LoadLibraryW(Wide((s_bin / library).string()).c_str());
    if (!module) return;
    if (FARPROC proc = GetProcAddress(module, "DllRegisterServer"))
        reinterpret_cast<LPFNREGISTERSERVER>(reinterpret_cast<void*>(proc))();
    FreeLibrary(module);
}

// One store as the dialog uses it: every ID listed and checked. The number of usable IDs.
long UseStore() {
    IDigitalIdStore* store = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DigitalIdStore, nullptr, CLSCTX_INPROC_SERVER, IID_IDigitalIdStore,
                                reinterpret_cast<void**>(&store))))
        return -1;
    int32_t count = 0;
    BSTR *subjects = nullptr, *issuers = nullptr, *serials = nullptr;
    IDigitalIdDate** dates = nullptr;
    long usableCount = 0;
    if (SUCCEEDED(store->EnumDigitalIds(&count, &subjects, &issuers, &serials, &dates))) {
        for (int32_t k = 0; k < count; ++k) {
            int32_t usable = 0;
            if (SUCCEEDED(store->CheckDigitalId(subjects[k], issuers[k], serials[k], &usable, nullptr)) && usable)
                ++usableCount;
            SysFreeString(subjects[k]);
            SysFreeString(issuers[k]);
            SysFreeString(serials[k]);
            dates[k]->Release();
        }
        if (count > 0) {
            CoTaskMemFree(subjects);
            CoTaskMemFree(issuers);
            CoTaskMemFree(serials);
            CoTaskMemFree(dates);
        }
    }
    store->Release();
    return usableCount;
}

// One opening of the dialog: it creates the store twice.
double Opening(long n, bool& complete) {
    const auto t0 = std::chrono::steady_clock::now();
    complete = UseStore() == n && UseStore() == n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_StoreOpening(benchmark::State& state) {
    const long n = state.range(0);
    fs::path db, json;
    if (!Prepare(n, db, json)) {
        state.SkipWithError("cannot make the NSS database");
        return;
    }
    SetString(u"CertificateDatabase", "sql:" + db.string());
    SetString(u"DataFile", json.string());
    double nss = 0, simulated = 0;
    for (auto _ : state) {
        bool complete = true, simulatedComplete = true;
        // A new modification time: every opening starts on a database the store has not seen yet
        // (within one opening, the second store may reuse what the first found).
        state.PauseTiming();
        utime((db / "cert9.db").c_str(), nullptr);
        state.ResumeTiming();
        Register("VnNssDigitalIdStore.dll");
        const double t = Opening(n, complete);
        Register("VnDigitalIdStore.dll");
        simulated += Opening(n, simulatedComplete);
        if (!complete || !simulatedComplete) {
            state.SkipWithError(complete ? "the simulated store lists or judges other IDs"
                                         : "the NSS store does not list every ID as usable");
            break;
        }
        nss += t;
        state.SetIterationTime(t);
    }
    const double iterations = double(state.iterations());
    if (iterations > 0 && simulated > 0) {
        state.counters["simulated_ms"] = simulated * 1e3 / iterations;
        state.counters["nss_vs_simulated"] = nss / simulated;
        s_seconds[n] = {nss / iterations, simulated / iterations};
    }
}
BENCHMARK(BM_StoreOpening)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// Least-squares slope of log time over log n of the sizes measured above.
double Slope(bool simulated) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, count = 0;
    for (const auto& [n, times] : s_seconds) {
        const double x = std::log(double(n)), y = std::log(simulated ? times.second : times.first);
        sx += x, sy += y, sxx += x * x, sxy += x * y, ++count;
    }
    const double d = count * sxx - sx * sx;
    return count >= 2 && d != 0 ? (count * sxy - sx * sy) / d : 0;
}

void BM_FittedExponent(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(s_seconds.size());
    state.counters["nss_exponent"] = Slope(false);
    state.counters["simulated_exponent"] = Slope(true);
}
BENCHMARK(BM_FittedExponent)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/vn-bench-nss-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    s_folder = folder;
    s_bin = fs::canonical("/proc/self/exe").parent_path();
    setenv("VN_REGISTRY_DIR", (s_folder / "registry").c_str(), 1);
    setenv("HOME", folder, 1);  // never the user's own database
    CoInitialize(nullptr);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoUninitialize();
    std::error_code ignored;
    fs::remove_all(s_folder, ignored);
    return 0;
}
