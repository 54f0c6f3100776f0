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

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include <DigitalIdReason.h>
#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <SignatureCheck.h>
#include <ZipParts.h>

using namespace vndrawing;
namespace fs = std::filesystem;

namespace {

// An unusual string, so that a plain substring search through signatures, messages and files
// cannot hit it by chance.
const char kDbPassword[] = "Db-Secret-7391";

// Read in binary, so DER bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so a tool started on the next line
// sees the whole file. An existing file is replaced.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the command through the shell and returns its exit code, or -1 if it could not be started
// or was ended by a signal. The added redirection binds to the last command only: in "cd x &&
// openssl ..." the messages of openssl are captured, those of cd are not.
int Shell(const std::string& command, std::string* output = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose must come after the reading loop: it waits for the command and yields the wait status
    // that is taken apart below.
    const int status = pipe ? pclose(pipe) : -1;
    // Replaced, not appended to, so callers can use one string for several commands.
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Single quotes keep spaces and other special characters from the shell; the path itself must hold
// no single quote.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Packs changed parts into a drawing file again, so that a test can give DrawingFile::Parse the
// same parts that SignatureCheck::Check was given. The zip receives them in the map's order,
// sorted by name.
std::string Rebuilt(const std::map<std::string, std::string>& parts)
{
    std::string zip, why;
    EXPECT_TRUE(ZipParts::Build(ZipParts::Parts(parts.begin(), parts.end()), zip, why)) << why;
    return zip;
}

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
        // Otherwise a later test in the same process would be pointed at this test's folder.
        // Unsetting it is harmless for tests that never set it.
        unsetenv("SOFTHSM2_CONF");
        IsolatedTest::TearDown();
    }

    // A private copy of a fixture database ("db" or "token"); the token's SoftHSM2 configuration too.
    std::string Database(const char* name)
    {
        const fs::path copy = m_dir / name;
        // Tests may change the copy, as the password test does, without touching the fixture.
        // Existing files are not overwritten, so a second call with the same name in one test
        // throws.
        fs::copy(fs::path(VN_NSS_FIXTURE_DIR) / name, copy, fs::copy_options::recursive);
        // Only a fixture with a "tokens" folder needs SoftHSM2. The configuration is written here
        // because it must hold the path of this copy, which differs from run to run.
        if (fs::exists(copy / "tokens")) {
            WriteText(m_dir / "softhsm2.conf", "directories.tokendir = " + (copy / "tokens").string() +
                                                   "\nobjectstore.backend = file\nlog.level = ERROR\n");
            setenv("SOFTHSM2_CONF", (m_dir / "softhsm2.conf").c_str(), 1);
        }
        // The prefix selects the SQLite format of NSS databases; both certutil and SignRequest
        // take the name in this form.
        return "sql:" + copy.string();
    }

    // The base request for the other tests, which replace the three fields naming the ID as
    // needed. The ask callback stays unset: a test that expects a password or PIN prompt has to
    // set it.
    static SignRequest Ada(const std::string& database)
    {
        SignRequest r;
        r.database = database;
        r.subject = u"Ada Signer";
        r.issuer = u"VnSecOpt Demo CA";
        r.serialNumber = u"1001";
        // UTF-8 for U+2713, a character outside ASCII, so the report also has to bring back a
        // comment of several bytes per character unharmed.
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
        // Serialize calls this with the manifest and takes back the DER signature and, on failure,
        // a reason. Returning true with the signature left empty means that signing was declined.
        o.sign = sign;
        std::string bytes, why;
        // A failure is recorded but does not stop the test, so the bytes returned may then be
        // unusable and later checks fail too.
        EXPECT_EQ(DrawingFile::Serialize(d, s, SecretBytes(), bytes, why, o), DrawingFile::Status::Ok) << why;
        return bytes;
    }

    // Signs first and stamps second, because the token covers the signature's value and
    // AddTimeStamp puts it into the finished DER. With an empty tsa the signature stays unstamped.
    // A false from either step goes back to Serialize with its reason.
    std::string Sign(const SignRequest& request, const std::string& tsa = {}, const vntsp::Settings& settings = {})
    {
        return SignedBytes([&](const std::string& manifest, std::string& der, std::string& why) {
            if (DrawingSigner::Sign(request, manifest, der, why) != DrawingSigner::Status::Ok) return false;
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
        // Each part becomes a file under its own name in one folder, which is where sha256sum
        // looks for the names listed in the manifest.
        for (const auto& [part, data] : parts) WriteText(dir / part, data);
        return dir;
    }

    static std::map<std::string, std::string> Parts(const std::string& bytes)
    {
        std::map<std::string, std::string> parts;
        std::string why;
        // The status is not looked at, so a failed parse shows only in what the caller expects of
        // the parts; Unpack is the variant that reports it.
        ZipParts::Parse(bytes, parts, why, 1 << 24, 16);
        return parts;
    }

    fs::path m_dir;
};

// The signature and the token checked by openssl, the manifest by sha256sum.
void ExpectToolsAccept(const fs::path& dir, const std::string& caFile, const std::string& tsaCa)
{
    std::string out;
    // The signature is detached, so the manifest is passed with -content. Without -binary openssl
    // would turn its line ends into CRLF and the digest would no longer match.
    EXPECT_EQ(Shell("cd " + Quoted(dir) + " && openssl cms -verify -binary -inform DER -in signature.p7s -content "
                    "manifest.txt -CAfile " + Quoted(caFile) + " -out /dev/null", &out), 0) << out;
    // Works only while the manifest keeps the format of sha256sum, a hash and a file name on each
    // line, with names relative to the folder.
    EXPECT_EQ(Shell("cd " + Quoted(dir) + " && sha256sum -c manifest.txt", &out), 0) << out;
    if (tsaCa.empty()) return;
    // Token and signature value cut out with asn1parse: the token follows id-smime-aa-timeStampToken's
    // SET; the signature value is the octet string just before the unsigned attributes.
    ASSERT_EQ(Shell("cd " + Quoted(dir) + " && openssl asn1parse -inform DER -in signature.p7s", &out), 0);
    std::vector<std::string> lines;
    // Cuts the listing at each newline. The lines keep their order, which the search below relies
    // on when it steps back and forth from the attribute's name.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    size_t at = 0;
    while (at < lines.size() && lines[at].find("id-smime-aa-timeStampToken") == std::string::npos) ++at;
    // If the name was not found, at equals lines.size() and the test stops here, before any line
    // is read out of range.
    ASSERT_LT(at + 2, lines.size()) << out;
    ASSERT_GE(at, 3u);
    // Going back from the object identifier at index at: at-1 is the attribute's SEQUENCE, at-2
    // the tag holding the unsigned attributes, at-3 the signature value. Going forward, at+1 is
    // the SET and at+2 the token itself.
    const std::string value = lines[at - 3];
    ASSERT_NE(value.find("OCTET STRING"), std::string::npos) << value;
    // 11 is the length of the marker "[HEX DUMP]:", so the rest of the line is hex digits only.
    const std::string hex = value.substr(value.find("[HEX DUMP]:") + 11);
    std::string bytes;
    // Two digits make one byte, "3C" giving 60; a single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    std::string digest;
    // High half first, so the byte 0x3C becomes "3c", the form that the -digest option takes.
    for (unsigned char c : md) digest += "0123456789abcdef"[c >> 4], digest += "0123456789abcdef"[c & 15];
    // A line of asn1parse starts with the element's byte offset and a colon. Padding spaces before
    // the number do no harm, since the shell drops them.
    const std::string offset = lines[at + 2].substr(0, lines[at + 2].find(':'));
    // -strparse cuts out the element at that offset as token.der. -token_in is needed because this
    // is a bare token, not a whole time-stamp response, and -digest gives the hash it must have
    // been made over.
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
        // Returning false declines to answer. The token must be named and must not be the internal
        // one, since that flag tells a token's PIN from the database's own password.
        request.ask = [&](const std::string& token, bool internal, bool, SecretBytes& pin) {
            ++asked;
            EXPECT_EQ(token, "vntoken");
            EXPECT_FALSE(internal);
            if (c.pin) pin = SecretBytes(c.pin, strlen(c.pin));
            return c.pin != nullptr;
        };
        const std::string bytes = Sign(request);
        // Exactly one question for the token, so a correct PIN is not asked for again, and none at
        // all for the open database.
        EXPECT_EQ(asked, c.pin ? 1 : 0);
        const fs::path parts = Unpack(bytes, c.fixture);
        std::string ca = c.ca ? (m_dir / c.ca).string() : (m_dir / "test-ca.pem").string();
        if (!c.ca) {
            // The token fixture has no CA file beside it, so the certificate is exported from the
            // database as PEM for openssl.
            ASSERT_EQ(Shell("certutil -L -d " + database + " -n 'Test CA' -a > " + Quoted(ca)), 0);
        }
        ExpectToolsAccept(parts, ca, {});

        const SignatureReport report = SignatureCheck::Check(Parts(bytes), database, {});
        EXPECT_TRUE(report.Valid()) << report.Text();
        // Narrowing each UTF-16 unit to a char is right only because the names in the table are
        // plain ASCII.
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
    // The verifier accepts a token only through these anchors, so the local server's own CA has to
    // be named for signing and checking alike.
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
    // Three separate facts: timeStamped says a token is there, timeStampVerified that it checked
    // out, judgedAtTimeStamp that its time was used for the ID. Here only the first holds.
    EXPECT_TRUE(report.timeStamped);
    EXPECT_FALSE(report.timeStampVerified);
    EXPECT_FALSE(report.judgedAtTimeStamp);
    EXPECT_TRUE(report.Valid());

    // A server that answers wrongly: no token, the signature left as it was.
    std::string der = "unchanged", why;
    EXPECT_FALSE(DrawingSigner::AddTimeStamp("127.0.0.1:1", settings, der, why));
    // The text is a marker, not a signature: any write to der on the failing path would show.
    EXPECT_EQ(der, "unchanged");
    EXPECT_FALSE(why.empty());
}

TEST_F(SignatureTest, IdsThatCannotSignAreRefusedWithTheStoresReason)
{
    const std::string database = Database("db");
    struct Case {
        std::u16string subject, issuer, serial;
        // Part of the expected message. The refusals share the status NoId, so only this text
        // tells an expired ID from one with the wrong key usage, an issuer that is not trusted or
        // a missing certificate.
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
        EXPECT_EQ(DrawingSigner::Sign(r, "x", der, why), DrawingSigner::Status::NoId) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Nothing half made is handed out that a caller could store as a signature.
        EXPECT_TRUE(der.empty());
    }
}

TEST_F(SignatureTest, DatabasePasswordIsAskedRetriedAndLeavesNoTrace)
{
    const std::string database = Database("db");
    const fs::path folder = database.substr(4);
    WriteText(m_dir / "old", "\n");
    WriteText(m_dir / "new", std::string(kDbPassword) + "\n");
    // certutil takes the old password from the file after -f and the new one from the file after
    // -@, so neither appears on its command line.
    ASSERT_EQ(Shell("certutil -W -d " + database + " -f " + Quoted(m_dir / "old") + " -@ " + Quoted(m_dir / "new")), 0);
    // It holds the password in plain text and would be found by the search through m_dir at the
    // end.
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
    // Collects the signatures and messages of all cases, to be searched once after the loop.
    std::string all;
    for (const Case& c : cases) {
        SignRequest r = Ada(database);
        size_t next = 0;
        std::vector<bool> retries;
        r.ask = [&](const std::string&, bool internal, bool retry, SecretBytes& pw) {
            EXPECT_TRUE(internal);
            retries.push_back(retry);
            // A null answer, or a question beyond the end of the list, counts as cancelling: the
            // callback returns false and leaves pw alone.
            const char* a = next < c.answers.size() ? c.answers[next++] : nullptr;
            if (a) pw = SecretBytes(a, strlen(a));
            return a != nullptr;
        };
        std::string der, why;
        EXPECT_EQ(DrawingSigner::Sign(r, "manifest\n", der, why), c.status) << why;
        EXPECT_LE(retries.size(), size_t(DrawingSigner::kPasswordAttempts));
        // Only the second and later questions are retries. With the answers "wrong" and then the
        // right one there are two calls and the second must carry the flag; after a cancel there
        // is just one call and nothing to compare.
        if (retries.size() > 1) {
            EXPECT_TRUE(retries[1]);
        }
        all += der + why;
    }
    EXPECT_EQ(all.find(kDbPassword), std::string::npos);
    // Goes through the whole test folder, including the database files themselves, for anything
    // that signing or certutil may have left behind.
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
    // The loop takes whatever parts it finds, so without this count a part missing from the file
    // would simply go untested.
    ASSERT_EQ(parts.size(), 5u);
    for (const auto& [name, data] : parts) {
        // A byte in the middle and the last one: content, a hash in the manifest, the signature's value.
        for (size_t at : {data.size() / 2, data.size() - 1}) {
            SCOPED_TRACE(name + " @" + std::to_string(at));
            // A fresh copy for each position, so exactly one byte differs from the signed drawing.
            std::map<std::string, std::string> changed = parts;
            // Flipping the lowest bit always gives another value: "0" becomes "1" and "L" becomes
            // "M".
            changed[name][at] ^= 0x01;
            const SignatureReport report = SignatureCheck::Check(changed, database, settings);
            // The token is an unsigned attribute, which the signature does not cover, so a changed
            // byte there can leave the drawing intact. Where the byte fell is read from the
            // outcome; in any other part, intact staying true fails in the else branch.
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
    // The manifest lists neither itself nor the signature, so both must be gone before it is
    // computed. The hashes then fit the changed content, and only the comparison with the
    // signature can reveal the change.
    listed.erase(DrawingFile::kManifest);
    listed.erase(DrawingFile::kSignature);
    forged[DrawingFile::kManifest] = DrawingFile::Manifest(listed);
    const SignatureReport report = SignatureCheck::Check(forged, database, settings);
    EXPECT_EQ(report.changed, "the manifest does not match the signature");
}

TEST_F(SignatureTest, ASignatureRemovedOrAddedWithoutTheSettingsIsAChange)
{
    const std::string database = Database("db");
    const std::map<std::string, std::string> parts = Parts(Sign(Ada(database)));
    // Removed, the content forged and the manifest made again: the settings still ask for it.
    std::map<std::string, std::string> removed = parts;
    removed.erase(DrawingFile::kSignature);
    removed[DrawingFile::kContent] = "LINE 0,0 99,99\n";
    std::map<std::string, std::string> listed = removed;
    listed.erase(DrawingFile::kManifest);
    removed[DrawingFile::kManifest] = DrawingFile::Manifest(listed);
    SignatureReport report = SignatureCheck::Check(removed, database, {});
    // The report counts a signature as present although its part is gone, because the security
    // settings, left untouched here, still have kSignData set.
    EXPECT_TRUE(report.present);
    EXPECT_TRUE(report.Refused());
    EXPECT_EQ(report.changed, SignatureCheck::kRemoved);
    DrawingFile file;
    std::string why;
    EXPECT_EQ(DrawingFile::Parse(Rebuilt(removed), file, why), DrawingFile::Status::Damaged);

    // A real signature over a manifest whose settings do not ask for one.
    std::map<std::string, std::string> added = listed;
    added[DrawingFile::kSecurity] = SecuritySettings().ToJson();
    // Since C++17 the right side is evaluated first, so Manifest sees the map before the left side
    // adds an entry, and the manifest does not list itself.
    added[DrawingFile::kManifest] = DrawingFile::Manifest(added);
    // Sign writes straight into the map. References to map elements stay valid when another is
    // inserted, so the manifest argument is not disturbed by creating the signature's entry.
    ASSERT_EQ(DrawingSigner::Sign(Ada(database), added[DrawingFile::kManifest], added[DrawingFile::kSignature], why),
              DrawingSigner::Status::Ok) << why;
    report = SignatureCheck::Check(added, database, {});
    EXPECT_TRUE(report.Refused()) << report.Text();
    // The signature does match the manifest, but it contradicts the settings, and that alone
    // counts as a change.
    EXPECT_FALSE(report.intact);
    EXPECT_EQ(DrawingFile::Parse(Rebuilt(added), file, why), DrawingFile::Status::Damaged);

    // Saved unsigned when signing was declined: the file says so and opens as unsigned.
    const std::string unsignedBytes = SignedBytes([](const std::string&, std::string&, std::string&) { return true; });
    EXPECT_FALSE(SignatureCheck::Check(Parts(unsignedBytes), database, {}).present);
    EXPECT_EQ(DrawingFile::Parse(unsignedBytes, file, why), DrawingFile::Status::Ok) << why;
    // Serialize has to clear the flag when no signature was made; left set, the file would look
    // like one whose signature was removed.
    EXPECT_FALSE(file.Settings().flags & SecuritySettings::kSignData);
}

TEST_F(SignatureTest, WeakDigestsAndBareSignaturesAreNotSafeAndTheSignerIsShownInFull)
{
    const std::string database = Database("db");
    const std::map<std::string, std::string> parts = Parts(Sign(Ada(database)));
    // Puts manifest.txt on disk, so openssl signs exactly the bytes that the drawing carries.
    const fs::path dir = Unpack(Rebuilt(parts), "weak");
    // A key of the attacker's, with the same common name as a real ID and an e-mail address.
    ASSERT_EQ(Shell("cd " + Quoted(dir) + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem "
                    "-days 30 -subj '/CN=Ada Signer' -addext subjectAltName=email:ada@example.test"), 0);
    struct Case {
        const char* options;
        // Expected for MD5 and SHA-1, and also for SHA-256 with -noattr, which signs the content
        // directly without signed attributes.
        bool unsafe;
    } cases[] = {{"-md md5", true}, {"-md sha1", true}, {"-md sha256 -noattr", true}, {"-md sha256", false},
                 {"-md sha512", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out;
        ASSERT_EQ(Shell("cd " + Quoted(dir) + " && openssl cms -sign -binary -outform DER -in manifest.txt -signer "
                        "c.pem -inkey k.pem -out forged.p7s " + c.options, &out), 0) << out;
        std::map<std::string, std::string> forged = parts;
        forged[DrawingFile::kSignature] = ReadText(dir / "forged.p7s");
        const SignatureReport report = SignatureCheck::Check(forged, database, {});
        // In each row the signature fits the manifest, so intact holds throughout; how it was made
        // and whose ID it is are judged separately.
        EXPECT_TRUE(report.intact) << report.Text();
        EXPECT_EQ(report.unsafe, c.unsafe) << report.Text();
        EXPECT_EQ(report.Refused(), c.unsafe);
        // Holds for the SHA-256 and SHA-512 rows too: they are not refused, but their self-signed
        // certificate was made just now and has no issuer in the database.
        EXPECT_FALSE(report.Valid());
        EXPECT_EQ(report.Summary().find(SignatureCheck::kUnsafe) != std::string::npos, c.unsafe) << report.Summary();
        // Not the real Ada's: the issuer, the address and the fingerprint say so.
        ASSERT_EQ(Shell("openssl x509 -in " + Quoted(dir / "c.pem") + " -noout -fingerprint -sha256", &out), 0);
        // Skips the label before "=" and keeps the first 8 bytes: 16 hex digits and 7 colons make
        // 23 characters.
        const std::string fingerprint = out.substr(out.find('=') + 1, 23);
        EXPECT_EQ(report.Signer(), "Ada Signer <ada@example.test>; issued by Ada Signer; SHA-256 " + fingerprint);
        EXPECT_NE(report.Text().find(fingerprint), std::string::npos) << report.Text();
    }
}

TEST_F(SignatureTest, TwinsWithOneCommonNameAreToldApartByTheirFingerprint)
{
    const std::string database = Database("db");
    std::vector<std::string> signers;
    // Subject and issuer are the same for both IDs, so the serial number alone selects which one
    // signs.
    for (const char16_t* serial : {u"80", u"8A01"}) {
        SignRequest r = Ada(database);
        r.subject = u"Gina Twin", r.issuer = u"VnSecOpt Test CA", r.serialNumber = serial;
        const std::string bytes = Sign(r);
        const SignatureReport report = SignatureCheck::Check(Parts(bytes), database, {});
        EXPECT_TRUE(report.Valid()) << report.Text();
        EXPECT_EQ(report.signedBy, "Gina Twin");
        const fs::path dir = Unpack(bytes, signers.empty() ? "twin1" : "twin2");
        std::string out;
        // The first certificate that pkcs7 prints is the one x509 reads, so this expects the
        // signer's own to come first.
        ASSERT_EQ(Shell("openssl pkcs7 -inform DER -in " + Quoted(dir / "signature.p7s") +
                        " -print_certs | openssl x509 -noout -fingerprint -sha256", &out), 0) << out;
        EXPECT_EQ(report.fingerprint, out.substr(out.find('=') + 1, 23));
        signers.push_back(report.Signer());
    }
    // A failed ASSERT in the loop leaves the test, so both entries exist here.
    EXPECT_NE(signers[0], signers[1]);
}

namespace {

// A token over the signature value from a time-stamp authority whose clock says `when`.
std::string WithTokenAt(const std::string& signature, const fs::path& dir, long when)
{
    // Reads a PEM file from dir as a key or a certificate; the caller casts the result back to the
    // matching type. A file that is missing or cannot be parsed gives null.
    auto load = [&](const char* name, bool key) -> void* {
        FILE* f = fopen((dir / name).c_str(), "r");
        void* out = !f ? nullptr : key ? static_cast<void*>(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr))
                                       : static_cast<void*>(PEM_read_X509(f, nullptr, nullptr, nullptr));
        if (f) fclose(f);
        return out;
    };
    X509* cert = static_cast<X509*>(load("tsa.pem", false));
    EVP_PKEY* key = static_cast<EVP_PKEY*>(load("tsa.key", true));
    // d2i moves the pointer it is given past what it has read, so it gets a copy of its own.
    const auto* p = reinterpret_cast<const unsigned char*>(signature.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(signature.size()));
    // An empty string stands for failure here and below; the caller asserts that it got something.
    if (!cert || !key || !cms) return {};
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    unsigned char md[32];
    unsigned int n = 0;
    // The token is made over the hash of the signature's value, not of the manifest or the whole
    // CMS structure, the same bytes ExpectToolsAccept cuts out.
    EVP_Digest(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value)), md, &n, EVP_sha256(), nullptr);

    TS_REQ* request = TS_REQ_new();
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);  // copies it
    X509_ALGOR_free(algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, md, int(n));
    TS_REQ_set_version(request, 1);
    // Stores a copy, which is why the imprint is freed separately at the end.
    TS_REQ_set_msg_imprint(request, imprint);
    // Asks for the authority's certificate inside the token, so a verifier needs only the CA as
    // its anchor.
    TS_REQ_set_cert_req(request, 1);
    // The responder reads its request as DER from a BIO, so the request is encoded into memory
    // first.
    BIO* query = BIO_new(BIO_s_mem());
    i2d_TS_REQ_bio(query, request);

    TS_RESP_CTX* context = TS_RESP_CTX_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
    TS_RESP_CTX_set_signer_cert(context, cert);
    TS_RESP_CTX_set_signer_key(context, key);
    TS_RESP_CTX_set_def_policy(context, policy);
    // A request whose hash algorithm has not been added is rejected, and then there is no token.
    TS_RESP_CTX_add_md(context, EVP_sha256());
    // The lambda captures nothing, as a C callback requires; the time reaches it through the data
    // pointer. That points at the parameter when, which lives until the response has been made.
    TS_RESP_CTX_set_time_cb(context, [](TS_RESP_CTX*, void* data, long* sec, long* usec) {
        *sec = *static_cast<long*>(data), *usec = 0;
        return 1;
    }, &when);
    TS_RESP* response = TS_RESP_create_response(context, query);
    unsigned char* token = nullptr;
    // A rejected request still gives a response, but one without a token; the length is then 0 and
    // the result stays empty.
    const int length = response && TS_RESP_get_token(response) ? i2d_PKCS7(TS_RESP_get_token(response), &token) : 0;
    std::string out;
    unsigned char* der = nullptr;
    // The type says that the bytes are a complete DER SEQUENCE, to be stored as they are. The
    // attribute takes a copy, so the token buffer is still freed here.
    if (length > 0 &&
        CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token, length) == 1) {
        const int size = i2d_CMS_ContentInfo(cms, &der);
        if (size > 0) out.assign(reinterpret_cast<char*>(der), size_t(size));
    }
    // These functions accept null, so success and a failed response share one cleanup. si and
    // value belong to cms and must not be freed on their own.
    OPENSSL_free(der);
    OPENSSL_free(token);
    TS_RESP_free(response);
    TS_RESP_CTX_free(context);
    ASN1_OBJECT_free(policy);
    BIO_free(query);
    TS_MSG_IMPRINT_free(imprint);
    TS_REQ_free(request);
    CMS_ContentInfo_free(cms);
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
}

}  // namespace

TEST_F(SignatureTest, ATimeStampFromTheFutureIsNotVerified)
{
    const std::string database = Database("db");
    const std::map<std::string, std::string> parts = Parts(Sign(Ada(database)));
    // The backslash is doubled for C++, so printf in the shell receives \n and ends the line. A
    // time-stamping certificate must have this as its only extended key usage, marked critical.
    const std::string ext = "printf 'extendedKeyUsage=critical,timeStamping\\n' > ext.cnf && ";
    // Made an hour back (openssl's clock, not ours): a token is judged with the TSA's certificate at its own time.
    ASSERT_EQ(Shell("cd " + Quoted(m_dir) + " && faketime -f -1h openssl req -x509 -newkey rsa:2048 -nodes -keyout "
                    "ca.key -out ca.pem -days 30 -subj '/CN=Clock CA' -addext basicConstraints=critical,CA:TRUE -addext "
                    "keyUsage=critical,keyCertSign && openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out "
                    "tsa.csr -subj '/CN=Clock TSA' && " + ext + "faketime -f -1h openssl x509 -req -in tsa.csr -CA "
                    "ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile ext.cnf -out tsa.pem"), 0);
    vntsp::Settings settings;
    settings.anchors = (m_dir / "ca.pem").string();
    // Taken once, so the rows share one reference, while the check itself runs a little later.
    const long now = long(time(nullptr));
    // Rows on both sides of the tolerance for clocks that differ: 30 seconds ahead still verifies,
    // 600 seconds ahead does not. A change of the tolerance must stay between the two or alter the
    // table.
    struct Case {
        long when;
        bool verified;
    } cases[] = {{now - 5, true}, {now + 30, true}, {now + 600, false}, {2051222400 /* 2035-01-01 */, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when - now);
        std::map<std::string, std::string> stamped = parts;
        // Each row stamps the same unstamped signature, so only the token's time differs between
        // them.
        stamped[DrawingFile::kSignature] = WithTokenAt(parts.at(DrawingFile::kSignature), m_dir, c.when);
        ASSERT_FALSE(stamped[DrawingFile::kSignature].empty());
        const SignatureReport report = SignatureCheck::Check(stamped, database, settings);
        EXPECT_TRUE(report.timeStamped);
        EXPECT_EQ(report.timeStampVerified, c.verified) << report.Text();
        EXPECT_EQ(report.judgedAtTimeStamp, c.verified);
        EXPECT_TRUE(report.Valid()) << report.Text();  // the ID is judged now instead
    }
}
