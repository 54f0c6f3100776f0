// The time-stamp client against vntsa on 127.0.0.1: good replies, each faulty one, servers that
// never answer, and the settings read from the registry.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <IsolatedTest.h>
#include <LocalTsa.h>
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <vnwin32/windows.h>

#include "TimeStampCheck.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is flushed and closed before the function returns and a
// server or loader can read it at once.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Takes the file byte for byte; one that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TimeStampTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        m_dir = TempDir();
        // The base class only names this folder and leaves its making to the first registry write;
        // here it exists even for a test that writes no value.
        fs::create_directories(RegistryDir());
        setenv("no_proxy", "*", 1);  // a proxy from the caller's environment must not see loopback requests
    }
    // The order of the arguments is turned round from that of Settings, since nearly all tests
    // vary the anchors and few the timeout.
    vntsp::Settings Using(const std::string& anchors, long timeoutMs = 3000) const { return {timeoutMs, anchors}; }

    fs::path m_dir;
};

TEST_F(TimeStampTest, GoodServerIsUsableByNameAndUrl)
{
    LocalTsa tsa(m_dir, "none");
    ASSERT_GT(tsa.Port(), 0);
    // A bare host and port, a URL, and a URL with its scheme in capitals and a path must all reach
    // the same server.
    for (const std::string& name : {tsa.Name(), "http://" + tsa.Name() + "/", "HTTP://" + tsa.Name() + "/tsr"}) {
        const vntsp::Verdict verdict = vntsp::CheckServer(name, Using(tsa.Ca()));
        EXPECT_TRUE(verdict.usable) << name << ": " << verdict.reason;
        EXPECT_EQ(verdict.reason, "");
    }
}

TEST_F(TimeStampTest, TokenIsOverTheGivenDigest)
{
    LocalTsa tsa(m_dir, "none");
    // 32 bytes is the length of a SHA-256 digest; the repeated value makes the imprint easy to
    // compare below.
    const std::vector<unsigned char> digest(32, 0xA5);
    const vntsp::Token token = vntsp::RequestToken(tsa.Name(), digest, Using(tsa.Ca()));
    ASSERT_TRUE(token.verdict.usable) << token.verdict.reason;
    const unsigned char* p = token.der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(token.der.size()));
    ASSERT_NE(p7, nullptr);
    // d2i_PKCS7 moves p past what it has parsed, so p at the end of the buffer proves that no
    // stray bytes follow the token.
    EXPECT_EQ(p, token.der.data() + token.der.size());
    // This returns an object of its own, to be freed apart from p7. The imprint read from it below
    // is only a pointer into info, so it is compared before info is freed.
    TS_TST_INFO* info = PKCS7_to_TS_TST_INFO(p7);
    ASSERT_NE(info, nullptr);
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_TST_INFO_get_msg_imprint(info));
    EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(imprint),
                                         ASN1_STRING_get0_data(imprint) + ASN1_STRING_length(imprint)),
              digest);
    TS_TST_INFO_free(info);
    PKCS7_free(p7);

    // The server and its anchor are good, so the refusal can only come from the digest: 20 bytes
    // instead of 32.
    EXPECT_FALSE(vntsp::RequestToken(tsa.Name(), std::vector<unsigned char>(20), Using(tsa.Ca())).verdict.usable);
}

// Each fault is refused, for its own reason.
TEST_F(TimeStampTest, FaultyRepliesAreRefusedWithTheirReason)
{
    // Each reason is a fragment looked for within the whole message, so the wording around it may
    // change without breaking the test.
    const struct {
        const char* fault;
        const char* reason;
    } cases[] = {
        {"reject", "did not grant the time stamp (rejection: vntsa: request rejected)"},
        {"wrong-nonce", "nonce is not the request's"},
        {"wrong-imprint", "message imprint is not the request's"},
        {"no-eku", "lacks the critical extended key usage time stamping"},
        {"untrusted", "does not chain to a trusted anchor"},
        {"garbage", "not a time-stamp response"},
        {"http-error", "HTTP status 500"},
        {"oversize", "larger than 1 MiB"},
    };
    // Each fault gets a server of its own, stopped at the end of its round. The anchor handed to
    // the check is the CA which that server wrote, so a refusal is not due to a forgotten anchor.
    for (const auto& c : cases) {
        LocalTsa tsa(m_dir, c.fault);
        ASSERT_GT(tsa.Port(), 0) << c.fault;
        const vntsp::Verdict verdict = vntsp::CheckServer(tsa.Name(), Using(tsa.Ca()));
        EXPECT_FALSE(verdict.usable) << c.fault;
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << c.fault << ": " << verdict.reason;
        // The message must also say which server was refused, as host and port.
        EXPECT_NE(verdict.reason.find(tsa.Name()), std::string::npos) << c.fault << ": " << verdict.reason;
    }
}

// The token verifies only against an anchor that was really loaded: a file, or any *.pem/*.crt of
// a folder; nothing that is not a regular file is read.
TEST_F(TimeStampTest, AnchorsComeFromFilesAndFolders)
{
    LocalTsa tsa(m_dir, "none");
    const std::string ca = ReadText(tsa.Ca());
    // The text file must be passed over without spoiling the folder, and tsa.CRT shows that the
    // suffix is matched whatever its case.
    fs::create_directories(m_dir / "folder");
    WriteText(m_dir / "folder" / "notes.txt", "not a certificate\n");
    WriteText(m_dir / "folder" / "tsa.CRT", ca);
    // The certificate is the good one, so only the suffix .der can be the cause of the refusal.
    fs::create_directories(m_dir / "wrongsuffix");
    WriteText(m_dir / "wrongsuffix" / "tsa.der", ca);
    // The comment line ahead of the PEM block must not stop the certificate from being found.
    WriteText(m_dir / "bundle.pem", "# comment\n" + ca);
    WriteText(m_dir / "empty.pem", "");
    // A FIFO without a writer would block a plain open, and /dev/zero in the table below never
    // reaches an end, so a loader that tried to read either would hang here.
    ASSERT_EQ(mkfifo((m_dir / "fifo.pem").c_str(), 0600), 0);

    const struct {
        std::string anchors;
        bool usable;
    } cases[] = {
        {(m_dir / "bundle.pem").string(), true},
        {(m_dir / "folder").string(), true},
        {(m_dir / "wrongsuffix").string(), false},
        {(m_dir / "empty.pem").string(), false},
        {(m_dir / "missing.pem").string(), false},
        {(m_dir / "fifo.pem").string(), false},
        {"/dev/zero", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const vntsp::Verdict verdict = vntsp::CheckServer(tsa.Name(), Using(c.anchors));
        EXPECT_EQ(verdict.usable, c.usable) << "anchors " << c.anchors << ": " << verdict.reason;
        // A path that yields no anchor is not an error of its own: the server still answers, and
        // the check then fails at the chain.
        if (!c.usable) {
            EXPECT_NE(verdict.reason.find("does not chain to a trusted anchor"), std::string::npos) << verdict.reason;
        }
    }
}

// A server that accepts and never answers, or answers a byte a second, ends at the timeout; a
// closed port fails at once.
TEST_F(TimeStampTest, UnansweredRequestsEndAtTheTimeout)
{
    // The trickled bytes come a second apart, less than the 1200 ms allowed, so a limit that began
    // afresh with each byte would not run out. Only a limit on the whole reply ends both cases.
    for (const char* fault : {"silent", "trickle"}) {
        LocalTsa tsa(m_dir, fault);
        ASSERT_GT(tsa.Port(), 0);
        const vntsp::Verdict verdict = vntsp::CheckServer(tsa.Name(), Using(tsa.Ca(), 1200));
        EXPECT_FALSE(verdict.usable) << fault;
        EXPECT_NE(verdict.reason.find("no complete reply within 1200 ms"), std::string::npos) << verdict.reason;
    }

    // A port that nobody listens on: bound, then closed again.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind picks a free one, and getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    // sin_port is in network byte order and must be turned round before it is printed.
    const std::string name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // No anchors are needed, as the connection fails before there is a token to verify.
    const vntsp::Verdict verdict = vntsp::CheckServer(name, Using(""));
    EXPECT_FALSE(verdict.usable);
    EXPECT_NE(verdict.reason.find(name), std::string::npos) << verdict.reason;
}

TEST_F(TimeStampTest, ServerNamesBecomeUrls)
{
    const struct {
        const char* name;
        const char* url;
    } cases[] = {
        {"tsa.example.test", "http://tsa.example.test/"},
        {"tsa.example.test:8080", "http://tsa.example.test:8080/"},
        {"127.0.0.1:1", "http://127.0.0.1:1/"},
        {"[::1]:318", "http://[::1]:318/"},
        {"https://tsa.example.test/rfc3161", "https://tsa.example.test/rfc3161"},
        {"Http://tsa.example.test", "Http://tsa.example.test"},
        {"ftp://tsa.example.test/", ""},
        {"file:///etc/passwd", ""},
        {"http://", ""},
        {"tsa.example.test:", ""},
        {"tsa.example.test:http", ""},
        {"tsa.example.test/path", ""},
        {"two words", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vntsp::ServerUrl(c.name), c.url) << c.name;

    // A name that gives no URL must still lead to a verdict with a reason in it, not to an empty
    // one.
    for (const char* name : {"", "two words", "ftp://127.0.0.1/"}) {
        const vntsp::Verdict verdict = vntsp::CheckServer(name, {});
        EXPECT_FALSE(verdict.usable) << name;
        EXPECT_FALSE(verdict.reason.empty()) << name;
    }
}

// Writes one raw value, with size in bytes, under the key the settings are read from. A failed
// ASSERT leaves only this helper, not the test that called it.
void SetValue(HKEY root, DWORD type, const std::u16string& name, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, u"Software\\VnHost\\Components", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetText(HKEY root, DWORD type, const std::u16string& name, const std::u16string& text)
{
    // A registry string is stored with its terminator and measured in bytes: "100" takes (3 + 1) *
    // 2 = 8.
    SetValue(root, type, name, text.c_str(), DWORD((text.size() + 1) * sizeof(char16_t)));
}

void SetDword(HKEY root, const std::u16string& name, DWORD value)
{
    SetValue(root, REG_DWORD, name, &value, sizeof value);
}

TEST_F(TimeStampTest, SettingsComeFromTheUserThenTheMachine)
{
    // Neither root holds a value yet, so these are the built-in defaults, and the default anchor
    // file must really exist.
    vntsp::Settings settings = vntsp::LoadSettings();
    EXPECT_EQ(settings.timeoutMs, 5000);
    EXPECT_EQ(fs::path(settings.anchors).filename(), "VnTimeStampAnchors.pem");
    EXPECT_TRUE(fs::is_regular_file(settings.anchors)) << settings.anchors;

    // With nothing set for the user, the machine's values replace the defaults; the path comes
    // back with forward slashes.
    SetDword(HKEY_LOCAL_MACHINE, u"TimeServerTimeout", 2000);
    SetText(HKEY_LOCAL_MACHINE, REG_SZ, u"TimeStampAnchors", u"C:\\anchors\\machine.pem");
    settings = vntsp::LoadSettings();
    EXPECT_EQ(settings.timeoutMs, 2000);
    EXPECT_EQ(settings.anchors, "C:/anchors/machine.pem");

    // The user's values win one by one; a value of the wrong type counts as absent; 0 never means
    // "wait for ever".
    setenv("VNTSP_ANCHOR_DIR", m_dir.c_str(), 1);
    // The type REG_EXPAND_SZ has the variable replaced by the test's folder.
    SetText(HKEY_CURRENT_USER, REG_EXPAND_SZ, u"TimeStampAnchors", u"%VNTSP_ANCHOR_DIR%\\user");
    // Text where a REG_DWORD belongs is passed over, so the machine's 2000 still holds and not
    // 100.
    SetText(HKEY_CURRENT_USER, REG_SZ, u"TimeServerTimeout", u"100");
    settings = vntsp::LoadSettings();
    EXPECT_EQ(settings.timeoutMs, 2000);
    EXPECT_EQ(settings.anchors, m_dir.string() + "/user");
    // Zero counts as present, unlike the wrong type above: the result is the default 5000, not the
    // machine's 2000.
    SetDword(HKEY_CURRENT_USER, u"TimeServerTimeout", 0);
    EXPECT_EQ(vntsp::LoadSettings().timeoutMs, 5000);
    SetDword(HKEY_CURRENT_USER, u"TimeServerTimeout", 750);
    EXPECT_EQ(vntsp::LoadSettings().timeoutMs, 750);
    // Ten minutes are cut to the upper limit of 60000 ms, while the 750 before was taken as it
    // stood.
    SetDword(HKEY_CURRENT_USER, u"TimeServerTimeout", 600000);
    EXPECT_EQ(vntsp::LoadSettings().timeoutMs, 60000) << "a dialog waits a minute at most";
    // The environment belongs to the whole process, so the variable would otherwise remain for
    // later tests.
    unsetenv("VNTSP_ANCHOR_DIR");
}

}  // namespace
