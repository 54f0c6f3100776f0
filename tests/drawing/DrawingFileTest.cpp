#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QJsonDocument>

#include <functional>

#include <DrawingFile.h>
#include <ZipParts.h>

using namespace vndrawing;
namespace fs = std::filesystem;

namespace {

// Fast key derivation for the many format tests; the tool checks use the real count.
constexpr int kFewRounds = 1000;
const char kPassword[] = "Tr0ub4dor&3";

// Owns its folder: the destructor removes it with all its contents, so the object has to outlive
// the use of any path below it.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "vndrawing-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the writable buffer of t. The
        // path is taken from the pointer it returns.
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

Drawing Sample()
{
    Drawing d;
    d.SetProperty("title", "Site plan");
    d.SetProperty("author", "Ada");
    // The dash here and the o with two dots below are multi-byte UTF-8, so the round trips also
    // show that such bytes survive in properties and entities.
    d.SetProperty("comments", "draft \xE2\x80\x94 do not build");
    d.AddEntity("LINE 0,0 10,10");
    d.AddEntity("TEXT 1,1 \"N\xC3\xB6rth\"");
    return d;
}

SecuritySettings Encrypting(const std::string& provider, uint32_t keyLength, bool props)
{
    SecuritySettings s;
    s.present = true;
    // kEncryptData is always set; props just adds the second flag. The bit 0x100 is there to be
    // carried along: the round trip expects the flags back whole.
    s.flags = SecuritySettings::kEncryptData | (props ? SecuritySettings::kEncryptProps : 0) | 0x100;
    s.providerName = provider;
    s.keyLength = keyLength;
    s.comment = "reviewed";
    return s;
}

SaveOptions Fast()
{
    SaveOptions o;
    o.iterations = kFewRounds;
    return o;
}

std::string Serialized(const Drawing& d, const SecuritySettings& s, const char* password = kPassword)
{
    // The length comes from strlen, so "" becomes an empty password, which is enough for settings
    // that encrypt nothing.
    std::string bytes, why;
    EXPECT_EQ(DrawingFile::Serialize(d, s, SecretBytes(password, strlen(password)), bytes, why, Fast()),
              DrawingFile::Status::Ok)
        << why;
    return bytes;
}

std::map<std::string, std::string> PartsOf(const std::string& zip)
{
    std::map<std::string, std::string> parts;
    std::string why;
    EXPECT_EQ(ZipParts::Parse(zip, parts, why, 1 << 20, 16), ZipParts::Status::Ok) << why;
    return parts;
}

std::string Rebuilt(const std::map<std::string, std::string>& parts)
{
    std::string zip, why;
    // The archive is built anew, so its checksums fit whatever the parts now hold. A change made
    // this way passes the archive layer and has to be noticed by the manifest or by a later check.
    EXPECT_TRUE(ZipParts::Build(ZipParts::Parts(parts.begin(), parts.end()), zip, why)) << why;
    return zip;
}

// Opening all the way: Parse, then Unlock; the drawing is touched only on success.
DrawingFile::Status OpenBytes(const std::string& bytes, const char* password, Drawing& out, std::string& why)
{
    DrawingFile file;
    DrawingFile::Status s = DrawingFile::Parse(bytes, file, why);
    // A container that does not parse is reported before the password is tried, so damage found
    // here cannot show up as WrongPassword.
    if (s != DrawingFile::Status::Ok) return s;
    return file.Unlock(SecretBytes(password, strlen(password)), out, why);
}

void ExpectSame(const Drawing& a, const Drawing& b)
{
    EXPECT_EQ(a.Properties(), b.Properties());
    EXPECT_EQ(a.Entities(), b.Entities());
}

bool Contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(DrawingFile, RoundTripsEveryCipherWithAndWithoutProperties)
{
    // Content-encryption OIDs: aes128-GCM, aes192-GCM, aes256-GCM (2.16.840.1.101.3.4.1.{6,26,46}).
    struct Case {
        const char* provider;
        uint32_t keyLength;
        unsigned char oidLast;
    } cases[] = {{"AES-128-GCM", 128, 6}, {"aes-192-gcm", 0, 26}, {"AES-256-GCM", 256, 46}, {"", 0, 46}};
    // "aes-192-gcm" with length 0 shows that the case of the name does not matter and that the
    // length may be left to the provider. An empty name gives AES-256-GCM, recognised by the last
    // OID byte 46.
    for (const Case& c : cases)
        for (bool props : {false, true}) {
            SCOPED_TRACE(std::string(c.provider) + (props ? " with properties" : ""));
            std::string bytes = Serialized(Sample(), Encrypting(c.provider, c.keyLength, props));
            auto parts = PartsOf(bytes);
            ASSERT_TRUE(parts.count("content.p7m"));
            EXPECT_FALSE(parts.count("content.txt"));
            EXPECT_EQ(parts.count("properties.json"), props ? 0u : 1u);
            // The DER value bytes of the OID without tag and length: 2.16 is packed as 2 * 40 + 16
            // = 0x60, 840 is 6 * 128 + 72 and becomes 86 48, and 101 is 0x65. The last byte tells
            // the key sizes apart.
            const std::string oid = {0x60, static_cast<char>(0x86), 0x48, 0x01, 0x65, 0x03, 0x04, 0x01,
                                     static_cast<char>(c.oidLast)};
            EXPECT_TRUE(Contains(parts["content.p7m"], oid));
            // The search runs over the unpacked parts, since compression in the archive could hide
            // readable text.
            std::string all;
            for (const auto& [name, data] : parts) all += data;
            EXPECT_FALSE(Contains(all, "LINE 0,0"));
            // Unless the properties are encrypted too, the title stays readable in properties.json
            // although the content is not.
            EXPECT_EQ(Contains(all, "Site plan"), !props);
            EXPECT_EQ(PasswordCms::Iterations(parts["content.p7m"]), kFewRounds);

            Drawing back;
            std::string why;
            ASSERT_EQ(OpenBytes(bytes, kPassword, back, why), DrawingFile::Status::Ok) << why;
            ExpectSame(back, Sample());
            // Parsed without a password: the security record has to be readable before the drawing
            // is unlocked.
            DrawingFile file;
            ASSERT_EQ(DrawingFile::Parse(bytes, file, why), DrawingFile::Status::Ok);
            EXPECT_TRUE(file.Settings().present);
            EXPECT_EQ(file.Settings().flags, Encrypting(c.provider, 0, props).flags);
            EXPECT_EQ(file.Settings().comment, std::optional<std::string>("reviewed"));
            // A field that was not set comes back absent, not as an empty text.
            EXPECT_FALSE(file.Settings().certSubject);
        }
}

TEST(DrawingFile, PlainDrawingAndDrawingWithoutRecordRoundTrip)
{
    SecuritySettings none;
    SecuritySettings props;  // properties flag alone encrypts nothing
    props.present = true;
    props.flags = SecuritySettings::kEncryptProps | SecuritySettings::kSignData;
    // Empty is not the same as absent; the comparison below fails if the text is lost on the way.
    props.timeServer = "";
    for (const SecuritySettings& s : {none, props}) {
        std::string bytes = Serialized(Sample(), s, "");
        auto parts = PartsOf(bytes);
        // The stored form of the content: one entity per line, with a line break after the last
        // one too.
        EXPECT_EQ(parts["content.txt"], "LINE 0,0 10,10\nTEXT 1,1 \"N\xC3\xB6rth\"\n");
        Drawing back;
        std::string why;
        ASSERT_EQ(OpenBytes(bytes, "", back, why), DrawingFile::Status::Ok) << why;
        ExpectSame(back, Sample());
        DrawingFile file;
        DrawingFile::Parse(bytes, file, why);
        EXPECT_EQ(file.Settings().present, s.present);
        EXPECT_EQ(file.Settings().timeServer, s.timeServer);
        // The kSignData flag records a wish and puts no signature into the file by itself.
        EXPECT_FALSE(file.HasSignature());
    }
}

TEST(DrawingFile, SettingsThatCannotBeCarriedOutAreRefusedAndNothingIsWritten)
{
    struct Case {
        SecuritySettings settings;
        const char* password;
        const char* why;
    } cases[] = {{Encrypting("AES-256-GCM", 256, false), "", "no password"},
                 {Encrypting("Demo Enhanced Cryptographic Provider", 128, false), kPassword, "not available"},
                 {Encrypting("AES-256-CBC", 256, false), kPassword, "not available"},
                 {Encrypting("AES-256-GCM", 128, false), kPassword, "128-bit"}};
    TempDir dir;
    // The reasons are told apart by a piece of their text. A provider that is not supported is
    // refused, not replaced by another, and a key length that contradicts the provider's name is
    // refused as well.
    for (const Case& c : cases) {
        std::string why;
        fs::path path = dir.path / "refused.vdw";
        EXPECT_EQ(DrawingFile::Save(path.string(), Sample(), c.settings, SecretBytes(c.password, strlen(c.password)),
                                    why, Fast()),
                  DrawingFile::Status::Refused);
        EXPECT_TRUE(Contains(why, c.why)) << why;
        EXPECT_FALSE(fs::exists(path));
    }
    // Wider than the check for the one path: no temporary file may stay behind either.
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(DrawingFile, WrongPasswordOpensNothing)
{
    std::string bytes = Serialized(Sample(), Encrypting("AES-128-GCM", 128, true));
    Drawing untouched;
    untouched.AddEntity("mine");
    std::string why;
    // An empty password, one that differs in the case of its first letter, and one with a blank at
    // the end: passwords are neither folded nor trimmed.
    for (const char* wrong : {"", "tr0ub4dor&3", "Tr0ub4dor&3 "})
        EXPECT_EQ(OpenBytes(bytes, wrong, untouched, why), DrawingFile::Status::WrongPassword) << wrong;
    // It held "mine" before the attempts and must still hold just that, so a failed Unlock neither
    // clears nor fills the caller's drawing.
    EXPECT_EQ(untouched.Entities(), std::vector<std::string>{"mine"});
}

TEST(DrawingFile, AChangedByteInAnyPartIsReportedAndNoContentIsShown)
{
    for (bool encrypted : {false, true}) {
        SecuritySettings s = encrypted ? Encrypting("AES-256-GCM", 256, false) : SecuritySettings();
        std::string bytes = Serialized(Sample(), s);
        const auto parts = PartsOf(bytes);
        for (const auto& [name, data] : parts) {
            SCOPED_TRACE(name + (encrypted ? " (encrypted)" : ""));
            std::string changed = data;
            // Flips one bit in the middle of the part and keeps its length.
            changed[changed.size() / 2] ^= 0x01;
            auto altered = parts;
            altered[name] = changed;
            // As stored: the archive's CRC; rebuilt: the manifest.
            std::string stored = bytes;
            // The part is found only if it lies in the archive unpacked. Otherwise just the
            // rebuilt file is tried.
            size_t at = stored.find(data);
            std::string rebuilt = Rebuilt(altered);
            std::vector<std::string> files = {rebuilt};
            if (at != std::string::npos) {
                stored[at + data.size() / 2] ^= 0x01;
                files.push_back(stored);
            }
            for (const std::string& f : files) {
                Drawing out;
                std::string why;
                // The password is the right one, so the damage has to be reported as such and not
                // as a wrong password.
                EXPECT_EQ(OpenBytes(f, kPassword, out, why), DrawingFile::Status::Damaged) << why;
                EXPECT_TRUE(out.Entities().empty());
            }
            // With the manifest made to match, only the encryption still notices.
            if (name == "content.p7m") {
                auto resigned = parts;
                resigned["content.p7m"][data.size() - 20] ^= 0x01;  // the ciphertext or its tag
                // The old manifest goes first, or the new one would list it as a part. Since C++17
                // the right side of the assignment below is evaluated before the left, so the new
                // manifest is made before its own entry exists.
                resigned.erase("manifest.txt");
                resigned["manifest.txt"] = DrawingFile::Manifest(resigned);
                Drawing out;
                std::string why;
                EXPECT_EQ(OpenBytes(Rebuilt(resigned), kPassword, out, why), DrawingFile::Status::Damaged);
                // The reason shows that the cipher's own check found the change and not the
                // manifest.
                EXPECT_TRUE(Contains(why, "authentication")) << why;
                EXPECT_TRUE(out.Entities().empty());
            }
        }
    }
}

TEST(DrawingFile, DamagedAndForeignContainersAreToldApart)
{
    const std::string good = Serialized(Sample(), SecuritySettings());
    auto parts = PartsOf(good);
    auto without = [&](const char* name) {
        auto p = parts;
        p.erase(name);
        return Rebuilt(p);
    };
    auto with = [&](const char* name, const std::string& data) {
        auto p = parts;
        p[name] = data;
        if (std::string(name) != "manifest.txt") {
            p.erase("manifest.txt");
            p["manifest.txt"] = DrawingFile::Manifest(p);
        }
        return Rebuilt(p);
    };
    struct Case {
        const char* what;
        std::string bytes;
        DrawingFile::Status status;
    } cases[] = {
        {"text file", "LINE 0,0 1,1\n", DrawingFile::Status::Foreign},
        {"empty file", "", DrawingFile::Status::Foreign},
        {"other archive", Rebuilt({{"readme.txt", "hello"}}), DrawingFile::Status::Foreign},
        {"truncated", good.substr(0, good.size() - 10), DrawingFile::Status::Damaged},
        {"central directory changed", [&] {
             std::string b = good;
             b[b.rfind("content.txt") - 2] ^= 0x10;  // a field of the central directory entry
             return b;
         }(), DrawingFile::Status::Damaged},
        {"no manifest", without("manifest.txt"), DrawingFile::Status::Damaged},
        {"no content", without("content.txt"), DrawingFile::Status::Damaged},
        {"unknown part", with("macro.bin", "x"), DrawingFile::Status::Damaged},
        {"manifest line", with("manifest.txt", "not a manifest\n"), DrawingFile::Status::Damaged},
        {"security not JSON", with("security.json", "{"), DrawingFile::Status::Damaged},
        {"security newer", with("security.json", "{\"format\": 3, \"record\": null}"), DrawingFile::Status::Damaged},
        {"encrypted but plain", with("security.json", SecuritySettings(Encrypting("", 0, false)).ToJson()),
         DrawingFile::Status::Damaged},
        {"content not lines", with("content.txt", "no line break"), DrawingFile::Status::Damaged},
        {"unknown property", with("properties.json", "{\"colour\": \"red\"}"), DrawingFile::Status::Damaged},
    };
    for (const Case& c : cases) {
        Drawing out;
        std::string why;
        EXPECT_EQ(OpenBytes(c.bytes, "", out, why), c.status) << c.what << ": " << why;
        EXPECT_TRUE(out.Entities().empty()) << c.what;
    }
}

TEST(DrawingFile, OnlyRegularFilesWithinTheLimitAreRead)
{
    TempDir dir;
    fs::path fifo = dir.path / "pipe.vdw";
    // With no writer, an ordinary open of the FIFO for reading would block the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path big = dir.path / "big.vdw";
    {
        std::ofstream f(big, std::ios::binary);
        // Seeking to the limit and writing one byte makes the file exactly one byte too long
        // without filling the space before it. The inner block closes the stream, so the size is
        // on disk before Read looks.
        f.seekp(static_cast<std::streamoff>(DrawingFile::kMaxFileBytes));
        f.put('x');
    }
    struct Case {
        std::string path;
        DrawingFile::Status status;
    } cases[] = {{fifo.string(), DrawingFile::Status::Missing},
                 {"/dev/zero", DrawingFile::Status::Missing},
                 {dir.path.string(), DrawingFile::Status::Missing},
                 {(dir.path / "absent.vdw").string(), DrawingFile::Status::Missing},
                 {big.string(), DrawingFile::Status::TooLarge}};
    // Whatever is not a regular file counts as Missing, just like an absent path; TooLarge is kept
    // for a real file over the limit.
    for (const Case& c : cases) {
        DrawingFile file;
        std::string why;
        EXPECT_EQ(DrawingFile::Read(c.path, file, why), c.status) << c.path << ": " << why;
    }
}

// The real key derivation, checked by tools we did not write.
TEST(DrawingFile, OpensslDecryptsTheContentAndSha256sumChecksTheManifest)
{
    TempDir dir;
    fs::path path = dir.path / "plan.vdw";
    std::string why;
    // Saved without Fast(), so the full iteration count applies, as the check against kIterations
    // confirms.
    ASSERT_EQ(DrawingFile::Save(path.string(), Sample(), Encrypting("AES-192-GCM", 192, true),
                                SecretBytes(kPassword, strlen(kPassword)), why),
              DrawingFile::Status::Ok)
        << why;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(Contains(bytes, kPassword));
    // The first three characters in UTF-16 LE. The length 5 is given because of the NULs, and the
    // literal is split so that the final '0' is not read as another digit of the hex escape.
    EXPECT_FALSE(Contains(bytes, std::string("T\0r\x00""0", 5)));  // nor its UTF-16 form
    auto parts = PartsOf(bytes);
    EXPECT_EQ(PasswordCms::Iterations(parts["content.p7m"]), PasswordCms::kIterations);
    fs::path out = dir.path / "parts";
    fs::create_directory(out);
    // The names have to match those in the manifest, because sha256sum looks them up in the
    // current folder. Each temporary stream closes at the end of its statement, so the data is
    // written before a command runs.
    for (const auto& [name, data] : parts) std::ofstream(out / name, std::ios::binary) << data;

    // Gives the command's exit code, or -1 if it did not end normally, so a crash cannot pass for
    // success.
    auto run = [&](const std::string& command) {
        int status = std::system(("cd '" + out.string() + "' && " + command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("sha256sum -c manifest.txt"), 0);
    // The single quotes keep the shell from taking the '&' in the password as the end of the
    // command. With -binary, openssl leaves line ends as they are.
    const std::string decrypt =
        std::string("openssl cms -decrypt -binary -inform DER -in content.p7m -out plain.json -pwri_password '") +
        kPassword + "'";
    ASSERT_EQ(run(decrypt), 0);
    std::ifstream plain(out / "plain.json");
    std::string text((std::istreambuf_iterator<char>(plain)), {});
    // With the properties encrypted as well, one decrypted text holds both the entities and the
    // title.
    EXPECT_TRUE(Contains(text, "LINE 0,0 10,10")) << text;
    EXPECT_TRUE(Contains(text, "Site plan")) << text;

    std::string tampered = parts["content.p7m"];
    tampered[tampered.size() - 20] ^= 0x01;  // inside the ciphertext or its tag
    std::ofstream(out / "content.p7m", std::ios::binary) << tampered;
    // Both outside tools have to notice the same changed bit: openssl by the authentication tag,
    // sha256sum by the hash in the untouched manifest.
    EXPECT_NE(run(decrypt), 0);
    EXPECT_NE(run("sha256sum -c manifest.txt"), 0);
}

namespace {

// A DER tree, for crafting altered structures: lengths are made again on encoding.
struct Der {
    unsigned char id = 0;
    std::string content;    // primitive
    std::vector<Der> kids;  // constructed
    static Der Parse(const std::string& der, size_t& at)
    {
        Der d;
        d.id = static_cast<unsigned char>(der.at(at++));
        size_t length = static_cast<unsigned char>(der.at(at++));
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(der.at(at++));
        }
        const size_t end = at + length;
        if (d.id & 0x20)
            while (at < end) d.kids.push_back(Parse(der, at));
        else
            d.content = der.substr(at, length);
        at = end;
        return d;
    }
    static Der Parse(const std::string& der)
    {
        size_t at = 0;
        return Parse(der, at);
    }
    std::string Encode() const
    {
        std::string body = content;
        for (const Der& k : kids) body += k.Encode();
        std::string out(1, char(id));
        if (body.size() < 128) {
            out += char(body.size());
        } else {
            std::string n;
            for (size_t s = body.size(); s; s >>= 8) n.insert(n.begin(), char(s & 0xFF));
            out += char(0x80 | n.size());
            out += n;
        }
        return out + body;
    }
    // content.p7m's pieces: ContentInfo [0] AuthEnvelopedData
    Der& Envelope() { return kids.at(1).kids.at(0); }
    Der& Recipient() { return Envelope().kids.at(1).kids.at(0); }  // [3] PasswordRecipientInfo
    Der& GcmParameters() { return Envelope().kids.at(2).kids.at(1).kids.at(1); }
    Der& Ciphertext() { return Envelope().kids.at(2).kids.at(2); }
    Der& Tag() { return Envelope().kids.at(3); }
};

Der Oid(const std::string& bytes) { return Der{0x06, bytes, {}}; }

// The parts with content.p7m replaced and the manifest made to match, as anyone can without a signature.
std::string WithEnvelope(std::map<std::string, std::string> parts, const std::string& p7m)
{
    parts["content.p7m"] = p7m;
    parts.erase("manifest.txt");
    parts["manifest.txt"] = DrawingFile::Manifest(parts);
    return Rebuilt(parts);
}

}  // namespace

TEST(DrawingFile, AShortOrMismatchedGcmTagIsDamagedAndNoForgeryOpens)
{
    const auto parts = PartsOf(Serialized(Sample(), Encrypting("AES-256-GCM", 256, true)));
    const std::string p7m = parts.at("content.p7m");
    std::string plain, why;
    ASSERT_EQ(PasswordCms::Decrypt(p7m, SecretBytes(kPassword, strlen(kPassword)), plain, why),
              PasswordCms::Result::Ok);
    const size_t at = plain.find("10,10");
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* what;
        size_t tagBytes;
        int icvLength;  // -1: absent (12 by default)
    } cases[] = {{"1-byte tag", 1, 1}, {"12-byte tag", 12, 12}, {"12-byte default", 12, -1},
                 {"16-byte tag, 12 declared", 16, 12}, {"1-byte tag, 16 declared", 1, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Der envelope = Der::Parse(p7m);
        envelope.Tag().content.resize(c.tagBytes);
        Der& icv = envelope.GcmParameters().kids.at(1);
        if (c.icvLength < 0)
            envelope.GcmParameters().kids.pop_back();
        else
            icv.content = std::string(1, char(c.icvLength));
        DrawingFile file;
        EXPECT_EQ(DrawingFile::Parse(WithEnvelope(parts, envelope.Encode()), file, why), DrawingFile::Status::Damaged);
        EXPECT_TRUE(Contains(why, "tag")) << why;
        // A known-plaintext edit of LINE 0,0 10,10 into 99,99 with every value of a short tag: none opens.
        for (size_t i = 0; i < 5; ++i) envelope.Ciphertext().content[at + i] ^= char("10,10"[i] ^ "99,99"[i]);
        int opened = 0;
        for (int guess = 0; guess < 256; ++guess) {
            envelope.Tag().content[0] = char(guess);
            std::string forged;
            opened += PasswordCms::Decrypt(envelope.Encode(), SecretBytes(kPassword, strlen(kPassword)), forged,
                                           why) == PasswordCms::Result::Ok;
        }
        EXPECT_EQ(opened, 0);
    }
}

TEST(DrawingFile, AnUnknownKeyWrapOrDerivationIsDamagedBeforeThePasswordIsAsked)
{
    const auto parts = PartsOf(Serialized(Sample(), Encrypting("AES-128-GCM", 128, false)));
    const std::string aes256wrap("\x60\x86\x48\x01\x65\x03\x04\x01\x2D", 9);
    const std::string desEde3Cbc("\x2A\x86\x48\x86\xF7\x0D\x03\x07", 8);
    const std::string hmacMd5("\x2A\x86\x48\x86\xF7\x0D\x02\x06", 8);
    struct Case {
        const char* what;
        std::function<void(Der& envelope)> change;
    } cases[] = {
        {"AES key wrap in place of PWRI-KEK", [&](Der& e) { e.Recipient().kids.at(2).kids.at(0) = Oid(aes256wrap); }},
        {"PWRI-KEK with triple DES", [&](Der& e) {
             Der& inner = e.Recipient().kids.at(2).kids.at(1);
             inner.kids.at(0) = Oid(desEde3Cbc);
             inner.kids.at(1).content.resize(8);
         }},
        {"PBKDF2 with HMAC-MD5", [&](Der& e) {
             e.Recipient().kids.at(1).kids.at(1).kids.push_back(Der{0x30, {}, {Oid(hmacMd5), Der{0x05, {}, {}}}});
         }},
        {"no key derivation", [&](Der& e) { e.Recipient().kids.erase(e.Recipient().kids.begin() + 1); }},
        {"a second recipient", [&](Der& e) { e.Envelope().kids.at(1).kids.push_back(e.Recipient()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Der envelope = Der::Parse(parts.at("content.p7m"));
        c.change(envelope);
        DrawingFile file;
        std::string why;
        // Parse comes before the password prompt: nothing is asked for.
        EXPECT_EQ(DrawingFile::Parse(WithEnvelope(parts, envelope.Encode()), file, why), DrawingFile::Status::Damaged)
            << why;
    }
}

TEST(DrawingFile, DrawingsOfTheFirstFormatStillOpen)
{
    // Format 1: the encrypted part held one JSON object, content and properties.
    Drawing d = Sample();
    SecuritySettings s = Encrypting("AES-256-GCM", 256, true);
    s.format = SecuritySettings::kFormatJsonContent;
    QJsonObject inner;
    inner.insert("content", QString::fromStdString(d.ContentText()));
    inner.insert("properties", d.PropertiesJson());
    std::string der, why;
    const std::string json = QJsonDocument(inner).toJson(QJsonDocument::Compact).toStdString();
    ASSERT_TRUE(PasswordCms::Encrypt("AES-256-GCM", SecretBytes(kPassword, strlen(kPassword)), {json}, kFewRounds, der,
                                     why));
    std::map<std::string, std::string> parts = {{"content.p7m", der}, {"security.json", s.ToJson()}};
    parts["manifest.txt"] = DrawingFile::Manifest(parts);
    ASSERT_TRUE(Contains(parts["security.json"], "\"format\": 1"));
    Drawing out;
    ASSERT_EQ(OpenBytes(Rebuilt(parts), kPassword, out, why), DrawingFile::Status::Ok) << why;
    ExpectSame(out, d);
    // Saved again, it is written in the current format.
    EXPECT_TRUE(Contains(PartsOf(Serialized(out, Encrypting("AES-256-GCM", 256, true)))["security.json"],
                         "\"format\": 2"));
}

namespace {

// Sets a field of one entry in both its local header and its central directory record, so that the
// archive stays consistent: what a hand-made archive can say.
void SetEntryField(std::string& zip, const std::string& name, size_t centralOffset, size_t localOffset, uint32_t value)
{
    auto put = [&](size_t at) {
        for (int i = 0; i < 4; ++i) zip[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    auto get16 = [&](size_t at) { return size_t(uint8_t(zip[at])) | size_t(uint8_t(zip[at + 1])) << 8; };
    for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        if (zip.compare(at + 46, get16(at + 28), name) != 0) continue;
        const size_t local = size_t(uint8_t(zip[at + 42])) | size_t(uint8_t(zip[at + 43])) << 8 |
                             size_t(uint8_t(zip[at + 44])) << 16 | size_t(uint8_t(zip[at + 45])) << 24;
        put(at + centralOffset);
        put(local + localOffset);
        return;
    }
    ADD_FAILURE() << name << " is not in the archive";
}
void SetCrc(std::string& zip, const std::string& name, uint32_t crc) { SetEntryField(zip, name, 16, 14, crc); }
void SetSize(std::string& zip, const std::string& name, uint32_t size) { SetEntryField(zip, name, 24, 22, size); }

}  // namespace

TEST(DrawingFile, NamesAndSizesAreJudgedFromTheCentralDirectoryBeforeAnythingIsUnpacked)
{
    auto parts = PartsOf(Serialized(Sample(), SecuritySettings()));
    auto withMacro = parts;
    withMacro["macro.bin"] = std::string(1 << 20, '\0');
    const uint32_t over = uint32_t(DrawingFile::kMaxBytes + 1);
    const uint32_t half = uint32_t(DrawingFile::kMaxBytes / 2 + 1);
    struct Case {
        const char* what;
        std::function<std::string()> make;
        DrawingFile::Status status;
        std::string why;
    } cases[] = {
        // Its data would fail its CRC; the name is judged first.
        {"unknown part, unpacked last", [&] {
             std::string z = Rebuilt(withMacro);
             SetCrc(z, "macro.bin", 0x12345678);
             return z;
         }, DrawingFile::Status::Damaged, "unknown part macro.bin"},
        {"one part declared over the maximum", [&] {
             std::string z = Rebuilt(parts);
             SetCrc(z, "content.txt", 0);  // not unpacked: its CRC is never looked at
             SetSize(z, "content.txt", over);
             return z;
         }, DrawingFile::Status::TooLarge, DrawingFile::TooLargeText()},
        {"parts together over the maximum", [&] {
             std::string z = Rebuilt(parts);
             SetSize(z, "content.txt", half);
             SetSize(z, "properties.json", half);
             return z;
         }, DrawingFile::Status::TooLarge, DrawingFile::TooLargeText()},
        // Nothing is allocated for more than its data could unpack to (deflate: 1032 to 1 at most).
        {"a few bytes declaring half the maximum", [&] {
             std::string z = Rebuilt(parts);
             SetSize(z, "properties.json", half);
             return z;
         }, DrawingFile::Status::Damaged, "properties.json declares more"},
        {"a part longer than declared", [&] {
             std::string z = Rebuilt(parts);
             SetSize(z, "content.txt", 4);
             return z;
         }, DrawingFile::Status::Damaged, "content.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawingFile file;
        std::string why;
        EXPECT_EQ(DrawingFile::Parse(c.make(), file, why), c.status) << why;
        EXPECT_TRUE(Contains(why, c.why)) << why;
        EXPECT_TRUE(file.Parts().empty());
    }

    // The largest legal content of short lines costs its own bytes, not an object per line.
    Drawing empty;
    ASSERT_TRUE(empty.SetContentText(std::string(64u << 20, '\n')));
    Drawing out;
    std::string why;
    ASSERT_EQ(OpenBytes(Serialized(empty, SecuritySettings()), "", out, why), DrawingFile::Status::Ok) << why;
    EXPECT_EQ(out.EntityCount(), size_t(64u << 20));
    EXPECT_EQ(out.Entity(12345), "");
}

TEST(DrawingFile, EntitiesAreReadBackInOrderFromTheTextTheyAreKeptIn)
{
    Drawing d;
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(d.AddEntity(i % 7 ? "LINE " + std::to_string(i) : std::string()));
    for (const char* bad : {"a\nb", "a\rb"}) EXPECT_FALSE(d.AddEntity(bad));
    EXPECT_FALSE(d.AddEntity(std::string("a\0b", 3)));
    Drawing copy;
    ASSERT_TRUE(copy.SetContentText(d.ContentText()));
    ASSERT_EQ(copy.EntityCount(), 200u);
    for (size_t i : {0, 1, 63, 64, 65, 127, 128, 199}) {
        EXPECT_EQ(copy.Entity(i), i % 7 ? "LINE " + std::to_string(i) : "") << i;
        EXPECT_EQ(copy.Entity(i), d.Entity(i)) << i;
    }
    EXPECT_EQ(copy.Entities(), d.Entities());
}

TEST(DrawingFile, ADrawingOverTheOldLimitSavesAndOpensAgain)
{
    TempDir dir;
    const fs::path path = dir.path / "large.vdw";
    std::string text;
    for (size_t i = 0; text.size() <= (65u << 20); ++i) text += "LINE " + std::to_string(i) + ",0 10,10 layer=walls\n";
    Drawing d = Sample();
    ASSERT_TRUE(d.SetContentText(text));
    std::string why;
    ASSERT_EQ(DrawingFile::Save(path.string(), d, Encrypting("AES-256-GCM", 256, true),
                                SecretBytes(kPassword, strlen(kPassword)), why, Fast()),
              DrawingFile::Status::Ok) << why;
    DrawingFile file;
    ASSERT_EQ(DrawingFile::Read(path.string(), file, why), DrawingFile::Status::Ok) << why;
    Drawing out;
    ASSERT_EQ(file.Unlock(SecretBytes(kPassword, strlen(kPassword)), out, why), DrawingFile::Status::Ok) << why;
    EXPECT_EQ(out.ContentText(), text);
    EXPECT_EQ(out.Properties(), d.Properties());
}

TEST(DrawingFile, SavingFollowsALinkLeavesNoTemporaryFileAndClearsStaleOnes)
{
    TempDir dir;
    std::string why;
    auto save = [&](const fs::path& p) {
        return DrawingFile::Save(p.string(), Sample(), SecuritySettings(), SecretBytes(), why, Fast());
    };
    auto opens = [&](const fs::path& p) {
        DrawingFile file;
        return DrawingFile::Read(p.string(), file, why) == DrawingFile::Status::Ok;
    };
    // A link is followed: the file it names is replaced, the link stays a link.
    fs::create_directory(dir.path / "real");
    std::ofstream(dir.path / "real" / "plan.vdw") << "old";
    fs::create_symlink(dir.path / "real" / "plan.vdw", dir.path / "plan.vdw");
    ASSERT_EQ(save(dir.path / "plan.vdw"), DrawingFile::Status::Ok) << why;
    EXPECT_TRUE(fs::is_symlink(dir.path / "plan.vdw"));
    EXPECT_TRUE(opens(dir.path / "real" / "plan.vdw"));
    // A link to nothing, or to a folder, is refused and nothing is made.
    fs::create_symlink(dir.path / "nowhere.vdw", dir.path / "dangling.vdw");
    EXPECT_EQ(save(dir.path / "dangling.vdw"), DrawingFile::Status::WriteFailed);
    EXPECT_TRUE(Contains(why, "symbolic link")) << why;
    EXPECT_FALSE(fs::exists(dir.path / "nowhere.vdw"));
    fs::create_directory_symlink(dir.path / "real", dir.path / "folder.vdw");
    EXPECT_EQ(save(dir.path / "folder.vdw"), DrawingFile::Status::WriteFailed);

    // The longest name the folder takes still saves: the temporary name is short.
    const fs::path longest = dir.path / (std::string(251, 'n') + ".vdw");
    ASSERT_EQ(save(longest), DrawingFile::Status::Ok) << why;
    EXPECT_TRUE(opens(longest));

    // Left by killed saves: old and unlocked ones go; a locked one (a save under way) and a new one stay.
    auto stale = [&](const char* name, int ageSeconds) {
        const fs::path p = dir.path / name;
        std::ofstream(p) << "partial";
        fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(ageSeconds));
        return p;
    };
    const fs::path old = stale(".vdwsave.AbCdEf", 3600);
    const fs::path busy = stale(".vdwsave.GhIjKl", 3600);
    const fs::path young = stale(".vdwsave.MnOpQr", 0);
    const fs::path other = stale(".vdwsave.notours", 3600);
    const int lock = open(busy.c_str(), O_RDONLY);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    ASSERT_EQ(save(dir.path / "next.vdw"), DrawingFile::Status::Ok) << why;
    close(lock);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
    size_t temporaries = 0;
    for (const auto& e : fs::directory_iterator(dir.path))
        temporaries += e.path().filename().string().rfind(".vdwsave.", 0) == 0;
    EXPECT_EQ(temporaries, 3u);  // none of its own
}
