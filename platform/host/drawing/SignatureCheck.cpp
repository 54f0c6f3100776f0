/*
 * Judges a signed drawing in stages and gathers the findings in one SignatureReport, whose text
 * methods then word them for the host. Check takes the signature over the manifest first, then the
 * parts against the manifest, then the time stamp, and last the signer's certificate. The time of
 * a verified token becomes the moment at which the signer and its revocation are judged; without
 * one it is the present. OpenSSL reads the CMS structure and NSS judges the certificate, which
 * passes between them as DER. An early return leaves the later fields at their defaults, and as
 * reason starts at -1, Valid() is then false.
 */
#include "SignatureCheck.h"

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include <cert.h>
#include <prtime.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <DigitalIdReason.h>
#include <NssDatabase.h>
#include <vnwin32/owned.h>
#include <vnwin32/utf.h>

#include "DerReader.h"
#include "DrawingFile.h"
#include "SecuritySettings.h"
#include "SignatureEvidence.h"

namespace vndrawing {

namespace {

using vnwin32::Owned;

void DestroyCert(CERTCertificate* c)
{
    CERT_DestroyCertificate(c);
}

// Gives the value of a signed attribute, or null when the attribute is absent or does not hold
// exactly one value. The result belongs to si and must not be freed; callers still have to test
// its type before using the union.
const ASN1_TYPE* SignedValue(CMS_SignerInfo* si, const ASN1_OBJECT* oid)
{
    const int index = CMS_signed_get_attr_by_OBJ(si, oid, -1);
    if (index < 0)
        return nullptr;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, index);
    return attribute && X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
}

// An allow list: a digest not named here, SHA-1 and MD5 as well as an unknown one (NID_undef),
// counts as not strong.
bool StrongDigest(int nid)
{
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

// SHA-256 or stronger for the digest and inside the signature algorithm, and the signed attributes
// that bind the signature to this content (RFC 5652 5.3): without them the signature is over the
// bare content, and the message-digest check that CMS_verify makes is skipped.
bool SafeSigner(CMS_SignerInfo* si)
{
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, &signature);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    if (!StrongDigest(OBJ_obj2nid(oid)))
        return false;
    // The signature algorithm can name a digest of its own: ecdsa-with-SHA1 is turned down here
    // even when the digest field says SHA-256.
    X509_ALGOR_get0(&oid, nullptr, nullptr, signature);
    const int sigNid = OBJ_obj2nid(oid);
    int hashNid = NID_undef, keyNid = NID_undef;
    // rsaEncryption and id-ecPublicKey name no digest: the digest algorithm above is the one used.
    if (sigNid != NID_rsaEncryption && sigNid != NID_X9_62_id_ecPublicKey &&
        (!OBJ_find_sigid_algs(sigNid, &hashNid, &keyNid) || !StrongDigest(hashNid)))
        return false;
    const ASN1_TYPE* type = SignedValue(si, OBJ_nid2obj(NID_pkcs9_contentType));
    return type && type->type == V_ASN1_OBJECT && OBJ_obj2nid(type->value.object) == NID_pkcs7_data &&
           SignedValue(si, OBJ_nid2obj(NID_pkcs9_messageDigest));
}

// Every digest the SignedData lists (its digestAlgorithms) is one OpenSSL has.
bool KnownDigests(std::string_view der)
{
    // Walks the raw DER down to the list: ContentInfo, its type, the [0] wrapper, SignedData, the
    // version, then the SET of algorithms. CMS_verify sets up a digest for each entry of that
    // list, so looking at the signer's own digest would not be enough. An empty list passes.
    DerReader top(der);
    DerReader::Tlv info, wrapper, signedData, t, digests;
    if (!top.Universal(info, V_ASN1_SEQUENCE))
        return false;
    DerReader ci(info);
    if (!ci.Universal(t, V_ASN1_OBJECT) || !ci.Next(wrapper, V_ASN1_CONTEXT_SPECIFIC, 0, true))
        return false;
    DerReader w(wrapper);
    if (!w.Universal(signedData, V_ASN1_SEQUENCE))
        return false;
    DerReader sd(signedData);
    if (!sd.Universal(t, V_ASN1_INTEGER) || !sd.Universal(digests, V_ASN1_SET))
        return false;
    for (DerReader each(digests); !each.AtEnd();) {
        DerReader::Tlv algorithm, oid;
        if (!each.Universal(algorithm, V_ASN1_SEQUENCE))
            return false;
        DerReader a(algorithm);
        if (!a.Universal(oid, V_ASN1_OBJECT) || !EVP_get_digestbynid(DerReader::Nid(oid)))
            return false;
    }
    return true;
}

std::string ShortFingerprint(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Too short a digest or a failure gives an empty text, which the report methods leave out.
    // Each byte becomes two digits: 0xAB gives index 10, 'A', then index 11, 'B'.
    if (!X509_digest(cert, EVP_sha256(), md, &n) || n < 8)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < 8; ++i) {
        if (i)
            out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string FirstEmail(X509* cert)
{
    STACK_OF(OPENSSL_STRING)* emails = X509_get1_email(cert);
    // A certificate without an address gives a null stack, whose count is -1, so the result is
    // empty. The address is copied before the list is freed.
    std::string out = sk_OPENSSL_STRING_num(emails) > 0 ? sk_OPENSSL_STRING_value(emails, 0) : "";
    X509_email_free(emails);
    return out;
}

}  // namespace

std::string SignatureCheck::TimeText(long long unixTime)
{
    const time_t t = time_t(unixTime);
    struct tm when {};
    gmtime_r(&t, &when);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
    return text;
}

// Problems with the content go to changed and problems with judging the signer to judgeProblem. A
// mismatch found once the signature has been parsed does not end the check, so the report can
// still name who signed a changed drawing.
SignatureReport SignatureCheck::Check(const std::map<std::string, std::string>& parts, const std::string& database,
                                      const vntsp::Settings& settings, const RevocationOptions& revocation)
{
    SignatureReport report;
    // security.json is under the manifest, so a signed file cannot lose its flag; a file that still
    // asks for a signature has lost it (and the reverse cannot have been written by a signer).
    SecuritySettings settingsOfFile;
    std::string why;
    const auto security = parts.find(DrawingFile::kSecurity);
    // False also when security.json is missing, cannot be read or holds no record. Flags 0x31 ask
    // for a signature, since 0x31 & 0x10 is 0x10; flags 0x03 do not.
    const bool flagged = security != parts.end() &&
                         SecuritySettings::FromJson(security->second, settingsOfFile, why) &&
                         settingsOfFile.present && (settingsOfFile.flags & SecuritySettings::kSignData);
    const auto signature = parts.find(DrawingFile::kSignature);
    if (signature == parts.end()) {
        // present is set although there is no signature, because Refused() needs it: with intact
        // still false the drawing is refused instead of passing for an unsigned one.
        if (flagged) {
            report.present = true;
            report.changed = kRemoved;
        }
        return report;
    }
    report.present = true;
    const auto manifest = parts.find(DrawingFile::kManifest);
    if (manifest == parts.end()) {
        report.changed = "the manifest is missing";
        return report;
    }

    const auto* p = reinterpret_cast<const unsigned char*>(signature->second.data());
    // d2i moves p past what it has read, so the comparison below finds bytes appended after the
    // structure.
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, long(signature->second.size())));
    // Signer infos are asked for only when the content is SignedData; otherwise signers stays null
    // and the signature is reported as damaged.
    STACK_OF(CMS_SignerInfo)* signers =
        cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1 ||
        p != reinterpret_cast<const unsigned char*>(signature->second.data()) + signature->second.size()) {
        // OpenSSL's error queue belongs to the thread; errors left in it could be taken for those
        // of a later, unrelated call.
        ERR_clear_error();
        report.changed = "the signature is damaged";
        return report;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    // CMS_verify leaks its content BIO on a digest it does not know (OpenSSL 3.0): not handed one.
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlgorithm, nullptr);
    const ASN1_OBJECT* digestOid = nullptr;
    X509_ALGOR_get0(&digestOid, nullptr, nullptr, digestAlgorithm);
    if (!EVP_get_digestbyobj(digestOid) || !KnownDigests(signature->second)) {
        report.changed = "the signature names an unknown digest algorithm";
        return report;
    }

    // The signature over the manifest, with the certificate it carries; the certificate itself is
    // judged by NSS below.
    Owned<BIO, BIO_free> content(BIO_new_mem_buf(manifest->second.data(), int(manifest->second.size())));
    // The manifest is handed over as detached content, and CMS_BINARY has it hashed byte for byte,
    // without line ending conversion.
    const bool verified = content && CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                                CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    ERR_clear_error();
    // The order matters: the manifest says something about the parts only once the signature over
    // it holds, and security.json counts only once it matches the manifest. The first failure is
    // the one reported.
    if (!verified)
        report.changed = "the manifest does not match the signature";
    else if (!DrawingFile::CheckManifest(parts, why))
        report.changed = why;
    else if (security != parts.end() && !flagged)
        report.changed = "its security settings do not ask for a signature";
    // intact rests on changed being empty, so a new failing case must set a reason text or it
    // would count as intact.
    report.intact = report.changed.empty();
    // Kept apart from intact: a signature made with SHA-1 can verify over unchanged parts and
    // still has to be refused.
    report.unsafe = !SafeSigner(si);

    X509* signer = nullptr;
    // Ties the signer info to the matching certificate among those the CMS carries. signer is
    // borrowed from cms, and stays null when none matches, which is reported further down.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    ERR_clear_error();

    // Shown to the user but never used for judging, since it is only what the signer's computer
    // claimed. The fields are in UTC, hence timegm and not mktime; a value of another type leaves
    // the text empty.
    if (const ASN1_TYPE* t = SignedValue(si, OBJ_nid2obj(NID_pkcs9_signingTime))) {
        struct tm when {};
        if ((t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME) &&
            ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string), &when) == 1)
            report.signingTime = TimeText(timegm(&when));
    }
    // The comment is taken only when it is a UTF-8 string, and is copied by length because ASN.1
    // strings need not end in a zero.
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> description(OBJ_txt2obj("1.2.840.113549.1.9.13", 1));
    if (const ASN1_TYPE* t = description ? SignedValue(si, description.get()) : nullptr;
        t && t->type == V_ASN1_UTF8STRING)
        report.comment.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.utf8string)),
                              size_t(ASN1_STRING_length(t->value.utf8string)));

    // The time stamp: a token over this signature value, checked as a fresh reply is.
    long long when = 0;
    // The token sits in an unsigned attribute, which the signer's signature does not cover; what
    // binds it to this signature is the digest below. Unless it verifies, when stays 0 and the
    // signer is judged at the present time.
    const int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (index >= 0) {
        report.timeStamped = true;
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, index);
        const ASN1_TYPE* t = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
        if (!t || t->type != V_ASN1_SEQUENCE) {
            report.timeStampProblem = "the time-stamp attribute is not a token";
        } else {
            // The token has to cover the SHA-256 of the signature value, not of the manifest: that
            // shows this very signature existed at the token's time.
            const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
            std::vector<unsigned char> digest(32);
            unsigned int n = 0;
            EVP_Digest(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value)), digest.data(), &n, EVP_sha256(),
                       nullptr);
            // For a SEQUENCE, ASN1_TYPE keeps the whole encoding, tag and length included, so
            // these bytes are the complete token.
            const unsigned char* data = ASN1_STRING_get0_data(t->value.sequence);
            const vntsp::TokenCheck check = vntsp::VerifyToken(
                std::vector<unsigned char>(data, data + ASN1_STRING_length(t->value.sequence)), digest, settings);
            report.tsaSubject = check.tsaSubject;
            // The time is reported even for a token that fails, so that the host can show what it
            // claimed.
            if (check.time)
                report.timeStampTime = TimeText(check.time);
            report.timeStampVerified = check.verdict.usable;
            report.timeStampProblem = check.verdict.reason;
            // A time from the future proves nothing about when the signature existed.
            if (check.verdict.usable && check.time > static_cast<long long>(std::time(nullptr)) + kFutureSkew) {
                // With a skew of 60, a token 60 seconds ahead of the clock still counts and one 61
                // seconds ahead does not.
                report.timeStampVerified = false;
                report.timeStampProblem = "its time " + report.timeStampTime + " is in the future";
            }
            if (report.timeStampVerified)
                when = check.time;
        }
    }

    if (!signer) {
        report.judgeProblem = "the signature does not carry its signer's certificate";
        return report;
    }
    report.signerEmail = FirstEmail(signer);
    report.fingerprint = ShortFingerprint(signer);
    // A null pointer makes i2d_X509 allocate the buffer, which has to be released with
    // OPENSSL_free on each path from here on.
    unsigned char* der = nullptr;
    const int length = i2d_X509(signer, &der);
    if (length <= 0) {
        report.judgeProblem = "the signer's certificate cannot be read";
        return report;
    }
    bool isDefault = false;
    std::shared_ptr<vnnss::NssDatabase> nss = vnnss::NssDatabase::Open(database, isDefault);
    // Has to succeed before CERT_GetDefaultCertDB is used below, as NSS must be initialised by
    // then.
    if (!nss->RequireNss()) {
        OPENSSL_free(der);
        report.judgeProblem = nss->Problem().empty() ? "the certificate database cannot be opened" : nss->Problem();
        return report;
    }
    // The block ends while nss is still held, so the certificate and the lent chain are released
    // before the database handle.
    SECItem item{siBuffer, der, unsigned(length)};
    {
        Owned<CERTCertificate, DestroyCert> cert(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
        // NSS was told to copy the DER (the last PR_TRUE), so the buffer can go at once, before
        // the result is tested.
        OPENSSL_free(der);
        if (!cert) {
            report.judgeProblem = "NSS cannot read the signer's certificate";
            return report;
        }
        report.signedBy = vnwin32::toUtf8(vnnss::NssDatabase::SubjectText(cert.get()));
        report.issuedBy = vnwin32::toUtf8(vnnss::NssDatabase::IssuerText(cert.get()));
        report.judgedAtTimeStamp = when != 0;
        const SignatureEvidence evidence = SignatureEvidence::Read(cms.get(), si, signer);
        // Held in a variable to the end of the block, so that the chain is still lent while
        // JudgeAt runs.
        const std::shared_ptr<void> lent = evidence.LendChainToNss();
        // NSS counts microseconds where when counts seconds: 2025-01-31 12:00:00 UTC, 1738324800,
        // becomes 1738324800000000.
        report.reason = vnnss::NssDatabase::JudgeAt(cert.get(), when ? PRTime(when) * PR_USEC_PER_SEC : PR_Now());
        // Revocation is looked into only when nothing else speaks against the signature. Otherwise
        // it stays NotChecked, and RevocationLine() gives an empty text instead of a misleading
        // "not checked".
        if (report.reason == vnnss::kReasonUsable && !report.Refused())
            report.SetRevocation(evidence.Judge(signer, cert.get(), when ? when : std::time(nullptr), revocation),
                                 when ? when : std::time(nullptr), revocation);
    }
    return report;
}

// Joins the verdict and its source, as in "valid (from the CRL embedded at signing)".
std::string SignatureReport::RevocationLine() const
{
    if (!judgeProblem.empty() || reason != 0 || unsafe || !intact)
        return {};
    return RevocationText() + (revocationSource.empty() ? std::string() : " (from " + revocationSource + ")");
}

// Each finding adds its own line or lines ending in a newline, and the last newline is removed at
// the end. A removed signature gives "Changed after signing: the signature was removed." and "Time
// stamp: none", as the fields between are empty and reason is still -1.
std::string SignatureReport::Text() const
{
    if (!present)
        return "The drawing is not signed.";
    std::string text;
    if (!intact)
        text += "Changed after signing: " + changed + ".\n";
    else if (unsafe)
        text += std::string("Not valid: ") + SignatureCheck::kUnsafe + ".\n";
    if (!signedBy.empty()) {
        text += "Signed by: " + signedBy + (signerEmail.empty() ? "" : " <" + signerEmail + ">") +
                "\nIssued by: " + issuedBy + "\n";
        if (!fingerprint.empty())
            text += "Certificate (SHA-256, first 8 bytes): " + fingerprint + "\n";
    }
    // With reason still -1 and no judgeProblem, as after a damaged signature, neither line is
    // written: the signer was never reached.
    if (!judgeProblem.empty())
        text += "The signer cannot be judged: " + judgeProblem + ".\n";
    else if (reason >= 0)
        text += std::string(reason == 0 ? "The digital ID was valid" : "The digital ID was not valid: ") +
                (reason == 0 ? "" : vnnss::DigitalIdReasonText(reason)) +
                (judgedAtTimeStamp ? " (at the time stamp's time).\n" : " (checked now).\n");
    if (const std::string line = RevocationLine(); !line.empty())
        text += "Revocation: " + line + "\n";
    if (!signingTime.empty())
        text += "Signing time (the signer's clock): " + signingTime + "\n";
    if (!timeStamped)
        text += "Time stamp: none\n";
    else if (timeStampVerified)
        text += "Time stamp: " + timeStampTime + " by " + tsaSubject + "\n";
    else
        text += "Time stamp: not verified (" + timeStampProblem + ")\n";
    if (!comment.empty())
        text += "Comment: " + comment + "\n";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// when must be the moment the ID was judged at, or the before and after below lose their meaning.
void SignatureReport::SetRevocation(const RevocationVerdict& verdict, long long when, const RevocationOptions& options)
{
    // In hard mode Valid() turns NotChecked into not valid; in the other modes it remains a remark
    // beside "valid".
    revocationRequired = options.mode == vnnss::RevocationCheck::kHard;
    revocationSource = verdict.source;
    revocationProblem = verdict.why;
    revokedAt = verdict.revokedAt;
    switch (verdict.state) {
    case RevocationVerdict::State::Good:
        revocation = Revocation::Good;
        break;
    case RevocationVerdict::State::Revoked:
        // With a stamp at 1000, a revocation at 1500 is RevokedAfter and the signature stays
        // valid; one at exactly 1000 is RevokedBefore. Without a stamp when is the present, so
        // RevokedAfter then means a revocation dated in the future.
        revocation = verdict.revokedAt > when ? Revocation::RevokedAfter : Revocation::RevokedBefore;
        break;
    default:
        revocation = Revocation::NotChecked;
    }
}

// Summary() cuts the leading "valid, " off the RevokedAfter texts by its length, so both must keep
// that beginning.
std::string SignatureReport::RevocationText() const
{
    const std::string at = SignatureCheck::TimeText(revokedAt);
    switch (revocation) {
    case Revocation::Good:
        return "valid";
    case Revocation::RevokedAfter:
        return judgedAtTimeStamp ? "valid, ID revoked after the time stamp (" + at + ")"
                                 : "valid, ID revoked only from " + at;
    case Revocation::RevokedBefore:
        return judgedAtTimeStamp ? "not valid, ID revoked before signing (" + at + ")"
                                 : "not valid, ID revoked (" + at + ")";
    default:
        return "revocation not checked (" + revocationProblem + ")";
    }
}

std::string SignatureReport::Signer() const
{
    // signedBy is filled only once NSS has read the certificate, together with issuedBy. If the
    // database cannot be opened this is empty, even though the fingerprint is known.
    if (signedBy.empty())
        return {};
    std::string s = signedBy;
    if (!signerEmail.empty())
        s += " <" + signerEmail + ">";
    s += "; issued by " + issuedBy;
    if (!fingerprint.empty())
        s += "; SHA-256 " + fingerprint;
    return s;
}

// The first case that applies gives the verdict, from the content through the algorithm to the ID
// and its revocation. The RevokedBefore text already starts with "not valid" and is used as it is;
// the !Valid() case is then left for hard mode with an unchecked revocation.
std::string SignatureReport::Summary() const
{
    if (!present)
        return "none";
    std::string s;
    if (!intact)
        s = "changed after signing (" + changed + ")";
    else if (unsafe)
        s = std::string("not valid (") + SignatureCheck::kUnsafe + ")";
    else if (!judgeProblem.empty())
        s = "not valid (" + judgeProblem + ")";
    else if (reason != 0)
        s = std::string("not valid (") + vnnss::DigitalIdReasonText(reason) + ")";
    else if (revocation == Revocation::RevokedBefore)
        s = RevocationText();
    else if (!Valid())
        s = "not valid (" + RevocationText() + ")";
    else
        s = "valid";
    // substr(7) drops "valid, ", so the line reads "valid; ID revoked after the time stamp (...)".
    // An unchecked revocation outside hard mode gives "valid; revocation not checked (...)".
    if (Valid() && revocation != Revocation::Good)
        s += "; " + (revocation == Revocation::RevokedAfter ? RevocationText().substr(7) : RevocationText());
    if (!signedBy.empty())
        s += "; signed by " + Signer();
    if (timeStamped)
        s += timeStampVerified ? "; time stamp " + timeStampTime + " by " + tsaSubject
                               : "; time stamp not verified (" + timeStampProblem + ")";
    return s;
}

}  // namespace vndrawing
