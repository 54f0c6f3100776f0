// The Security Options dialog's use of the digital-ID store with 100 to 10,000 IDs in an NSS
// database: two stores created per opening, each enumerating and checking every ID. The simulated
// store on the same IDs is measured in the same iterations. Manual time is the NSS store's; the
// counters give the simulated store's time, the ratio and, in BM_FittedExponent, the slope of a
// least-squares fit of log time over log n for both (1 is linear). Aim: 1,000 IDs within 1 s.
//
// BM_ListAndJudge: one store on a database it has not seen, every ID listed and judged, against
// the listing alone (enumeration without a check) in the same iterations: judged_vs_listing,
// aim 1.5 or less, and 10,000 IDs within 5 s; BM_FittedExponent gives its slope between 1,000 and
// 10,000 IDs (aim 1.1 or less). BM_ListAndJudgeWithCrl: the same on 1,000 IDs whose CA's CRL of
// 10,000 entries (10 of them the IDs') is in the database, against the database without it:
// crl_vs_without, aim 2 or less.
//
// The databases are made once under build/bench-nssdb/ (one child process per size, outside any
// timing; on /dev/shm first when there is one, then copied): OpenSSL makes an RSA CA, P-256 keys,
// the certificates and the CRL, NSS imports them. 10,000 IDs take about 80 s.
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
#include <functional>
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
#include <openssl/sha.h>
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
std::map<long, double> s_judged;                      // n -> listed and judged, one store
constexpr long kCrlEntries = 10000;
constexpr long kRevokedIds = 10;  // every 100th ID of the CRL database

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
        {"keyUsage", ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation"},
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

// The certificate object as NSS's own import makes it (CKA_ID the SHA-1 of the EC point, as its
// key import sets it), created straight in the token: PK11_ImportDERCert first searches the
// database for the certificate, its nickname and its issuer and serial, each a scan of the CA's
// others, which made a 10,000-ID database take many minutes.
bool ImportIdCertificate(PK11SlotInfo* slot, X509* cert, const std::vector<unsigned char>& point,
                         const std::string& nickname) {
    std::vector<unsigned char> der = CertDer(cert);
    const auto encode = [](const auto* value, auto i2d) {
        std::vector<unsigned char> out(size_t(i2d(value, nullptr)));
        unsigned char* p = out.data();
        i2d(value, &p);
        return out;
    };
    std::vector<unsigned char> subject = encode(X509_get_subject_name(cert), i2d_X509_NAME);
    std::vector<unsigned char> issuer = encode(X509_get_issuer_name(cert), i2d_X509_NAME);
    std::vector<unsigned char> serial = encode(X509_get0_serialNumber(cert), i2d_ASN1_INTEGER);
    unsigned char id[SHA_DIGEST_LENGTH];
    SHA1(point.data(), point.size(), id);
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE type = CKC_X_509;
    CK_BBOOL yes = CK_TRUE;
    std::string label = nickname;
    CK_ATTRIBUTE attributes[] = {
        {CKA_CLASS, &certClass, sizeof certClass},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_CERTIFICATE_TYPE, &type, sizeof type},
        {CKA_LABEL, label.data(), label.size()},
        {CKA_SUBJECT, subject.data(), subject.size()},
        {CKA_ISSUER, issuer.data(), issuer.size()},
        {CKA_SERIAL_NUMBER, serial.data(), serial.size()},
        {CKA_ID, id, sizeof id},
        {CKA_VALUE, der.data(), der.size()},
    };
    PK11GenericObject* object =
        PK11_CreateGenericObject(slot, attributes, int(sizeof attributes / sizeof attributes[0]), PR_TRUE);
    if (!object) return false;
    PK11_DestroyGenericObject(object);
    return true;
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
    // Kept beside the database (the bench's own throwaway CA) for the CRL made from it.
    if (FILE* f = std::fopen((dir / "bench-ca.pem").c_str(), "w")) {
        PEM_write_PrivateKey(f, caKey, nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_X509(f, ca);
        std::fclose(f);
    }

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
        if (!ImportIdCertificate(slot, cert, point, nick)) return 4;
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    PK11_FreeSlot(slot);
    X509_free(ca);
    EVP_PKEY_free(caKey);
    return NSS_Shutdown() == SECSuccess ? 0 : 5;
}

// A copy of the database `from` with a CRL of its CA naming kCrlEntries serial numbers, every
// 100th ID's among them, imported as `crlutil -I` does.
int AddCrl(const fs::path& from, const fs::path& dir, long n) {
    fs::copy(from, dir, fs::copy_options::recursive);
    EVP_PKEY* caKey = nullptr;
    X509* ca = nullptr;
    if (FILE* f = std::fopen((dir / "bench-ca.pem").c_str(), "r")) {
        caKey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    if (!caKey || !ca) return 1;
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
    ASN1_TIME* now = X509_gmtime_adj(nullptr, -3600);
    ASN1_TIME* next = X509_gmtime_adj(nullptr, 30L * 86400);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long k = 0; k < kCrlEntries; ++k) {
        X509_REVOKED* entry = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, k < kRevokedIds && k * 100 < n ? 1000 + k * 100 : 1000000 + k);
        X509_REVOKED_set_serialNumber(entry, serial);
        X509_REVOKED_set_revocationDate(entry, now);
        X509_CRL_add0_revoked(crl, entry);
        ASN1_INTEGER_free(serial);
    }
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, caKey, EVP_sha256());
    std::vector<unsigned char> der(size_t(i2d_X509_CRL(crl, nullptr)));
    unsigned char* p = der.data();
    i2d_X509_CRL(crl, &p);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
    X509_free(ca);
    EVP_PKEY_free(caKey);

    if (NSS_Initialize(("sql:" + dir.string()).c_str(), "", "", "secmod.db", 0) != SECSuccess) return 2;
    PK11SlotInfo* slot = PK11_GetInternalKeySlot();
    SECItem item = Der(der);
    CERTSignedCrl* imported = PK11_ImportCRL(slot, &item, nullptr, SEC_CRL_TYPE, nullptr, CRL_IMPORT_BYPASS_CHECKS,
                                             nullptr, CRL_DECODE_DEFAULT_OPTIONS);
    if (imported) SEC_DestroyCrl(imported);
    PK11_FreeSlot(slot);
    return NSS_Shutdown() == SECSuccess && imported ? 0 : 3;
}

// Makes `db` in a child process (NSS opened read-write there): on /dev/shm first, where the
// database's many small transactions do not wait for the disk, then copied.
bool Make(const fs::path& db, const std::function<int(const fs::path&)>& make) {
    if (fs::exists(db / "cert9.db")) return true;
    std::fprintf(stderr, "making %s (once)...\n", db.c_str());
    fs::remove_all(db);
    fs::path stage = db;
    char shm[] = "/dev/shm/vn-bench-nssdb-XXXXXX";
    if (fs::is_directory("/dev/shm") && mkdtemp(shm)) stage = fs::path(shm) / "db";
    const pid_t child = fork();
    if (child == 0) _exit(make(stage));
    int status = 0;
    waitpid(child, &status, 0);
    bool made = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::error_code error;
    if (made && stage != db) {
        fs::create_directories(db.parent_path());
        fs::copy(stage, db, fs::copy_options::recursive, error);
        made = !error;
    }
    if (stage != db) fs::remove_all(stage.parent_path(), error);
    if (!made) fs::remove_all(db, error);
    return made;
}

// The database for n IDs (with the CRL: `crl`), made when missing; the same IDs as the simulated
// store's data file.
bool Prepare(long n, fs::path& db, fs::path& json, bool crl = false) {
    const fs::path root = s_bin.parent_path() / "bench-nssdb";
    const fs::path plain = root / std::to_string(n);
    // Made before the CA kept its key: made again.
    if (fs::exists(plain / "cert9.db") && !fs::exists(plain / "bench-ca.pem")) fs::remove_all(plain);
    if (!Make(plain, [n](const fs::path& dir) { return MakeDatabase(dir, n); })) return false;
    db = plain;
    if (crl) {
        db = root / (std::to_string(n) + "-crl");
        if (!Make(db, [&plain, n](const fs::path& dir) { return AddCrl(plain, dir, n); })) return false;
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

// One store as the dialog uses it: every ID listed and checked. The number of usable IDs; without
// `judge`, only listed: the number listed.
long UseStore(bool judge = true) {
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
            if (!judge)
                ++usableCount;
            else if (SUCCEEDED(store->CheckDigitalId(subjects[k], issuers[k], serials[k], &usable, nullptr)) && usable)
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

// One store on `db` as if new to it (a fresh modification time: no listing of an earlier store is
// reused). Seconds; `count` as UseStore gives it.
double FreshStore(const fs::path& db, bool judge, long& count) {
    SetString(u"CertificateDatabase", "sql:" + db.string());
    utime((db / "cert9.db").c_str(), nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    count = UseStore(judge);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One fresh store on a database: listed, and judged when `judge`; `expected` is what UseStore must give.
struct Use {
    fs::path db;
    bool judge;
    long expected;
};

// `measured` (the manual time) against `baseline` in the same iterations; the counters give the
// baseline's time and the ratio. The measured seconds per iteration, or 0 when skipped.
double Versus(benchmark::State& state, const Use& measured, const Use& baseline, const char* baselineMs,
              const char* ratio) {
    Register("VnNssDigitalIdStore.dll");
    double t = 0, b = 0;
    for (auto _ : state) {
        long got = 0, baselineGot = 0;
        const double one = FreshStore(measured.db, measured.judge, got);
        b += FreshStore(baseline.db, baseline.judge, baselineGot);
        if (got != measured.expected || baselineGot != baseline.expected) {
            state.SkipWithError("the NSS store lists or judges other IDs than expected");
            return 0;
        }
        t += one;
        state.SetIterationTime(one);
    }
    const double iterations = double(state.iterations());
    if (iterations <= 0 || b <= 0) return 0;
    state.counters[baselineMs] = b * 1e3 / iterations;
    state.counters[ratio] = t / b;
    return t / iterations;
}

void BM_ListAndJudge(benchmark::State& state) {
    const long n = state.range(0);
    fs::path db, json;
    if (!Prepare(n, db, json)) {
        state.SkipWithError("cannot make the NSS database");
        return;
    }
    if (const double t = Versus(state, {db, true, n}, {db, false, n}, "listing_ms", "judged_vs_listing"))
        s_judged[n] = t;
}
// A few iterations even at 10,000 IDs: one alone is at the mercy of the machine's other work.
BENCHMARK(BM_ListAndJudge)->Arg(1000)->Arg(10000)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ListAndJudgeWithCrl(benchmark::State& state) {
    const long n = state.range(0);
    fs::path plain, withCrl, json;
    if (!Prepare(n, plain, json) || !Prepare(n, withCrl, json, true)) {
        state.SkipWithError("cannot make the NSS databases");
        return;
    }
    // The CRL's revoked IDs must be the ones refused.
    Versus(state, {withCrl, true, n - kRevokedIds}, {plain, true, n}, "without_crl_ms", "crl_vs_without");
}
BENCHMARK(BM_ListAndJudgeWithCrl)->Arg(1000)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);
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
    // BM_ListAndJudge's slope between its two sizes.
    if (s_judged.count(1000) && s_judged.count(10000))
        state.counters["judged_slope_1k_10k"] = std::log(s_judged[10000] / s_judged[1000]) / std::log(10.0);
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
