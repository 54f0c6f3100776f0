/*
 * Produces the detached CMS signature over a manifest and later puts a time stamp into it, using
 * NSS for the ID and its private key and OpenSSL for the message format. Sign goes from lookup to
 * revocation check to key login, then builds the signed attributes, encodes them itself and has
 * NSS sign those bytes. AddTimeStamp works on the DER that Sign returned, because the token covers
 * the finished signature value. The password callback reports back to Sign through a
 * PasswordContext that lives for one call.
 */
#include "DrawingSigner.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <DigitalIdReason.h>
#include <NssDatabase.h>
#include <vnwin32/owned.h>
#include <vnwin32/utf.h>

#include "SignatureEvidence.h"

namespace vndrawing {

namespace {

using vnwin32::Owned;

// Deleter for Owned in Sign; it drops one reference to the certificate.
void DestroyCert(CERTCertificate* c)
{
    CERT_DestroyCertificate(c);
}
// Releases the handle in memory; the key itself stays in its database or token.
void DestroyKey(SECKEYPrivateKey* k)
{
    SECKEY_DestroyPrivateKey(k);
}

std::vector<unsigned char> Sha256(const unsigned char* data, size_t size)
{
    std::vector<unsigned char> md(32);
    unsigned int n = 0;
    EVP_Digest(data, size, md.data(), &n, EVP_sha256(), nullptr);
    return md;
}

// The PKCS #11 password callback: what the request's prompt answers, a bounded number of times.
struct PasswordContext {
    const SignRequest* request = nullptr;
    // Counts prompts over one whole Sign call, whichever token asks, and lets Sign tell a refused
    // password from a key that never needed one.
    int asked = 0;
    // Once set it stays set, so a cancelled prompt is not followed by another for the next token.
    bool cancelled = false;
};

// NSS calls this again with retry set after a wrong password, and a null return ends the login.
// With a limit of 3, the fourth call returns null without prompting. A login that passes no
// context gets null too.
char* AskPassword(PK11SlotInfo* slot, PRBool retry, void* arg)
{
    auto* context = static_cast<PasswordContext*>(arg);
    if (!context || !context->request || !context->request->ask || context->cancelled ||
        context->asked >= DrawingSigner::kPasswordAttempts)
        return nullptr;
    ++context->asked;
    SecretBytes password;
    const char* name = PK11_GetTokenName(slot);
    if (!context->request->ask(name ? name : "", PK11_IsInternalKeySlot(slot), retry, password)) {
        context->cancelled = true;
        return nullptr;
    }
    // NSS wipes and frees it after the login.
    char* out = static_cast<char*>(PORT_Alloc(password.Size() + 1));
    if (!out)
        return nullptr;
    // An empty password is a real answer: it skips the copy and goes back as "", not as null,
    // which would mean giving up.
    if (password.Size())
        std::memcpy(out, password.Data(), password.Size());
    out[password.Size()] = '\0';
    return out;
}

// The DER SET OF the signed attributes, as the signature covers it: each attribute encoded, sorted.
bool SignedAttributesDer(CMS_SignerInfo* si, std::string& out)
{
    std::vector<std::string> encoded;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        // Starting from null makes OpenSSL allocate the buffer, so it is copied into the vector
        // and then released with OPENSSL_free.
        unsigned char* der = nullptr;
        const int n = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(si, i), &der);
        if (n <= 0)
            return false;
        encoded.emplace_back(reinterpret_cast<char*>(der), size_t(n));
        OPENSSL_free(der);
    }
    // DER orders a SET OF by its encoded bytes, and std::string compares as unsigned bytes. The
    // order in which Sign adds the attributes therefore does not matter.
    std::sort(encoded.begin(), encoded.end());
    std::string body;
    for (const std::string& e : encoded)
        body += e;
    // 0x31 is the SET tag. In the message the attributes carry a context tag instead, but CMS
    // defines the signature over the SET form.
    out = "\x31";
    // DER lengths below 128 take one byte. Longer ones take a count byte and then the length, high
    // byte first: 300 becomes 82 01 2C.
    if (body.size() < 128) {
        out += char(body.size());
    } else {
        std::string length;
        for (size_t n = body.size(); n; n >>= 8)
            length.insert(length.begin(), char(n & 0xFF));
        out += char(0x80 | length.size());
        out += length;
    }
    out += body;
    return true;
}

// Reports the oldest queued error and clears the rest, so that a later failure does not show a
// stale one. With an empty queue only the given text is returned.
std::string OpenSslError(const char* what)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (e)
        ERR_error_string_n(e, text, sizeof text);
    return std::string(what) + (e ? std::string(": ") + text : std::string());
}

// Call it straight after the failing NSS call, since the next one may overwrite the error code. A
// code without a registered name is shown as its number.
std::string NssErrorText()
{
    const char* name = PR_ErrorToName(PORT_GetError());
    return name ? name : "error " + std::to_string(PORT_GetError());
}

}  // namespace

std::string DrawingSigner::ConfiguredDatabase(bool& isDefault)
{
    return vnnss::NssDatabase::ConfiguredSpec(isDefault);
}

std::string DrawingSigner::ServerOfEntry(const std::string& entry)
{
    const size_t close = entry.rfind(')');
    if (close == std::string::npos)
        return {};
    // Searches backwards from the last closing parenthesis: "Office (old) ( tsa1 )" gives "tsa1"
    // once the blanks are trimmed.
    const size_t open = entry.rfind('(', close);
    if (open == std::string::npos)
        return {};
    std::string name = entry.substr(open + 1, close - open - 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!name.empty() && blank(name.back()))
        name.pop_back();
    name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), blank));
    return name;
}

// Writes out only on the last step, so a failure leaves it as it was. NoId means the ID or its key
// cannot be used, PasswordRefused that a login was cancelled or not accepted, and Failed that
// building the signature went wrong.
DrawingSigner::Status DrawingSigner::Sign(const SignRequest& request, const std::string& manifest, std::string& out,
                                          std::string& why, RevocationVerdict* revocation)
{
    const std::string id = "the digital ID \"" + vnwin32::toUtf8(request.subject) + "\" issued by \"" +
                           vnwin32::toUtf8(request.issuer) + "\"";
    if (request.subject.empty()) {
        why = "the drawing names no digital ID to sign with";
        return Status::NoId;
    }
    // Declared before the certificate and the key, so that it is released after them.
    std::shared_ptr<vnnss::NssDatabase> database = vnnss::NssDatabase::Open(request.database, false);
    if (!database->Problem().empty()) {
        why = database->Problem();
        return Status::NoId;
    }
    const int32_t reason = database->Check(request.subject, request.issuer, request.serialNumber);
    if (reason != vnnss::kReasonUsable) {
        why = id + " cannot sign: " + vnnss::DigitalIdReasonText(reason);
        return Status::NoId;
    }
    Owned<CERTCertificate, DestroyCert> cert(
        database->Certificate(request.subject, request.issuer, request.serialNumber));
    if (!cert) {
        why = id + " is not in the certificate database";
        return Status::NoId;
    }
    // Revocation before the key: a revoked ID is not worth a password.
    SignatureEvidence evidence;
    const bool mayUse = SignatureEvidence::Gather(cert.get(), request.revocation, evidence, why);
    // Handed over before the refusal below, so the caller sees the verdict for a refused ID too.
    // Earlier failures leave it untouched.
    if (revocation)
        *revocation = evidence.checked;
    if (!mayUse) {
        why = id + " cannot sign: " + why;
        return Status::NoId;
    }

    // The key where it lives; logging in asks through the callback.
    PasswordContext context;
    context.request = &request;
    // The callback is set for the whole process; the context given to the key search is what
    // reaches it as arg, so each call keeps its own count.
    PK11_SetPasswordFunc(AskPassword);
    Owned<SECKEYPrivateKey, DestroyKey> key(PK11_FindKeyByAnyCert(cert.get(), &context));
    if (!key) {
        // Cancelled is tested first because a cancelled prompt has also been counted in asked. If
        // nothing was asked, the password is not the cause and the NSS error is reported.
        if (context.cancelled)
            why = "the password was not given";
        else if (context.asked > 0)
            why = "the password or PIN was not accepted";
        else {
            why = id + ": its private key cannot be used (" + NssErrorText() + ")";
            return Status::NoId;
        }
        return Status::PasswordRefused;
    }

    // d2i_X509 moves the pointer it is given, so it gets a copy and the NSS certificate keeps its
    // own.
    const unsigned char* p = cert->derCert.data;
    Owned<X509, X509_free> x509(d2i_X509(nullptr, &p, long(cert->derCert.len)));
    if (!x509) {
        why = OpenSslError("the certificate cannot be read");
        return Status::Failed;
    }
    // CMS_PARTIAL leaves the structure open for the signer and attributes added below, and
    // CMS_DETACHED keeps the manifest out of it. Without CMS_NOSMIMECAP OpenSSL would add a
    // capabilities attribute to the signed ones.
    const unsigned int flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    // OpenSSL wants a key that matches the certificate; the public one does, and it never signs.
    CMS_SignerInfo* si =
        cms ? CMS_add1_signer(cms.get(), x509.get(), X509_get0_pubkey(x509.get()), EVP_sha256(), flags) : nullptr;
    // Also catches a failed CMS_sign. The signer info belongs to cms and is not freed separately.
    if (!si) {
        why = OpenSslError("cannot make the signature");
        return Status::Failed;
    }
    const std::vector<unsigned char> digest =
        Sha256(reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size());
    Owned<ASN1_TIME, ASN1_TIME_free> now(X509_time_adj_ex(nullptr, 0, 0, nullptr));
    // CMS requires the content type and message digest whenever there are signed attributes. A
    // length of -1 tells OpenSSL that the pointer is an ASN.1 object rather than raw bytes; the
    // time passes its own type because it may be UTCTime or GeneralizedTime.
    bool ok = now &&
              CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) &&
              CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                          int(digest.size())) &&
              CMS_signed_add1_attr_by_NID(si, NID_pkcs9_signingTime, ASN1_STRING_type(now.get()), now.get(), -1);
    if (ok && request.comment && !request.comment->empty()) {
        Owned<ASN1_OBJECT, ASN1_OBJECT_free> description(OBJ_txt2obj("1.2.840.113549.1.9.13", 1));
        ok = description && CMS_signed_add1_attr_by_OBJ(si, description.get(), V_ASN1_UTF8STRING,
                                                        request.comment->data(), int(request.comment->size()));
    }
    std::string attributes;
    // The attributes must be complete here: one added or changed after this encoding would make
    // the signature invalid.
    if (!ok || !SignedAttributesDer(si, attributes)) {
        why = OpenSslError("cannot make the signed attributes");
        return Status::Failed;
    }
    const SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(SECKEY_GetPrivateKeyType(key.get()), SEC_OID_SHA256);
    SECItem signature{};
    // SEC_SignData hashes the data itself, so it gets the encoded attributes and not their digest.
    if (SEC_SignData(&signature, reinterpret_cast<const unsigned char*>(attributes.data()), int(attributes.size()),
                     key.get(), algorithm) != SECSuccess) {
        why = "NSS did not sign: " + NssErrorText();
        return Status::Failed;
    }
    // ASN1_STRING_set copies the value, so the NSS buffer can be freed next; PR_FALSE frees its
    // contents but not the item, which is on the stack.
    ok = ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), signature.data, int(signature.len)) == 1;
    SECITEM_FreeItem(&signature, PR_FALSE);
    // AddTo's own reason stays in why, so this returns before the encoding message could replace
    // it.
    if (ok && !evidence.AddTo(cms.get(), si, why))
        return Status::Failed;
    unsigned char* der = nullptr;
    const int n = ok ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    if (n <= 0) {
        why = OpenSslError("cannot encode the signature");
        return Status::Failed;
    }
    out.assign(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    return Status::Ok;
}

// Assigns der only after the new encoding succeeded. The token goes in as an unsigned attribute,
// which the signature does not cover, so the signature stays valid.
bool DrawingSigner::AddTimeStamp(const std::string& serverName, const vntsp::Settings& settings, std::string& der,
                                 std::string& why)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(d2i_CMS_ContentInfo(nullptr, &p, long(der.size())));
    STACK_OF(CMS_SignerInfo)* signers = cms ? CMS_get0_SignerInfos(cms.get()) : nullptr;
    // Exactly one signer is required, so there is no doubt which signature value the token is for.
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1) {
        why = OpenSslError("the signature cannot be read");
        return false;
    }
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, 0);
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(si);
    const vntsp::Token token = vntsp::RequestToken(
        serverName, Sha256(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value))), settings);
    if (!token.verdict.usable) {
        why = token.verdict.reason;
        return false;
    }
    const std::vector<unsigned char> withChain = vntsp::WithTsaChain(token.der, settings);
    unsigned char* encoded = nullptr;
    // V_ASN1_SEQUENCE takes the token as a complete encoding, tag and length included. If adding
    // it fails, n is 0 and the check below handles both failures.
    const int n = CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, withChain.data(),
                                                int(withChain.size())) == 1
                      ? i2d_CMS_ContentInfo(cms.get(), &encoded)
                      : 0;
    if (n <= 0) {
        why = OpenSslError("cannot add the time stamp");
        return false;
    }
    der.assign(reinterpret_cast<char*>(encoded), size_t(n));
    OPENSSL_free(encoded);
    return true;
}

}  // namespace vndrawing
