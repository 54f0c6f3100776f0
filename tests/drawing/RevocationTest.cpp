// Revocation of a signer's ID: asked of a CA run by `openssl ca` and answered by `openssl ocsp`
// (or its CRL) on 127.0.0.1, at signing (refused, or carried in the signature) and at opening
// (judged at the time stamp's time, from what the signature carries first).
#include <IsolatedTest.h>
#include <LocalTsa.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include <vnwin32/owned.h>

#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <RevocationCheck.h>
#include <SignatureCheck.h>
#include <ZipParts.h>

#include "RevocationCa.h"

using namespace vndrawing;
namespace fs = std::filesystem;
using State = RevocationVerdict::State;
using Cert = vnwin32::Owned<X509, X509_free>;

namespace {

[[maybe_unused]] int Shell(const std::string& command, std::string* output = nullptr)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = pipe ? pclose(pipe) : -1;
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RevocationTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        fs::create_directories(RegistryDir());
        setenv("no_proxy", "*", 1);
        setenv("XDG_CACHE_HOME", (TempDir() / "cache").c_str(), 1);
        m_ca = std::make_unique<RevocationCa>(TempDir());
        m_issuer.reset(m_ca->Load("ca.pem"));
        ASSERT_TRUE(m_issuer) << m_ca->Output();
    }
    void TearDown() override
    {
        m_ca.reset();
        IsolatedTest::TearDown();
    }

    Cert Issued(const std::string& name, bool crlOnly = false)
    {
        EXPECT_TRUE(m_ca->Issue(name, crlOnly)) << m_ca->Output();
        return Cert(m_ca->Load(name + ".pem"));
    }

    std::unique_ptr<RevocationCa> m_ca;
    Cert m_issuer;
};

}  // namespace

TEST_F(RevocationTest, OnlineAnswersFromTheResponderOrTheCrlAndWhatIsRefused)
{
    // Each case: an ID, what happens to it and to the responder, and what the check must find.
    struct Case {
        const char* name;
        bool crlOnly;
        long revokedIn;  // seconds from now; 0: not revoked
        const char* mode;  // the responder's signer
        bool crlGone, crlStale, down;
        State state;
        const char* sourceOrWhy;
        size_t ocspAnswers, crlAnswers;
    };
    const Case cases[] = {
        {"Good Ocsp", false, 0, "responder", false, false, false, State::Good, "OCSP http://127.0.0.1:", 1, 0},
        {"Ca Signed", false, 0, "ca", false, false, false, State::Good, "OCSP http://127.0.0.1:", 1, 0},
        {"Revoked Before", false, -60, "responder", false, false, false, State::Revoked, "OCSP", 1, 0},
        {"Revoked Later", false, 3600, "responder", false, false, false, State::Revoked, "OCSP", 1, 0},
        {"Crl Only", true, 0, "responder", false, false, false, State::Good, "the CRL http://127.0.0.1:", 0, 1},
        {"Crl Revoked", true, -60, "responder", false, false, false, State::Revoked, "the CRL", 0, 1},
        // A wrong key's answer is refused; the CRL still answers, unless it is gone too.
        {"Wrong Key", false, 0, "stranger", false, false, false, State::Good, "the CRL", 0, 1},
        {"Wrong Key Alone", false, 0, "stranger", true, false, false, State::NotChecked,
         "not signed by the issuer or a responder it authorised", 0, 0},
        {"Stale", false, 0, "stale", false, true, false, State::NotChecked, "stale", 0, 0},
        {"Responder Down", false, 0, "responder", false, false, true, State::NotChecked, "127.0.0.1", 0, 0},
    };
    RevocationOptions options;
    options.timeoutMs = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cert cert = Issued(c.name, c.crlOnly);
        ASSERT_TRUE(cert);
        if (c.revokedIn) {
            ASSERT_TRUE(m_ca->Revoke(c.name, RevocationCa::Date(c.revokedIn))) << m_ca->Output();
        }
        if (c.crlStale) {
            ASSERT_TRUE(m_ca->Crl(RevocationCa::Date(-3 * 3600), RevocationCa::Date(-3600))) << m_ca->Output();
        }
        if (c.crlGone) fs::rename(m_ca->Dir() / "ca.crl", m_ca->Dir() / "ca.crl.away");
        m_ca->Mode(c.mode);
        if (c.down) m_ca->StopResponder();

        RevocationEvidence obtained;
        const long long before = time(nullptr);
        const RevocationVerdict v = RevocationCheck::Online(cert.get(), m_issuer.get(), options, &obtained);
        EXPECT_EQ(v.state, c.state) << v.source << " / " << v.why;
        EXPECT_NE((v.state == State::NotChecked ? v.why : v.source).find(c.sourceOrWhy), std::string::npos)
            << v.source << " / " << v.why;
        EXPECT_EQ(obtained.ocsp.size(), c.ocspAnswers);
        EXPECT_EQ(obtained.crls.size(), c.crlAnswers);
        if (c.revokedIn) {
            EXPECT_NEAR(double(v.revokedAt), double(before + c.revokedIn), 5.0);
        }
        if (c.down) {
            EXPECT_LT(time(nullptr) - before, 3);  // refused at once, not waited out
        }

        // What was obtained judges the same offline, at the same time.
        if (c.state != State::NotChecked) {
            m_ca->StopResponder();
            const RevocationVerdict again =
                RevocationCheck::FromEvidence(cert.get(), m_issuer.get(), before, obtained, "embedded at signing");
            EXPECT_EQ(again.state, c.state) << again.why;
            EXPECT_EQ(again.revokedAt, v.revokedAt);
            EXPECT_NE(again.source.find("embedded at signing"), std::string::npos) << again.source;
        }
        // Back to a sound responder and CRL for the next case.
        if (c.crlGone) fs::rename(m_ca->Dir() / "ca.crl.away", m_ca->Dir() / "ca.crl");
        if (c.crlStale) {
            ASSERT_TRUE(m_ca->Crl());
        }
        ASSERT_TRUE(m_ca->StartResponder());
    }
}

TEST_F(RevocationTest, EvidenceOfAnotherIssuerOrTimeDoesNotCount)
{
    Cert cert = Issued("Evidence");
    RevocationOptions options;
    RevocationEvidence obtained;
    ASSERT_EQ(RevocationCheck::Online(cert.get(), m_issuer.get(), options, &obtained).state, State::Good);
    ASSERT_TRUE(m_ca->Crl());
    std::ifstream crl(m_ca->Dir() / "ca.crl", std::ios::binary);
    obtained.crls.emplace_back(std::istreambuf_iterator<char>(crl), std::istreambuf_iterator<char>());

    // Signed by the issuer, but asked about another certificate (the root's own) or about a time
    // before the answers were made.
    Cert root(m_ca->Load("root.pem"));
    const long long now = time(nullptr);
    struct Case {
        X509* cert;
        X509* issuer;
        long long when;
    } const cases[] = {
        {cert.get(), root.get(), now},
        {root.get(), m_issuer.get(), now},
        {cert.get(), m_issuer.get(), now - 3600},
        {cert.get(), m_issuer.get(), now + 30 * 24 * 3600},
    };
    for (const Case& c : cases) {
        const RevocationVerdict v = RevocationCheck::FromEvidence(c.cert, c.issuer, c.when, obtained, "given");
        EXPECT_EQ(v.state, State::NotChecked) << v.source;
        EXPECT_FALSE(v.why.empty());
    }
    // Damaged bytes are no answer either.
    RevocationEvidence junk{{"\x30\x03\x0a\x01\x00", std::string(40, 'x')}, {"not a crl"}};
    EXPECT_EQ(RevocationCheck::FromEvidence(cert.get(), m_issuer.get(), now, junk, "given").state, State::NotChecked);
}
