// Signed drawings: made with an ID of an NSS database or a SoftHSM2 token, time-stamped by vntsa on
// 127.0.0.1, checked by openssl and sha256sum, and judged again when read; changes are reported.
#include <IsolatedTest.h>
#include <LocalTsa.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <openssl/evp.h>

#include <DigitalIdReason.h>
#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <SignatureCheck.h>
#include <ZipParts.h>

using namespace vndrawing;
namespace fs = std::filesystem;

namespace {

// Makes signed drawings and has two independent judges look at them. SignedBytes serializes a
// small drawing whose sign callback signs the manifest and, when a server is named, extends the
// same DER signature with a time stamp. The resulting bytes are split into parts, which go to a
// folder for the command-line tools and as a map to SignatureCheck, whose report the tests
// compare. Database must run before a request can name its copy, since signing and checking both
// open that copy and not the fixture. Tests of refusals and passwords skip the drawing and call
// DrawingSigner directly.
const char kDbPassword[] = "Db-Secret-7391";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Returns the exit code, or -1 when the command could not be started or was ended by a signal. The
// redirect is appended to the whole text, so in "cd x && tool" it applies to the tool alone.
int Shell(const std::string& command, std::string* output = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose gives a wait status and not an exit code, so it is unpacked below; the -1 of a failed
    // popen does not count as a normal exit and comes out as -1 again.
    const int status = pipe ? pclose(pipe) : -1;
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps spaces and shell characters in a path literal. The path itself must hold no single quote,
// which would end the quoting.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class SignatureTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        m_dir = TempDir();
        fs::create_directories(RegistryDir());
        setenv("no_proxy", "*", 1);
    }
    void TearDown() override
    {
        // The variable names a file in this test's folder; a later test in the same process must
        // not pick it up. Unsetting it is harmless when no token was used.
        unsetenv("SOFTHSM2_CONF");
        IsolatedTest::TearDown();
    }

    // A private copy of a fixture database ("db" or "token"); the token's SoftHSM2 configuration too.
    std::string Database(const char* name)
    {
        const fs::path copy = m_dir / name;
        // Without an overwrite option the copy throws when a file already exists, so each fixture
        // name can be used once per test.
        fs::copy(fs::path(VN_NSS_FIXTURE_DIR) / name, copy, fs::copy_options::recursive);
        // The tokens folder, not the fixture's name, decides whether SoftHSM2 has to be
        // configured.
        if (fs::exists(copy / "tokens")) {
            WriteText(m_dir / "softhsm2.conf", "directories.tokendir = " + (copy / "tokens").string() +
                                                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
            setenv("SOFTHSM2_CONF", (m_dir / "softhsm2.conf").c_str(), 1);
        }
        // The sql: prefix makes NSS open the folder as an SQLite database; certutil takes the same
        // string after -d.
        return "sql:" + copy.string();
    }

    // The ID most tests sign with, or the base whose three ID fields they replace. No password
    // callback is set: a test that expects a question adds its own.
    static SignRequest Ada(const std::string& database)
    {
        SignRequest r;
        r.database = database;
        r.subject = u"Ada Signer";
        r.issuer = u"VnSecOpt Demo CA";
        r.serialNumber = u"1001";
        // The last three bytes are U+2713 in UTF-8, so a comment outside ASCII has to survive
        // signing and reading.
        r.comment = "Checked \xE2\x9C\x93";
        return r;
    }

    // A signed drawing's bytes; the signature made by `sign` over the manifest.
    static std::string SignedBytes(const std::function<bool(const std::string&, std::string&, std::string&)>& sign)
    {
        Drawing d;
        d.SetProperty("title", "Plan");
        d.AddEntity("LINE 0,0 10,10");
        SecuritySettings s;
        s.present = true;
        s.flags = SecuritySettings::kSignData;
        SaveOptions o;
        o.sign = sign;
        std::string bytes, why;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value; after a failure the caller goes on with whatever bytes holds.
        EXPECT_EQ(DrawingFile::Serialize(d, s, SecretBytes(), bytes, why, o), DrawingFile::Status::Ok) << why;
        return bytes;
    }

    // Signs and, if tsa is not empty, stamps inside one callback, so the DER handed back to
    // Serialize already carries its token. With an empty tsa the settings are not used.
    std::string Sign(const SignRequest& request, const std::string& tsa = {}, const vntsp::Settings& settings = {})
    {
        return SignedBytes([&](const std::string& manifest, std::string& der, std::string& why) {
            if (DrawingSigner::Sign(request, manifest, der, why) != DrawingSigner::Status::Ok) return false;
            // Runs only after signing succeeded, as the token covers the signature value that Sign
            // has just put into der.
            return tsa.empty() || DrawingSigner::AddTimeStamp(tsa, settings, der, why);
        });
    }

    // The parts unpacked into a folder, for the tools.
    fs::path Unpack(const std::string& bytes, const char* name)
    {
        std::map<std::string, std::string> parts;
        std::string why;
        EXPECT_EQ(ZipParts::Parse(bytes, parts, why, 1 << 24, 16), ZipParts::Status::Ok) << why;
        const fs::path dir = m_dir / name;
        fs::create_directories(dir);
        // Files take the names of the parts, which lets openssl be given signature.p7s and
        // manifest.txt, and lets sha256sum find the files the manifest lists.
        for (const auto& [part, data] : parts) WriteText(dir / part, data);
        return dir;
    }

    // Does not look at the parser's status, unlike Unpack; a failed parse shows up only in what
    // the caller then expects of the parts or the report.
    static std::map<std::string, std::string> Parts(const std::string& bytes)
    {
        std::map<std::string, std::string> parts;
        std::string why;
        ZipParts::Parse(bytes, parts, why, 1 << 24, 16);
        return parts;
    }

    fs::path m_dir;
};

// The signature and the token checked by openssl, the manifest by sha256sum.
void ExpectToolsAccept(const fs::path& dir, const std::string& caFile, const std::string& tsaCa)
{
    std::string out;
    // The signature is detached, so the manifest is passed as its content; -binary keeps openssl
    // from converting line ends, which would change the hash.
    EXPECT_EQ(Shell("cd " + Quoted(dir) + " && openssl cms -verify -binary -inform DER -in signature.p7s -content "
                    "manifest.txt -CAfile " + Quoted(caFile) + " -out /dev/null", &out), 0) << out;
    EXPECT_EQ(Shell("cd " + Quoted(dir) + " && sha256sum -c manifest.txt", &out), 0) << out;
    if (tsaCa.empty()) return;
    // Token and signature value cut out with asn1parse: the token follows id-smime-aa-timeStampToken's
    // SET; the signature value is the octet string just before the unsigned attributes.
    ASSERT_EQ(Shell("cd " + Quoted(dir) + " && openssl asn1parse -inform DER -in signature.p7s", &out), 0);
    std::vector<std::string> lines;
    // Splits at line feeds; text after the last one is dropped.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    size_t at = 0;
    while (at < lines.size() && lines[at].find("id-smime-aa-timeStampToken") == std::string::npos) ++at;
    // Also catches a missing attribute, where at equals lines.size(). With the next check it keeps
    // both at + 2 and the unsigned at - 3 in range.
    ASSERT_LT(at + 2, lines.size()) << out;
    ASSERT_GE(at, 3u);
    // Counting back from the attribute's name: its own SEQUENCE, the tagged set of unsigned
    // attributes, then the signature value.
    const std::string value = lines[at - 3];
    ASSERT_NE(value.find("OCTET STRING"), std::string::npos) << value;
    // 11 is the length of the marker, so hex begins at its first digit.
    const std::string hex = value.substr(value.find("[HEX DUMP]:") + 11);
    std::string bytes;
    // Two digits make one byte: "4A0F" gives 0x4A and 0x0F.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    unsigned char md[32];
    unsigned int n = 0;
    // A signature time stamp is made over the hash of the signature value, not of the manifest, so
    // this is the digest openssl has to compare.
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string digest;
    // High half first, then low: 0xA7 becomes "a7".
    for (unsigned char c : md) digest += "0123456789abcdef"[c >> 4], digest += "0123456789abcdef"[c & 15];
    // asn1parse starts each line with the element's offset and a colon. Padding spaces before the
    // number do no harm, since the shell drops them.
    const std::string offset = lines[at + 2].substr(0, lines[at + 2].find(':'));
    // Cuts the token out at that offset into token.der; -token_in tells openssl to expect a bare
    // token and not a whole server response.
    EXPECT_EQ(Shell("cd " + Quoted(dir) + " && openssl asn1parse -inform DER -in signature.p7s -strparse " + offset +
                    " -noout -out token.der && openssl ts -verify -token_in -in token.der -digest " + digest +
                    " -CAfile " + Quoted(tsaCa), &out), 0) << out;
}

}  // namespace

TEST_F(SignatureTest, SignedWithAnIdInTheDatabaseOrOnATokenAndCheckedByTools)
{
    struct Case {
        const char* fixture;
        std::u16string subject, issuer, serial;
        const char* pin;  // asked for, else nothing is asked
        // Path under m_dir; when null, the CA certificate is exported from the database by
        // certutil instead.
        const char* ca;
    };
    const Case cases[] = {
        {"db", u"Ada Signer", u"VnSecOpt Demo CA", u"1001", nullptr, "db/ca.pem"},
        {"token", u"Tina Token", u"VnSecOpt Test CA", u"10", "1234", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string database = Database(c.fixture);
        SignRequest request = Ada(database);
        request.subject = c.subject, request.issuer = c.issuer, request.serialNumber = c.serial;
        int asked = 0;
        // Counts the questions: one for the token's PIN, none for the database without a password.
        // Returning false means that no answer was given.
        request.ask = [&](const std::string& token, bool internal, bool, SecretBytes& pin) {
            ++asked;
            EXPECT_EQ(token, "vntoken");
            EXPECT_FALSE(internal);
            if (c.pin) pin = SecretBytes(c.pin, strlen(c.pin));
            return c.pin != nullptr;
        };
        const std::string bytes = Sign(request);
        EXPECT_EQ(asked, c.pin ? 1 : 0);
        const fs::path parts = Unpack(bytes, c.fixture);
        std::string ca = c.ca ? (m_dir / c.ca).string() : (m_dir / "test-ca.pem").string();
        if (!c.ca) {
            ASSERT_EQ(Shell("certutil -L -d " + database + " -n 'Test CA' -a > " + Quoted(ca)), 0);
        }
        ExpectToolsAccept(parts, ca, {});

        const SignatureReport report = SignatureCheck::Check(Parts(bytes), database, {});
        EXPECT_TRUE(report.Valid()) << report.Text();
        // Copies each UTF-16 unit into one char, which is right only for ASCII names such as
        // these.
        EXPECT_EQ(report.signedBy, std::string(c.subject.begin(), c.subject.end()));
        EXPECT_EQ(report.comment, "Checked \xE2\x9C\x93");
        EXPECT_FALSE(report.timeStamped);
        EXPECT_FALSE(report.judgedAtTimeStamp);
    }
}

TEST_F(SignatureTest, TimeStampedByTheLocalServerAndJudgedAtItsTime)
{
    LocalTsa tsa(m_dir);
    const std::string database = Database("db");
    vntsp::Settings settings;
    // The same settings serve for stamping and for the first check, so the server's CA is an
    // accepted anchor in both.
    settings.anchors = tsa.Ca();
    const std::string bytes = Sign(Ada(database), tsa.Name(), settings);
    ExpectToolsAccept(Unpack(bytes, "parts"), (m_dir / "db/ca.pem").string(), tsa.Ca());

    SignatureReport report = SignatureCheck::Check(Parts(bytes), database, settings);
    EXPECT_TRUE(report.Valid()) << report.Text();
    EXPECT_TRUE(report.timeStampVerified) << report.timeStampProblem;
    EXPECT_TRUE(report.judgedAtTimeStamp);
    EXPECT_NE(report.tsaSubject.find("vntsa"), std::string::npos);
    EXPECT_FALSE(report.timeStampTime.empty());

    // Without the TSA's anchor the token does not verify: the ID is judged now instead.
    report = SignatureCheck::Check(Parts(bytes), database, {});
    // Having a token and having a verified one are reported apart: here the first stays true while
    // the second turns false.
    EXPECT_TRUE(report.timeStamped);
    EXPECT_FALSE(report.timeStampVerified);
    EXPECT_FALSE(report.judgedAtTimeStamp);
    EXPECT_TRUE(report.Valid());

    // A server that answers wrongly: no token, the signature left as it was.
    std::string der = "unchanged", why;
    EXPECT_FALSE(DrawingSigner::AddTimeStamp("127.0.0.1:1", settings, der, why));
    // The marker text tells an untouched buffer from a cleared one, which an empty start value
    // could not.
    EXPECT_EQ(der, "unchanged");
    EXPECT_FALSE(why.empty());
}

TEST_F(SignatureTest, IdsThatCannotSignAreRefusedWithTheStoresReason)
{
    const std::string database = Database("db");
    struct Case {
        std::u16string subject, issuer, serial;
        const char* reason;
    } const cases[] = {
        {u"Bob Expired", u"VnSecOpt Demo CA", u"1002", "expired"},
        {u"Carol NoSign", u"VnSecOpt Demo CA", u"1003", "key usage"},
        {u"Frank Untrusted", u"VnSecOpt Other CA", u"0D", "not trusted"},
        {u"Nobody", u"VnSecOpt Demo CA", u"99", "no such certificate"},
    };
    for (const Case& c : cases) {
        SignRequest r = Ada(database);
        r.subject = c.subject, r.issuer = c.issuer, r.serialNumber = c.serial;
        std::string der, why;
        // All four cases share one status, so only the text in why tells them apart.
        EXPECT_EQ(DrawingSigner::Sign(r, "x", der, why), DrawingSigner::Status::NoId) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(der.empty());
    }
}

TEST_F(SignatureTest, DatabasePasswordIsAskedRetriedAndLeavesNoTrace)
{
    const std::string database = Database("db");
    const fs::path folder = database.substr(4);
    WriteText(m_dir / "old", "\n");
    WriteText(m_dir / "new", std::string(kDbPassword) + "\n");
    ASSERT_EQ(Shell("certutil -W -d " + database + " -f " + Quoted(m_dir / "old") + " -@ " + Quoted(m_dir / "new")), 0);
    // Must go before the folder is searched below, or the search would find the password in this
    // file.
    fs::remove(m_dir / "new");

    // Answers in turn: wrong, then right; then cancelled; then wrong every time.
    struct Case {
        std::vector<const char*> answers;
        DrawingSigner::Status status;
    } const cases[] = {
        {{"wrong", kDbPassword}, DrawingSigner::Status::Ok},
        {{nullptr}, DrawingSigner::Status::PasswordRefused},
        {{"a", "b", "c", "d"}, DrawingSigner::Status::PasswordRefused},
    };
    // Collects signatures and messages of all cases, to be searched for the password at the end.
    std::string all;
    for (const Case& c : cases) {
        SignRequest r = Ada(database);
        size_t next = 0;
        std::vector<bool> retries;
        r.ask = [&](const std::string&, bool internal, bool retry, SecretBytes& pw) {
            // True for the database's own key store; the SoftHSM2 token in the first test is asked
            // for with false.
            EXPECT_TRUE(internal);
            retries.push_back(retry);
            // A null entry and an exhausted list both count as cancelling.
            const char* a = next < c.answers.size() ? c.answers[next++] : nullptr;
            if (a) pw = SecretBytes(a, strlen(a));
            return a != nullptr;
        };
        std::string der, why;
        EXPECT_EQ(DrawingSigner::Sign(r, "manifest\n", der, why), c.status) << why;
        EXPECT_LE(retries.size(), size_t(DrawingSigner::kPasswordAttempts));
        // Only a second question must be marked as a retry; the cancelled case asks once and has
        // no second entry.
        if (retries.size() > 1) {
            EXPECT_TRUE(retries[1]);
        }
        all += der + why;
    }
    EXPECT_EQ(all.find(kDbPassword), std::string::npos);
    // Covers everything under the test's folder, the changed database included.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir))
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadText(entry.path()).find(kDbPassword), std::string::npos) << entry.path();
        }
}

TEST_F(SignatureTest, AChangedByteInAnyPartIsReportedAsChangedAfterSigning)
{
    LocalTsa tsa(m_dir);
    const std::string database = Database("db");
    vntsp::Settings settings;
    settings.anchors = tsa.Ca();
    const std::string bytes = Sign(Ada(database), tsa.Name(), settings);
    const std::map<std::string, std::string> parts = Parts(bytes);
    // Five parts with two positions each make ten changed drawings.
    ASSERT_EQ(parts.size(), 5u);
    for (const auto& [name, data] : parts) {
        // A byte in the middle and the last one: content, a hash in the manifest, the signature's value.
        for (size_t at : {data.size() / 2, data.size() - 1}) {
            SCOPED_TRACE(name + " @" + std::to_string(at));
            std::map<std::string, std::string> changed = parts;
            // Flipping the lowest bit always alters the byte, 0x41 to 0x40 for instance, and keeps
            // the part's length.
            changed[name][at] ^= 0x01;
            const SignatureReport report = SignatureCheck::Check(changed, database, settings);
            // Only the signature part may still be intact after a change. An intact report for
            // another part goes to the else branch and fails there.
            const bool tokenOnly = name == DrawingFile::kSignature && report.intact;
            if (tokenOnly) {
                // Inside the unsigned token: the signature stands, the time stamp does not.
                EXPECT_FALSE(report.timeStampVerified);
            } else {
                EXPECT_FALSE(report.intact) << report.Text();
                EXPECT_FALSE(report.Valid());
                EXPECT_NE(report.Summary().find("changed after signing"), std::string::npos);
            }
        }
    }
    // A manifest recomputed over changed parts does not match the signature either.
    std::map<std::string, std::string> forged = parts;
    forged[DrawingFile::kContent] += "LINE 1,1 2,2\n";
    std::map<std::string, std::string> listed = forged;
    // The manifest lists neither itself nor the signature made over it, so both leave the map
    // before it is computed anew.
    listed.erase(DrawingFile::kManifest);
    listed.erase(DrawingFile::kSignature);
    forged[DrawingFile::kManifest] = DrawingFile::Manifest(listed);
    const SignatureReport report = SignatureCheck::Check(forged, database, settings);
    // The new hashes fit the changed content, so the signature over the old manifest is what
    // exposes the change; the exact text proves that this check found it.
    EXPECT_EQ(report.changed, "the manifest does not match the signature");
}
