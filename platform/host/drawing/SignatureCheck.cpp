/*
 * Judges a drawing's detached signature and words the outcome for people. OpenSSL verifies the
 * signature over the manifest, and the manifest is then compared with the parts. The signed
 * attributes and the time stamp are read next, and NSS finally judges the signer's certificate at
 * the verified time stamp's time or else now. The findings gather in one report, and an early
 * return leaves the remaining fields at their defaults. A changed drawing still gets its signer
 * and time stamp reported as long as the signature can be parsed.
 */
#include "SignatureCheck.h"

#include <ctime>
#include <memory>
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

#include "DrawingFile.h"

namespace vndrawing {

namespace {

using vnwin32::Owned;

void DestroyCert(CERTCertificate* c)
{
    CERT_DestroyCertificate(c);
}

// Gives the value of a signed attribute, or null when the attribute is absent or does not hold
// exactly one value. The pointer belongs to the signer info, so it is usable only while the CMS
// structure lives.
const ASN1_TYPE* SignedValue(CMS_SignerInfo* si, const ASN1_OBJECT* oid)
{
    const int index = CMS_signed_get_attr_by_OBJ(si, oid, -1);
    if (index < 0)
        return nullptr;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(si, index);
    return attribute && X509_ATTRIBUTE_count(attribute) == 1 ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
}

}  // namespace

// Uses gmtime_r so that the text does not depend on the computer's time zone.
std::string SignatureCheck::TimeText(long long unixTime)
{
    const time_t t = time_t(unixTime);
    struct tm when {};
    gmtime_r(&t, &when);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &when);
    return text;
}

SignatureReport SignatureCheck::Check(const std::map<std::string, std::string>& parts, const std::string& database,
                                      const vntsp::Settings& settings)
{
    SignatureReport report;
    const auto signature = parts.find(DrawingFile::kSignature);
    // Without a signature the report keeps present = false, which the text methods word as an
    // unsigned drawing and not as an error.
    if (signature == parts.end())
        return report;
    report.present = true;
    const auto manifest = parts.find(DrawingFile::kManifest);
    // A signature without a manifest counts as a change, since there is nothing to verify it over.
    if (manifest == parts.end()) {
        report.changed = "the manifest is missing";
        return report;
    }

    // d2i_CMS_ContentInfo moves p past what it parsed; the test below uses this to refuse bytes
    // after the structure.
    const auto* p = reinterpret_cast<const unsigned char*>(signature->second.data());
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, long(signature->second.size())));
    STACK_OF(CMS_SignerInfo)* signers =
        cms && OBJ_obj2nid(CMS_get0_type(cms.get())) == NID_pkcs7_signed ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    // Exactly one signer is accepted, because the report has room for a single signer and verdict.
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1 ||
        p != reinterpret_cast<const unsigned char*>(signature->second.data()) + signature->second.size()) {
        ERR_clear_error();
        report.changed = "the signature is damaged";
        return report;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);

    // The signature over the manifest, with the certificate it carries; the certificate itself is
    // judged by NSS below.
    Owned<BIO, BIO_free> content(BIO_new_mem_buf(manifest->second.data(), int(manifest->second.size())));
    // The manifest is passed in because the signature is detached. CMS_BINARY hashes its bytes
    // without converting line endings, and CMS_NO_SIGNER_CERT_VERIFY leaves out OpenSSL's own
    // chain check.
    const bool verified = content && CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                                CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    ERR_clear_error();
    std::string why;
    // The parts are compared only with a manifest whose signature holds; an unverified manifest
    // would prove nothing about them.
    if (!verified)
        report.changed = "the manifest does not match the signature";
    else if (!DrawingFile::CheckManifest(parts, why))
        report.changed = why;
    report.intact = report.changed.empty();

    X509* signer = nullptr;
    // Ties the signer to the matching certificate inside the structure. signer stays null when
    // none matches, and otherwise it is borrowed from cms and must not be freed.
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
    ERR_clear_error();

    // This time is the signer's own claim, so it is only displayed; the certificate is never
    // judged at it.
    if (const ASN1_TYPE* t = SignedValue(si, OBJ_nid2obj(NID_pkcs9_signingTime))) {
        struct tm when {};
        // Both ASN.1 time types share the string layout that ASN1_TIME_to_tm reads. timegm then
        // takes the fields as UTC, where mktime would apply the local zone.
        if ((t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME) &&
            ASN1_TIME_to_tm(reinterpret_cast<const ASN1_TIME*>(t->value.asn1_string), &when) == 1)
            report.signingTime = TimeText(timegm(&when));
    }
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> description(OBJ_txt2obj("1.2.840.113549.1.9.13", 1));
    if (const ASN1_TYPE* t = description ? SignedValue(si, description.get()) : nullptr;
        t && t->type == V_ASN1_UTF8STRING)
        report.comment.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.utf8string)),
                              size_t(ASN1_STRING_length(t->value.utf8string)));

    // The time stamp: a token over this signature value, checked as a fresh reply is.
    long long when = 0;
    const int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (index >= 0) {
        // Set as soon as the attribute exists, so that a broken token is reported as not verified
        // and not as missing.
        report.timeStamped = true;
        X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(si, index);
        const ASN1_TYPE* t = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
        if (!t || t->type != V_ASN1_SEQUENCE) {
            report.timeStampProblem = "the time-stamp attribute is not a token";
        } else {
            const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
            // The token covers the signature value, not the manifest: its SHA-256 digest, 32 bytes
            // long, is what the token has to contain.
            std::vector<unsigned char> digest(32);
            unsigned int n = 0;
            EVP_Digest(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value)), digest.data(), &n, EVP_sha256(),
                       nullptr);
            const unsigned char* data = ASN1_STRING_get0_data(t->value.sequence);
            const vntsp::TokenCheck check = vntsp::VerifyToken(
                std::vector<unsigned char>(data, data + ASN1_STRING_length(t->value.sequence)), digest, settings);
            report.tsaSubject = check.tsaSubject;
            // The time is shown in the report whenever the check yields one, but only a usable
            // token may move the moment of judgement below.
            if (check.time)
                report.timeStampTime = TimeText(check.time);
            report.timeStampVerified = check.verdict.usable;
            report.timeStampProblem = check.verdict.reason;
            if (check.verdict.usable)
                when = check.time;
        }
    }

    // From here on a failure sets judgeProblem and keeps what was found so far; intact is not
    // affected by it.
    if (!signer) {
        report.judgeProblem = "the signature does not carry its signer's certificate";
        return report;
    }
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself, so each path after a success has to
    // release it with OPENSSL_free.
    const int length = i2d_X509(signer, &der);
    if (length <= 0) {
        report.judgeProblem = "the signer's certificate cannot be read";
        return report;
    }
    bool isDefault = false;
    std::shared_ptr<vnnss::NssDatabase> nss = vnnss::NssDatabase::Open(database, isDefault);
    // NSS has to be running on this database before the certificate calls below, which use its
    // default certificate store.
    if (!nss->RequireNss()) {
        OPENSSL_free(der);
        report.judgeProblem = nss->Problem().empty() ? "the certificate database cannot be opened" : nss->Problem();
        return report;
    }
    SECItem item{siBuffer, der, unsigned(length)};
    {
        // The last argument makes NSS copy the DER, which is why the buffer can be freed on the
        // next line, before the result is even tested.
        Owned<CERTCertificate, DestroyCert> cert(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
        OPENSSL_free(der);
        if (!cert) {
            report.judgeProblem = "NSS cannot read the signer's certificate";
            return report;
        }
        report.signedBy = vnwin32::toUtf8(vnnss::NssDatabase::SubjectText(cert.get()));
        report.issuedBy = vnwin32::toUtf8(vnnss::NssDatabase::IssuerText(cert.get()));
        report.judgedAtTimeStamp = when != 0;
        // PRTime counts microseconds: a token time of 1738324800 (2025-01-31 12:00:00 UTC) becomes
        // 1738324800000000.
        report.reason = vnnss::NssDatabase::JudgeAt(cert.get(), when ? PRTime(when) * PR_USEC_PER_SEC : PR_Now());
    }
    return report;
}

// Builds one line per known fact and leaves out empty ones. When the check stopped before judging
// the signer, reason is still -1 and judgeProblem empty, so no line about the digital ID appears.
std::string SignatureReport::Text() const
{
    if (!present)
        return "The drawing is not signed.";
    std::string text;
    if (!intact)
        text += "Changed after signing: " + changed + ".\n";
    if (!signedBy.empty())
        text += "Signed by: " + signedBy + "\nIssued by: " + issuedBy + "\n";
    if (!judgeProblem.empty())
        text += "The signer cannot be judged: " + judgeProblem + ".\n";
    else if (reason >= 0)
        text += std::string(reason == 0 ? "The digital ID was valid" : "The digital ID was not valid: ") +
                (reason == 0 ? "" : vnnss::DigitalIdReasonText(reason)) +
                (judgedAtTimeStamp ? " (at the time stamp's time).\n" : " (checked now).\n");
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

// Gives one verdict by precedence: a change outranks a signer that cannot be judged, which
// outranks a bad reason code. A changed drawing signed with an expired ID therefore reads "changed
// after signing (...)" without mentioning the ID's state; Text gives both.
std::string SignatureReport::Summary() const
{
    if (!present)
        return "none";
    std::string s;
    if (!intact)
        s = "changed after signing (" + changed + ")";
    else if (!judgeProblem.empty())
        s = "not valid (" + judgeProblem + ")";
    else if (reason != 0)
        s = std::string("not valid (") + vnnss::DigitalIdReasonText(reason) + ")";
    else
        s = "valid";
    if (!signedBy.empty())
        s += "; signed by " + signedBy + "; issued by " + issuedBy;
    if (timeStamped)
        s += timeStampVerified ? "; time stamp " + timeStampTime + " by " + tsaSubject
                               : "; time stamp not verified (" + timeStampProblem + ")";
    return s;
}

}  // namespace vndrawing
