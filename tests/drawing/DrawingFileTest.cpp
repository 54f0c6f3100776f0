#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <DrawingFile.h>
#include <ZipParts.h>

using namespace vndrawing;
namespace fs = std::filesystem;

namespace {

// Fast key derivation for the many format tests; the tool checks use the real count.
constexpr int kFewRounds = 1000;
const char kPassword[] = "Tr0ub4dor&3";

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "vndrawing-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

Drawing Sample()
{
    Drawing d;
    d.SetProperty("title", "Site plan");
    d.SetProperty("author", "Ada");
    d.SetProperty("comments", "draft \xE2\x80\x94 do not build");
    d.AddEntity("LINE 0,0 10,10");
    d.AddEntity("TEXT 1,1 \"N\xC3\xB6rth\"");
    return d;
}

SecuritySettings Encrypting(const std::string& provider, uint32_t keyLength, bool props)
{
    SecuritySettings s;
    s.present = true;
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
    EXPECT_TRUE(ZipParts::Build(ZipParts::Parts(parts.begin(), parts.end()), zip, why)) << why;
    return zip;
}

// Opening all the way: Parse, then Unlock; the drawing is touched only on success.
DrawingFile::Status OpenBytes(const std::string& bytes, const char* password, Drawing& out, std::string& why)
{
    DrawingFile file;
    DrawingFile::Status s = DrawingFile::Parse(bytes, file, why);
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
    for (const Case& c : cases)
        for (bool props : {false, true}) {
            SCOPED_TRACE(std::string(c.provider) + (props ? " with properties" : ""));
            std::string bytes = Serialized(Sample(), Encrypting(c.provider, c.keyLength, props));
            auto parts = PartsOf(bytes);
            ASSERT_TRUE(parts.count("content.p7m"));
            EXPECT_FALSE(parts.count("content.txt"));
            EXPECT_EQ(parts.count("properties.json"), props ? 0u : 1u);
            const std::string oid = {0x60, static_cast<char>(0x86), 0x48, 0x01, 0x65, 0x03, 0x04, 0x01,
                                     static_cast<char>(c.oidLast)};
            EXPECT_TRUE(Contains(parts["content.p7m"], oid));
            std::string all;
            for (const auto& [name, data] : parts) all += data;
            EXPECT_FALSE(Contains(all, "LINE 0,0"));
            EXPECT_EQ(Contains(all, "Site plan"), !props);
            EXPECT_EQ(PasswordCms::Iterations(parts["content.p7m"]), kFewRounds);

            Drawing back;
            std::string why;
            ASSERT_EQ(OpenBytes(bytes, kPassword, back, why), DrawingFile::Status::Ok) << why;
            ExpectSame(back, Sample());
            DrawingFile file;
            ASSERT_EQ(DrawingFile::Parse(bytes, file, why), DrawingFile::Status::Ok);
            EXPECT_TRUE(file.Settings().present);
            EXPECT_EQ(file.Settings().flags, Encrypting(c.provider, 0, props).flags);
            EXPECT_EQ(file.Settings().comment, std::optional<std::string>("reviewed"));
            EXPECT_FALSE(file.Settings().certSubject);
        }
}

TEST(DrawingFile, PlainDrawingAndDrawingWithoutRecordRoundTrip)
{
    SecuritySettings none;
    SecuritySettings props;  // properties flag alone encrypts nothing
    props.present = true;
    props.flags = SecuritySettings::kEncryptProps | SecuritySettings::kSignData;
    props.timeServer = "";
    for (const SecuritySettings& s : {none, props}) {
        std::string bytes = Serialized(Sample(), s, "");
        auto parts = PartsOf(bytes);
        EXPECT_EQ(parts["content.txt"], "LINE 0,0 10,10\nTEXT 1,1 \"N\xC3\xB6rth\"\n");
        Drawing back;
        std::string why;
        ASSERT_EQ(OpenBytes(bytes, "", back, why), DrawingFile::Status::Ok) << why;
        ExpectSame(back, Sample());
        DrawingFile file;
        DrawingFile::Parse(bytes, file, why);
        EXPECT_EQ(file.Settings().present, s.present);
        EXPECT_EQ(file.Settings().timeServer, s.timeServer);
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
    for (const Case& c : cases) {
        std::string why;
        fs::path path = dir.path / "refused.vdw";
        EXPECT_EQ(DrawingFile::Save(path.string(), Sample(), c.settings, SecretBytes(c.password, strlen(c.password)),
                                    why, Fast()),
                  DrawingFile::Status::Refused);
        EXPECT_TRUE(Contains(why, c.why)) << why;
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(DrawingFile, WrongPasswordOpensNothing)
{
    std::string bytes = Serialized(Sample(), Encrypting("AES-128-GCM", 128, true));
    Drawing untouched;
    untouched.AddEntity("mine");
    std::string why;
    for (const char* wrong : {"", "tr0ub4dor&3", "Tr0ub4dor&3 "})
        EXPECT_EQ(OpenBytes(bytes, wrong, untouched, why), DrawingFile::Status::WrongPassword) << wrong;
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
            changed[changed.size() / 2] ^= 0x01;
            auto altered = parts;
            altered[name] = changed;
            // As stored: the archive's CRC; rebuilt: the manifest.
            std::string stored = bytes;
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
                EXPECT_EQ(OpenBytes(f, kPassword, out, why), DrawingFile::Status::Damaged) << why;
                EXPECT_TRUE(out.Entities().empty());
            }
            // With the manifest made to match, only the encryption still notices.
            if (name == "content.p7m") {
                auto resigned = parts;
                resigned["content.p7m"][data.size() - 20] ^= 0x01;  // the ciphertext or its tag
                resigned.erase("manifest.txt");
                resigned["manifest.txt"] = DrawingFile::Manifest(resigned);
                Drawing out;
                std::string why;
                EXPECT_EQ(OpenBytes(Rebuilt(resigned), kPassword, out, why), DrawingFile::Status::Damaged);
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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::path big = dir.path / "big.vdw";
    {
        std::ofstream f(big, std::ios::binary);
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
    ASSERT_EQ(DrawingFile::Save(path.string(), Sample(), Encrypting("AES-192-GCM", 192, true),
                                SecretBytes(kPassword, strlen(kPassword)), why),
              DrawingFile::Status::Ok)
        << why;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(Contains(bytes, kPassword));
    EXPECT_FALSE(Contains(bytes, std::string("T\0r\x00""0", 5)));  // nor its UTF-16 form
    auto parts = PartsOf(bytes);
    EXPECT_EQ(PasswordCms::Iterations(parts["content.p7m"]), PasswordCms::kIterations);
    fs::path out = dir.path / "parts";
    fs::create_directory(out);
    for (const auto& [name, data] : parts) std::ofstream(out / name, std::ios::binary) << data;

    auto run = [&](const std::string& command) {
        int status = std::system(("cd '" + out.string() + "' && " + command + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("sha256sum -c manifest.txt"), 0);
    const std::string decrypt =
        std::string("openssl cms -decrypt -binary -inform DER -in content.p7m -out plain.json -pwri_password '") +
        kPassword + "'";
    ASSERT_EQ(run(decrypt), 0);
    std::ifstream plain(out / "plain.json");
    std::string text((std::istreambuf_iterator<char>(plain)), {});
    EXPECT_TRUE(Contains(text, "LINE 0,0 10,10")) << text;
    EXPECT_TRUE(Contains(text, "Site plan")) << text;

    std::string tampered = parts["content.p7m"];
    tampered[tampered.size() - 20] ^= 0x01;  // inside the ciphertext or its tag
    std::ofstream(out / "content.p7m", std::ios::binary) << tampered;
    EXPECT_NE(run(decrypt), 0);
    EXPECT_NE(run("sha256sum -c manifest.txt"), 0);
}
