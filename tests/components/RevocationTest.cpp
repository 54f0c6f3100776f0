// The revocation settings and the OCSP answer cache, on answers that `openssl ocsp` made for a CA
// that `openssl ca` keeps (make-test-nssdb.sh, folder rca).
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <IsolatedTest.h>
#include <OcspCache.h>
#include <RevocationSettings.h>

namespace fs = std::filesystem;

namespace {

// Checks how the revocation settings are read from the registry and how OCSP answers are judged
// and cached. The settings test writes values under the machine and user roots and reads them back
// through vnnss. The cache tests load a CA and three IDs in SetUp, then pass answer files to
// OcspCache::Check directly or go through Store and Lookup. Store takes no issuer, so whether an
// answer is believed is decided when it is looked up.
const char16_t kKey[] = u"Software\\VnHost\\Components";

// Writes a number; the settings test also uses it to give a text setting the wrong type.
void SetDword(HKEY root, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

using RevocationSettingsTest = IsolatedTest;

TEST_F(RevocationSettingsTest, UserFirstThenMachineWithSafeDefaults) {
    // Nothing is set yet, so these two are the defaults.
    EXPECT_EQ(vnnss::ReadRevocationCheck(), vnnss::RevocationCheck::kSoft);
    EXPECT_EQ(vnnss::ReadOcspTimeoutMs(), 5000u);

    const struct {
        const char16_t* text;
        vnnss::RevocationCheck check;
    } texts[] = {
        {u"off", vnnss::RevocationCheck::kOff},   {u"OFF", vnnss::RevocationCheck::kOff},
        {u"Hard", vnnss::RevocationCheck::kHard}, {u"soft", vnnss::RevocationCheck::kSoft},
        {u"", vnnss::RevocationCheck::kSoft},     {u"offf", vnnss::RevocationCheck::kSoft},
        {u"of", vnnss::RevocationCheck::kSoft},   {u"no", vnnss::RevocationCheck::kSoft},
    };
    // Only whole words count, in either case: "OFF" is off, while "of" and "offf" fall back to
    // soft.
    for (const auto& t : texts) {
        SetRegString(HKEY_LOCAL_MACHINE, kKey, u"RevocationCheck", t.text);
        EXPECT_EQ(vnnss::ReadRevocationCheck(), t.check) << std::string(t.text, t.text + std::char_traits<char16_t>::length(t.text));
    }
    SetRegString(HKEY_LOCAL_MACHINE, kKey, u"RevocationCheck", u"hard");
    SetRegString(HKEY_CURRENT_USER, kKey, u"RevocationCheck", u"off");
    EXPECT_EQ(vnnss::ReadRevocationCheck(), vnnss::RevocationCheck::kOff);
    SetDword(HKEY_CURRENT_USER, u"RevocationCheck", 0);  // not text: the machine's value counts
    EXPECT_EQ(vnnss::ReadRevocationCheck(), vnnss::RevocationCheck::kHard);

    // Zero means the default of 5000, not the shortest wait. Larger values are capped at 60000,
    // and 0xFFFFFFFF counts as a large unsigned number, not as -1.
    const struct {
        DWORD value, expected;
    } timeouts[] = {{0, 5000}, {1, 1}, {2500, 2500}, {60000, 60000}, {60001, 60000}, {0xFFFFFFFF, 60000}};
    for (const auto& t : timeouts) {
        SetDword(HKEY_LOCAL_MACHINE, u"OcspTimeout", t.value);
        EXPECT_EQ(vnnss::ReadOcspTimeoutMs(), t.expected) << t.value;
    }
    SetDword(HKEY_CURRENT_USER, u"OcspTimeout", 700);
    EXPECT_EQ(vnnss::ReadOcspTimeoutMs(), 700u);
    SetRegString(HKEY_CURRENT_USER, kKey, u"OcspTimeout", u"900");  // not a number: the machine's counts
    // HKLM still holds the last row's 0xFFFFFFFF, which is capped to 60000.
    EXPECT_EQ(vnnss::ReadOcspTimeoutMs(), 60000u);
}

const fs::path kCa = fs::path(VN_NSS_FIXTURE_DIR) / "rca";

// Gives null when the file is missing or is not a PEM certificate. The caller owns the result and
// frees it with X509_free.
X509* ReadCert(const std::string& name) {
    X509* cert = nullptr;
    if (FILE* f = std::fopen((kCa / name).c_str(), "r")) {
        cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    return cert;
}

// A missing file gives an empty vector, so callers that need the content check for that.
std::vector<unsigned char> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OcspCacheTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        m_ca = ReadCert("ca.pem");
        // The order fixes the indexes that the tests use: 0 is greg, 1 rita, 2 olga.
        for (const char* name : {"greg", "rita", "olga"}) m_ids.push_back(ReadCert(std::string(name) + ".pem"));
        ASSERT_TRUE(m_ca && m_ids[0] && m_ids[1] && m_ids[2]);
    }
    void TearDown() override {
        // X509_free accepts null, so this also works after a SetUp that could not read a
        // certificate.
        X509_free(m_ca);
        for (X509* id : m_ids) X509_free(id);
        IsolatedTest::TearDown();
    }
    X509* m_ca = nullptr;
    std::vector<X509*> m_ids;  // greg, rita, olga
};

TEST_F(OcspCacheTest, ChecksEveryAnswer) {
    using S = vnnss::OcspCache::Status;
    const int64_t now = std::time(nullptr);
    // `when` is the time of judgement, so one file can be tested as current, stale or too early.
    // Eight days ahead, 8 * 86400 = 691200 seconds, greg's good answer has run out.
    const struct {
        const char* file;
        int id;
        int64_t when;
        S status;
        const char* problem;
    } cases[] = {
        {"greg-good.der", 0, now, S::kGood, ""},
        {"greg-delegated.der", 0, now, S::kGood, ""},
        {"olga-revoked.der", 2, now, S::kRevoked, ""},
        {"greg-wrongkey.der", 0, now, S::kNone, "not signed by the issuer"},
        {"rita-good-forged.der", 1, now, S::kNone, "not signed by the issuer"},
        {"greg-good.der", 2, now, S::kNone, "another certificate"},
        {"greg-good.der", 0, now + 8 * 86400, S::kNone, "stale"},
        {"greg-good.der", 0, now - 86400, S::kNone, ""},  // before the answer (and its CA) existed
        {"crl.der", 0, now, S::kNone, "not an OCSP response"},
    };
    for (const auto& c : cases) {
        const std::vector<unsigned char> der = ReadBytes(kCa / c.file);
        ASSERT_FALSE(der.empty()) << c.file;
        const vnnss::OcspCache::Answer answer =
            vnnss::OcspCache::Check(der.data(), der.size(), m_ids[size_t(c.id)], m_ca, c.when);
        EXPECT_EQ(answer.status, c.status) << c.file << ": " << answer.problem;
        // An empty `problem` is found in any text, so those rows check only the status.
        EXPECT_NE(answer.problem.find(c.problem), std::string::npos) << c.file << ": " << answer.problem;
        if (c.status == S::kRevoked) {
            // The revocation time must lie within 86400 seconds of now, so the fixtures may be at
            // most a day old.
            EXPECT_LE(std::abs(answer.revokedAt - now), 86400) << c.file;
        }
    }
}

TEST_F(OcspCacheTest, StoresAtomicallyPrivatelyAndReadsBackChecked) {
    setenv("XDG_CACHE_HOME", (TempDir() / "cache").c_str(), 1);
    EXPECT_EQ(vnnss::OcspCache::DefaultFolder(), (TempDir() / "cache/vnsecopt/ocsp").string());
    setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("HOME", TempDir().c_str(), 1);
    EXPECT_EQ(vnnss::OcspCache::DefaultFolder(), (TempDir() / ".cache/vnsecopt/ocsp").string());
    setenv("HOME", savedHome.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");

    // The folder is given explicitly, so the environment changes above no longer matter.
    const vnnss::OcspCache cache((TempDir() / "cache/vnsecopt/ocsp").string());
    const int64_t now = std::time(nullptr);
    // The folder does not exist yet; a lookup then finds no answer and does not fail.
    EXPECT_EQ(cache.Lookup(m_ids[0], m_ca, now).status, vnnss::OcspCache::Status::kNone);

    const std::vector<unsigned char> good = ReadBytes(kCa / "greg-good.der");
    const std::vector<unsigned char> forged = ReadBytes(kCa / "greg-wrongkey.der");
    std::string problem;
    // Dropping the last byte leaves incomplete DER, which Store refuses with a reason.
    EXPECT_FALSE(cache.Store(m_ids[0], good.data(), good.size() - 1, &problem));  // cut short
    EXPECT_EQ(problem, "not an OCSP response");
    ASSERT_TRUE(cache.Store(m_ids[0], good.data(), good.size(), &problem)) << problem;
    EXPECT_EQ(cache.Lookup(m_ids[0], m_ca, now).status, vnnss::OcspCache::Status::kGood);
    // Rita has no stored answer, and greg's must not be taken for hers.
    EXPECT_EQ(cache.Lookup(m_ids[1], m_ca, now).status, vnnss::OcspCache::Status::kNone);

    // Named by the certificate's SHA-256, as `openssl x509 -fingerprint -sha256` gives it.
    const std::string name = vnnss::OcspCache::FileName(m_ids[0]);
    std::string fingerprint;
    if (FILE* pipe = popen(("openssl x509 -in " + (kCa / "greg.pem").string() + " -noout -fingerprint -sha256").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) fingerprint += buffer;
        pclose(pipe);
    }
    std::string hex;
    // Takes what follows '=' and keeps the hex digits in lower case, so "...=AB:CD" becomes
    // "abcd".
    for (char c : fingerprint.substr(fingerprint.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(name, hex + ".der");

    struct stat folder {}, file {};
    ASSERT_EQ(::stat(cache.Folder().c_str(), &folder), 0);
    ASSERT_EQ(::stat((fs::path(cache.Folder()) / name).c_str(), &file), 0);
    // Folder and file are open to their owner only, as the cache shows whose certificates were
    // checked.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    // A later answer replaces the earlier one; one that does not check is kept but never believed.
    ASSERT_TRUE(cache.Store(m_ids[0], forged.data(), forged.size()));
    const vnnss::OcspCache::Answer replaced = cache.Lookup(m_ids[0], m_ca, now);
    // The good answer is gone for good: the lookup does not fall back to it, and the problem names
    // the cache file.
    EXPECT_EQ(replaced.status, vnnss::OcspCache::Status::kNone);
    EXPECT_NE(replaced.problem.find(name), std::string::npos) << replaced.problem;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(cache.Folder())) ++files, (void)entry;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

}  // namespace
