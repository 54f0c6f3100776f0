// Revocation of a signer's ID: asked of a CA run by `openssl ca` and answered by `openssl ocsp`
// (or its CRL) on 127.0.0.1, at signing (refused, or carried in the signature) and at opening
// (judged at the time stamp's time, from what the signature carries first).
#include <IsolatedTest.h>
#include <LocalTsa.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include <vnwin32/owned.h>

#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <RevocationCheck.h>
#include <SignatureEvidence.h>
#include <SignatureCheck.h>
#include <ZipParts.h>

#include "RevocationCa.h"

using namespace vndrawing;
namespace fs = std::filesystem;
using State = RevocationVerdict::State;
using Cert = vnwin32::Owned<X509, X509_free>;

namespace {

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

    // A signed drawing's parts, time-stamped by `tsa` when given; the signing's revocation verdict
    // goes to `checked`. Empty parts when signing was refused (why says why).
    std::map<std::string, std::string> Signed(const std::string& id, const RevocationOptions& options,
                                              const LocalTsa* tsa, std::string& why,
                                              RevocationVerdict* checked = nullptr)
    {
        SignRequest request;
        request.database = m_ca->Database();
        request.subject = std::u16string(id.begin(), id.end());
        request.issuer = u"VnSecOpt Issuing CA";
        std::string text;
        RunShell("openssl x509 -noout -serial -in '" + (m_ca->Dir() / (id + ".pem")).string() + "'", &text);
        const std::string hex = text.substr(7, text.find_first_of("\r\n") - 7);  // after "serial="
        request.serialNumber = std::u16string(hex.begin(), hex.end());
        request.revocation = options;

        Drawing d;
        d.AddEntity("LINE 0,0 10,10");
        SecuritySettings s;
        s.present = true;
        s.flags = SecuritySettings::kSignData;
        SaveOptions o;
        o.sign = [&](const std::string& manifest, std::string& der, std::string& whyNot) {
            if (DrawingSigner::Sign(request, manifest, der, whyNot, checked) != DrawingSigner::Status::Ok) return false;
            return !tsa || DrawingSigner::AddTimeStamp(tsa->Name(), TsaSettings(), der, whyNot);
        };
        std::string bytes;
        std::map<std::string, std::string> parts;
        if (DrawingFile::Serialize(d, s, SecretBytes(), bytes, why, o) == DrawingFile::Status::Ok)
            ZipParts::Parse(bytes, parts, why, 1 << 24, 16);
        return parts;
    }

    vntsp::Settings TsaSettings() const
    {
        vntsp::Settings settings;
        settings.anchors = (m_ca->Dir() / "root.pem").string();
        return settings;
    }

    // vntsa signing with the CA's time-stamping certificate, its chain sent in every token.
    std::unique_ptr<LocalTsa> Tsa()
    {
        const fs::path dir = m_ca->Dir();
        return std::make_unique<LocalTsa>(TempDir(), "none", std::vector<std::string>{
            "--key", (dir / "tsa.key").string(), "--cert", (dir / "tsa-chain.pem").string()});
    }

    static RevocationOptions Options(vnnss::RevocationCheck mode)
    {
        RevocationOptions options;
        options.mode = mode;
        options.timeoutMs = 3000;
        return options;
    }

    std::unique_ptr<RevocationCa> m_ca;
    Cert m_issuer;
};

using Outcome = SignatureReport::Revocation;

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

TEST_F(RevocationTest, SignedWithTheEvidenceAndJudgedOfflineAtTheTimeStampsTime)
{
    // The ID "Later" is revoked an hour from now: it may sign now, and its drawing stays valid with
    // the note; the CRL-only ID's drawing carries the CRL.
    struct Case {
        const char* id;
        bool crlOnly;
        long revokedIn;
        Outcome outcome;
        const char* text;
    } const cases[] = {
        {"Good", false, 0, Outcome::Good, "valid"},
        {"Later", false, 3600, Outcome::RevokedAfter, "valid, ID revoked after the time stamp ("},
        {"Crl Only", true, 0, Outcome::Good, "valid"},
    };
    const std::unique_ptr<LocalTsa> tsa = Tsa();
    const RevocationOptions soft = Options(vnnss::RevocationCheck::kSoft);
    std::vector<std::map<std::string, std::string>> signedParts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Issued(c.id, c.crlOnly);
        if (c.revokedIn) {
            ASSERT_TRUE(m_ca->Revoke(c.id, RevocationCa::Date(c.revokedIn))) << m_ca->Output();
        }
        std::string why;
        RevocationVerdict checked;
        signedParts.push_back(Signed(c.id, soft, tsa.get(), why, &checked));
        ASSERT_FALSE(signedParts.back().empty()) << why;
        EXPECT_NE(checked.state, State::NotChecked) << checked.why;
    }

    // Offline from here: no responder, no CRL, nothing of the CA in the opener's database but its root.
    m_ca->StopResponder();
    ASSERT_EQ(RunShell("certutil -D -d " + m_ca->Database() + " -n 'Issuing CA'"), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.id);
        const SignatureReport report = SignatureCheck::Check(signedParts[i], m_ca->Database(), TsaSettings(), soft);
        EXPECT_TRUE(report.Valid()) << report.Text();
        EXPECT_TRUE(report.judgedAtTimeStamp) << report.timeStampProblem;
        EXPECT_EQ(report.revocation, c.outcome) << report.Text();
        EXPECT_EQ(report.RevocationText().rfind(c.text, 0), 0u) << report.RevocationText();
        EXPECT_NE(report.revocationSource.find("embedded at signing"), std::string::npos) << report.revocationSource;
        if (c.revokedIn) {
            EXPECT_NEAR(double(report.revokedAt), double(time(nullptr) + c.revokedIn), 30.0);
            EXPECT_NE(report.Summary().find("; ID revoked after the time stamp"), std::string::npos) << report.Summary();
        }
    }

    // Tools we did not write: the chain (issuing CA) and the CRL come from the signature itself.
    const fs::path parts = TempDir() / "crl-only";
    fs::create_directories(parts);
    for (const auto& [name, data] : signedParts[2]) std::ofstream(parts / name, std::ios::binary) << data;
    std::string out;
    EXPECT_EQ(RunShell("cd '" + parts.string() + "' && openssl cms -verify -crl_check -binary -inform DER -in signature.p7s "
                    "-content manifest.txt -CAfile '" + (m_ca->Dir() / "root.pem").string() + "' -out /dev/null", &out), 0)
        << out;
}

TEST_F(RevocationTest, ARevokedIdDoesNotSignAndTheSettingDecidesWithoutAnAnswer)
{
    using Mode = vnnss::RevocationCheck;
    struct Case {
        const char* id;
        bool revoked, down;
        Mode mode;
        bool signs;
        const char* why;  // of the refusal, or of the verdict when it signs unchecked
    } const cases[] = {
        {"Revoked", true, false, Mode::kSoft, false, "cannot sign: it was revoked on "},
        {"Revoked Unchecked", true, false, Mode::kOff, true, ""},
        {"Down Soft", false, true, Mode::kSoft, true, "OCSP http://127.0.0.1:"},
        {"Down Hard", false, true, Mode::kHard, false, "cannot sign: its revocation could not be checked (OCSP http"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Issued(c.id);
        if (c.revoked) {
            ASSERT_TRUE(m_ca->Revoke(c.id)) << m_ca->Output();
        }
        if (c.down) m_ca->StopResponder();
        std::string why;
        RevocationVerdict checked;
        const std::map<std::string, std::string> parts = Signed(c.id, Options(c.mode), nullptr, why, &checked);
        EXPECT_EQ(!parts.empty(), c.signs) << why;
        EXPECT_NE((c.signs ? checked.why : why).find(c.why), std::string::npos) << why << " / " << checked.why;
        if (c.signs) {
            EXPECT_EQ(checked.state, State::NotChecked);
            // Nothing obtained, nothing carried: the signature has the ID and its issuing CA only.
            const std::string& p7s = parts.at(DrawingFile::kSignature);
            EXPECT_EQ(p7s.find("\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x02\x18"), std::string::npos);
        }
        ASSERT_TRUE(m_ca->StartResponder());
    }
}

TEST_F(RevocationTest, WithoutEvidenceOpeningAsksNowAndJudgesAtTheTimeStamp)
{
    // Signed with checks off (as another tool might), so the signature carries no answer; the ID
    // revoked after the time stamp, or with a revocation date before it.
    using Mode = vnnss::RevocationCheck;
    const std::unique_ptr<LocalTsa> tsa = Tsa();
    std::string why;
    Issued("After");
    Issued("Before");
    Issued("Unseen");  // never asked about while its responder was there
    const auto after = Signed("After", Options(Mode::kOff), tsa.get(), why);
    const auto before = Signed("Before", Options(Mode::kOff), tsa.get(), why);
    const auto unseen = Signed("Unseen", Options(Mode::kOff), tsa.get(), why);
    ASSERT_FALSE(after.empty() || before.empty() || unseen.empty()) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // revoked a second after
    ASSERT_TRUE(m_ca->Revoke("After")) << m_ca->Output();
    ASSERT_TRUE(m_ca->Revoke("Before", RevocationCa::Date(-3600))) << m_ca->Output();

    struct Case {
        const std::map<std::string, std::string>* parts;
        Mode mode;
        bool down;
        Outcome outcome;
        bool valid;
        const char* text;
    } const cases[] = {
        {&after, Mode::kSoft, false, Outcome::RevokedAfter, true, "valid, ID revoked after the time stamp ("},
        {&before, Mode::kSoft, false, Outcome::RevokedBefore, false, "not valid, ID revoked before signing ("},
        {&before, Mode::kOff, false, Outcome::NotChecked, true, "revocation not checked (revocation checks are off"},
        {&unseen, Mode::kSoft, true, Outcome::NotChecked, true, "revocation not checked (OCSP http://127.0.0.1:"},
        {&unseen, Mode::kHard, true, Outcome::NotChecked, false, "revocation not checked (OCSP http://127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.down) m_ca->StopResponder();
        const SignatureReport report = SignatureCheck::Check(*c.parts, m_ca->Database(), TsaSettings(), Options(c.mode));
        EXPECT_TRUE(report.judgedAtTimeStamp) << report.timeStampProblem;
        EXPECT_EQ(report.revocation, c.outcome) << report.Text();
        EXPECT_EQ(report.Valid(), c.valid) << report.Text();
        EXPECT_EQ(report.RevocationText().rfind(c.text, 0), 0u) << report.RevocationText();
        if (!c.valid) {
            EXPECT_EQ(report.Summary().rfind("not valid", 0), 0u) << report.Summary();
        }
        ASSERT_TRUE(m_ca->StartResponder());
    }
    // What opening learnt is kept for the next one: judged again with the responder gone.
    m_ca->StopResponder();
    const SignatureReport kept = SignatureCheck::Check(after, m_ca->Database(), TsaSettings(), Options(Mode::kHard));
    EXPECT_EQ(kept.revocation, Outcome::RevokedAfter) << kept.Text();
    EXPECT_EQ(kept.revocationSource, "the OCSP answer kept from an earlier check");
}

TEST_F(RevocationTest, ATokenStaysVerifiedAfterItsTsaCertificateExpired)
{
    const fs::path dir = TempDir() / "short";
    fs::create_directories(dir);
    LocalTsa tsa(dir, "none", {"--lifetime", "2"});
    vntsp::Settings settings;
    settings.anchors = tsa.Ca();
    Issued("Short");
    std::string why;
    const RevocationOptions off = Options(vnnss::RevocationCheck::kOff);
    // Time-stamped with the short-lived certificate, then judged once it has expired.
    std::map<std::string, std::string> parts = Signed("Short", off, nullptr, why);
    ASSERT_FALSE(parts.empty()) << why;
    ASSERT_TRUE(DrawingSigner::AddTimeStamp(tsa.Name(), settings, parts[DrawingFile::kSignature], why)) << why;
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    const SignatureReport report = SignatureCheck::Check(parts, m_ca->Database(), settings, off);
    EXPECT_TRUE(report.timeStampVerified) << report.timeStampProblem;
    EXPECT_TRUE(report.judgedAtTimeStamp);
    EXPECT_TRUE(report.Valid()) << report.Text();
    // A fresh token from it now is refused: the expiry does count for what it signs today.
    EXPECT_FALSE(DrawingSigner::AddTimeStamp(tsa.Name(), settings, parts[DrawingFile::kSignature], why));
    EXPECT_NE(why.find("expired"), std::string::npos) << why;
}

TEST_F(RevocationTest, ALookAlikeIssuerCarriedInTheSignatureCannotVouchForTheId)
{
    // Another CA of the same names and key identifier (other keys) vouches "good" for its own ID of
    // the same serial number: carried beside our ID, its certificate and answer must not count for ours.
    Cert victim = Issued("Victim");
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(m_issuer.get());
    ASSERT_TRUE(skid);
    std::string hex;
    for (int i = 0; i < ASN1_STRING_length(skid); ++i) {
        char byte[3];
        snprintf(byte, sizeof byte, "%02X", ASN1_STRING_get0_data(skid)[i]);
        hex += byte;
    }
    RevocationCa other(TempDir() / "other", hex);
    ASSERT_TRUE(other.Issue("Decoy")) << other.Output();
    Cert decoy(other.Load("Decoy.pem"));
    ASSERT_EQ(ASN1_INTEGER_cmp(X509_get0_serialNumber(victim.get()), X509_get0_serialNumber(decoy.get())), 0);
    SignatureEvidence forged;
    forged.chain.emplace_back(other.Load("ca.pem"));
    ASSERT_EQ(RevocationCheck::Online(decoy.get(), forged.chain[0].get(), Options(vnnss::RevocationCheck::kSoft),
                                      &forged.answers).state,
              State::Good);
    ASSERT_TRUE(m_ca->Revoke("Victim")) << m_ca->Output();
    m_ca->StopResponder();

    const RevocationVerdict v =
        forged.Judge(victim.get(), nullptr, time(nullptr), Options(vnnss::RevocationCheck::kSoft));
    EXPECT_EQ(v.state, State::NotChecked) << v.source;
    // Our own issuer beside it is the one taken, and the look-alike's answer is not its.
    forged.chain.push_back(std::move(m_issuer));
    const RevocationVerdict mine =
        forged.Judge(victim.get(), nullptr, time(nullptr), Options(vnnss::RevocationCheck::kSoft));
    EXPECT_EQ(mine.state, State::NotChecked) << mine.source;
    EXPECT_NE(mine.why.find("not signed by the issuer"), std::string::npos) << mine.why;
}

TEST_F(RevocationTest, ATokenGetsItsTsasChainWhenTheTsaSendsItsCertificateAlone)
{
    // vntsa signs with the CA's time-stamping certificate and sends no chain; the signer's anchors
    // know the issuing CA, the opener's only the root.
    const fs::path dir = m_ca->Dir();
    LocalTsa tsa(TempDir(), "none", {"--key", (dir / "tsa.key").string(), "--cert", (dir / "tsa.pem").string()});
    ASSERT_EQ(RunShell("cat '" + (dir / "root.pem").string() + "' '" + (dir / "ca.pem").string() + "' > '" +
                    (dir / "anchors.pem").string() + "'"),
              0);
    vntsp::Settings signing;
    signing.anchors = (dir / "anchors.pem").string();
    Issued("Chained");
    std::string why;
    const RevocationOptions off = Options(vnnss::RevocationCheck::kOff);
    std::map<std::string, std::string> parts = Signed("Chained", off, nullptr, why);
    ASSERT_FALSE(parts.empty()) << why;
    ASSERT_TRUE(DrawingSigner::AddTimeStamp(tsa.Name(), signing, parts[DrawingFile::kSignature], why)) << why;

    const SignatureReport report = SignatureCheck::Check(parts, m_ca->Database(), TsaSettings(), off);
    EXPECT_TRUE(report.timeStampVerified) << report.timeStampProblem;
}

TEST_F(RevocationTest, ABrokenRevocationValuesAttributeGivesNoAnswer)
{
    Cert cert = Issued("Broken");
    std::string why;
    const std::map<std::string, std::string> parts =
        Signed("Broken", Options(vnnss::RevocationCheck::kSoft), nullptr, why);
    ASSERT_FALSE(parts.empty()) << why;
    const std::string& p7s = parts.at(DrawingFile::kSignature);
    ASN1_OBJECT* oid = OBJ_txt2obj("1.2.840.113549.1.9.16.2.24", 1);
    // Each replaces the attribute's value: empty, an empty list, a cut item, an item of another
    // type, a field number that does not exist, a field without its tag, lengths beyond the end.
    const std::string values[] = {
        std::string("\x30\x00", 2),
        std::string("\x30\x04\xa1\x02\x30\x00", 6),
        std::string("\x30\x05\xa1\x03\x30\x01\x30", 7),
        std::string("\x30\x06\xa1\x04\x30\x02\x04\x00", 8),
        std::string("\x30\x04\xa5\x02\x30\x00", 6),
        std::string("\x30\x03\x02\x01\x00", 5),
        std::string("\x30\x06\xa1\x04\x30\x7f\x30\x00", 8),
        std::string("\x30\x06\xa1\x7f\x30\x02\x30\x00", 8),
    };
    for (const std::string& value : values) {
        const auto* p = reinterpret_cast<const unsigned char*>(p7s.data());
        vnwin32::Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, long(p7s.size())));
        ASSERT_TRUE(cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        const int at = CMS_unsigned_get_attr_by_OBJ(si, oid, -1);
        ASSERT_GE(at, 0);
        X509_ATTRIBUTE_free(CMS_unsigned_delete_attr(si, at));
        ASSERT_EQ(CMS_unsigned_add1_attr_by_OBJ(si, oid, V_ASN1_SEQUENCE, value.data(), int(value.size())), 1);
        const SignatureEvidence evidence = SignatureEvidence::Read(cms.get(), si, cert.get());
        const RevocationVerdict v =
            RevocationCheck::FromEvidence(cert.get(), m_issuer.get(), time(nullptr), evidence.answers, "here");
        EXPECT_EQ(v.state, State::NotChecked) << v.source;
    }
    ASN1_OBJECT_free(oid);
}
