/*
 * Collects a signer's issuer certificates and revocation answers, writes them into a CMS
 * signature, and later reads them back to decide whether the signer was revoked. When signing,
 * Gather fills chain, answers and checked, and AddTo then copies the first two into the SignedData
 * and the signer's unsigned attributes. When opening, Read rebuilds chain and answers from the
 * same places, and Judge works from those before it turns to the OCSP cache and then the network.
 * Certificates cross between NSS and OpenSSL as DER. The attribute holds bare BasicOCSPResponses
 * while the checks take whole OCSPResponses, so the helpers unwrap on writing and wrap again on
 * reading.
 */
#include "SignatureEvidence.h"

#include <ctime>

#include <cert.h>
#include <certdb.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>

#include <OcspCache.h>

#include "SignatureCheck.h"

namespace vndrawing {

namespace {

using vnwin32::Owned;

// AddTo and Read both look the attribute up by this value, so a change here makes the answers in
// existing signatures unfindable.
const char kRevocationValues[] = "1.2.840.113549.1.9.16.2.24";

// d2i_X509 moves the pointer it is given, hence the local copy p. The result owns its own X509 and
// is empty when the DER does not parse, so callers test it before use.
SignatureEvidence::Cert ToX509(const CERTCertificate* cert)
{
    const unsigned char* p = cert->derCert.data;
    return SignatureEvidence::Cert(d2i_X509(nullptr, &p, long(cert->derCert.len)));
}

// With out null, i2d allocates the buffer itself, and it must be released with OPENSSL_free once
// copied. An encoding failure gives an empty string.
std::string Der(X509_CRL* crl)
{
    unsigned char* out = nullptr;
    const int n = i2d_X509_CRL(crl, &out);
    std::string der = n > 0 ? std::string(reinterpret_cast<char*>(out), size_t(n)) : std::string();
    OPENSSL_free(out);
    return der;
}

// A trust anchor for e-mail: where the chain that goes into the signature stops.
bool IsAnchor(CERTCertificate* cert)
{
    // An intermediate that the database marks as a CA for e-mail ends the chain just as a
    // self-signed root does. A certificate without a trust record counts as an anchor only through
    // isRoot.
    CERTCertTrust trust{};
    return cert->isRoot || (CERT_GetCertTrust(cert, &trust) == SECSuccess && (trust.emailFlags & CERTDB_TRUSTED_CA));
}

// Wraps content in one constructed DER header. ASN1_put_object advances p past the header it
// writes, so the distance from the start is where the content goes. For 200 bytes in a SEQUENCE
// the header is 30 81 C8, total is 203, and the replace overwrites exactly the 200 bytes left,
// keeping the length.
std::string Tlv(int tag, int xclass, const std::string& content)
{
    const int total = ASN1_object_size(1, int(content.size()), tag);
    std::string out(size_t(total > 0 ? total : 0), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    ASN1_put_object(&p, 1, int(content.size()), tag, xclass);
    out.replace(size_t(p - reinterpret_cast<unsigned char*>(out.data())), content.size(), content);
    return out;
}

// RevocationValues ::= SEQUENCE { crlVals [0] ..., ocspVals [1] SEQUENCE OF BasicOCSPResponse ... }
// (explicit tags), with the OCSP answers alone: the CRLs have their place in the SignedData.
std::string RevocationValues(const std::vector<std::string>& responses)
{
    std::string basics;
    // Each stored answer is unwrapped to its BasicOCSPResponse, and the encodings are simply
    // concatenated as the elements of the SEQUENCE OF. One that does not parse, or carries no
    // basic response, adds nothing.
    for (const std::string& der : responses) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, long(der.size())));
        Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(response ? OCSP_response_get1_basic(response.get()) : nullptr);
        unsigned char* out = nullptr;
        const int n = basic ? i2d_OCSP_BASICRESP(basic.get(), &out) : 0;
        if (n > 0)
            basics.append(reinterpret_cast<char*>(out), size_t(n));
        OPENSSL_free(out);
    }
    ERR_clear_error();
    // An empty result tells AddTo to write no attribute at all, instead of one with an empty list.
    if (basics.empty())
        return {};
    // Built from the inside out, since each header needs the finished length of what it encloses:
    // 200 bytes of answers become 203 in the list, 206 with the [1] tag and 209 with the outer
    // SEQUENCE.
    return Tlv(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL,
               Tlv(1, V_ASN1_CONTEXT_SPECIFIC, Tlv(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, basics)));
}

// A BasicOCSPResponse as the whole OCSPResponse that the checks take.
std::string WholeResponse(const std::string& basicDer)
{
    const auto* p = reinterpret_cast<const unsigned char*>(basicDer.data());
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(d2i_OCSP_BASICRESP(nullptr, &p, long(basicDer.size())));
    // The successful status is supplied here, because the attribute stores only the basic part. An
    // unparsable input leaves both pointers empty and yields an empty string.
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(
        basic ? OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()) : nullptr);
    unsigned char* out = nullptr;
    const int n = response ? i2d_OCSP_RESPONSE(response.get(), &out) : 0;
    std::string der = n > 0 ? std::string(reinterpret_cast<char*>(out), size_t(n)) : std::string();
    OPENSSL_free(out);
    return der;
}

// One DER header; false on anything but a definite length inside [p, end).
bool Header(const unsigned char*& p, const unsigned char* end, long& size, int& tag, int& xclass)
{
    // On success p stands at the content and size is the content's length. Bit 0x80 of the result
    // reports an error and bit 0x01 an indefinite length, which the callers could not step over by
    // size.
    const int result = ASN1_get_object(&p, &size, &tag, &xclass, long(end - p));
    return !(result & 0x80) && !(result & 0x01) && size <= end - p;
}

// The OCSP answers (as whole OCSPResponses) and CRLs of a RevocationValues attribute. What does not
// parse is left out: it then counts as no answer.
void ReadRevocationValues(const unsigned char* p, long length, RevocationEvidence& out)
{
    const unsigned char* end = p + length;
    long size = 0;
    int tag = 0, xclass = 0;
    if (!Header(p, end, size, tag, xclass) || tag != V_ASN1_SEQUENCE)
        return;
    // From here on only the outer SEQUENCE's content is walked; bytes after it are ignored.
    end = p + size;
    while (p < end) {
        if (!Header(p, end, size, tag, xclass) || xclass != V_ASN1_CONTEXT_SPECIFIC)
            return;
        const unsigned char* const fieldEnd = p + size;
        // Kept aside because the next Header calls overwrite tag, and the field number decides
        // below where the items go.
        const int field = tag;
        if (!Header(p, fieldEnd, size, tag, xclass) || tag != V_ASN1_SEQUENCE)
            return;
        const unsigned char* const listEnd = p + size;
        while (p < listEnd) {
            // Remembers the start of the element's header, so that der covers header and content
            // together; the decoders need both.
            const unsigned char* const item = p;
            if (!Header(p, listEnd, size, tag, xclass))
                return;
            p += size;
            const std::string der(reinterpret_cast<const char*>(item), size_t(p - item));
            // Items of a field other than 0 and 1 are stepped over and not kept. A malformed
            // header ends the walk, but what was read before it stays in out.
            if (field == 0)
                out.crls.push_back(der);
            else if (field == 1)
                out.ocsp.push_back(WholeResponse(der));
        }
        // Continues at the next field even if this one held more bytes after its list.
        p = fieldEnd;
    }
}

}  // namespace

bool SignatureEvidence::Gather(CERTCertificate* cert, const RevocationOptions& options, SignatureEvidence& out,
                               std::string& why)
{
    // Clears whatever an earlier call left, so a refusal never leaves old answers in out.
    out = SignatureEvidence();
    Cert signer = ToX509(cert);
    Cert issuer;
    if (CERTCertList* list = CERT_GetCertChainFromCert(cert, PR_Now(), certUsageEmailSigner)) {
        CERTCertListNode* node = CERT_LIST_HEAD(list);
        if (!CERT_LIST_END(node, list))
            node = CERT_LIST_NEXT(node);  // the ID itself
        for (; !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node)) {
            // The issuer is taken before the anchor test, because the revocation check needs it
            // even when it is the anchor. For signer, intermediate, root, the issuer is the
            // intermediate and chain holds just that; for signer directly under root, the issuer
            // is the root and chain stays empty.
            if (!issuer)
                issuer = ToX509(node->cert);
            if (IsAnchor(node->cert))
                break;
            if (Cert x = ToX509(node->cert))
                out.chain.push_back(std::move(x));
        }
        CERT_DestroyCertList(list);
    }
    // The chain is already filled at this point, so with checks off the signature still carries
    // its issuers.
    if (options.mode == vnnss::RevocationCheck::kOff)
        return true;
    if (!signer || !issuer)
        out.checked.why = "the ID's issuer is not in the certificate database";
    else
        out.checked = RevocationCheck::Online(signer.get(), issuer.get(), options, &out.answers);
    // The list has entries only if Online ran, which needs a signer, so signer is not null inside
    // the loop.
    for (const std::string& der : out.answers.ocsp)
        vnnss::OcspCache().Store(signer.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size());

    const long long now = time(nullptr);
    // A revocation dated later than now does not stop signing: with now at 1000, revokedAt 1000
    // refuses and 1001 passes.
    if (out.checked.state == RevocationVerdict::State::Revoked && out.checked.revokedAt <= now) {
        why = "it was revoked on " + SignatureCheck::TimeText(out.checked.revokedAt) + " (" + out.checked.source + ")";
        return false;
    }
    // In the other modes an unanswered check lets the signing go on, and the reason stays in
    // checked for the caller.
    if (out.checked.state == RevocationVerdict::State::NotChecked && options.mode == vnnss::RevocationCheck::kHard) {
        why = "its revocation could not be checked (" + out.checked.why + ")";
        return false;
    }
    return true;
}

bool SignatureEvidence::AddTo(CMS_ContentInfo* cms, CMS_SignerInfo* si, std::string& why) const
{
    // The add1 calls take their own reference or copy, so this object keeps its chain. A failure
    // returns at once and leaves in cms what was added before it; the caller should then drop that
    // cms.
    for (const Cert& c : chain)
        if (CMS_add1_cert(cms, c.get()) != 1) {
            why = "cannot add the ID's chain";
            return false;
        }
    for (const std::string& der : answers.crls) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        Owned<X509_CRL, X509_CRL_free> crl(d2i_X509_CRL(nullptr, &p, long(der.size())));
        if (!crl || CMS_add1_crl(cms, crl.get()) != 1) {
            why = "cannot add the CRL";
            return false;
        }
    }
    // The value passed on includes its own SEQUENCE header, which is why ReadRevocationValues
    // begins by parsing one. An unsigned attribute lies outside the signed bytes, so adding it
    // does not disturb the signature value.
    const std::string values = RevocationValues(answers.ocsp);
    if (!values.empty()) {
        Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(kRevocationValues, 1));
        if (!oid ||
            CMS_unsigned_add1_attr_by_OBJ(si, oid.get(), V_ASN1_SEQUENCE, values.data(), int(values.size())) != 1) {
            why = "cannot add the OCSP answers";
            return false;
        }
    }
    ERR_clear_error();
    return true;
}

SignatureEvidence SignatureEvidence::Read(CMS_ContentInfo* cms, CMS_SignerInfo* si, X509* signer)
{
    SignatureEvidence evidence;
    // CMS_get1_certs returns a stack with its own references, all dropped by the pop_free below.
    // Those kept in the chain therefore need an extra reference first. With a null signer nothing
    // is left out.
    if (STACK_OF(X509)* certs = CMS_get1_certs(cms)) {
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            X509* c = sk_X509_value(certs, i);
            if (!signer || X509_cmp(c, signer) != 0) {
                X509_up_ref(c);
                evidence.chain.emplace_back(c);
            }
        }
        sk_X509_pop_free(certs, X509_free);
    }
    if (STACK_OF(X509_CRL)* crls = CMS_get1_crls(cms)) {
        for (int i = 0; i < sk_X509_CRL_num(crls); ++i)
            evidence.answers.crls.push_back(Der(sk_X509_CRL_value(crls, i)));
        sk_X509_CRL_pop_free(crls, X509_CRL_free);
    }
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(kRevocationValues, 1));
    // Finds the first attribute with this OID, and just its first value is read. The attribute and
    // its value belong to si and must not be freed here.
    const int index = oid ? CMS_unsigned_get_attr_by_OBJ(si, oid.get(), -1) : -1;
    X509_ATTRIBUTE* attribute = index >= 0 ? CMS_unsigned_get_attr(si, index) : nullptr;
    const ASN1_TYPE* value = attribute ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
    if (value && value->type == V_ASN1_SEQUENCE)
        ReadRevocationValues(ASN1_STRING_get0_data(value->value.sequence), ASN1_STRING_length(value->value.sequence),
                             evidence.answers);
    ERR_clear_error();
    return evidence;
}

std::shared_ptr<void> SignatureEvidence::LendChainToNss() const
{
    // The list is shared with the deleter, which ignores its pointer argument and releases each
    // certificate when the last copy of the handle goes. An empty chain still gives a non-null
    // handle.
    auto held = std::make_shared<std::vector<CERTCertificate*>>();
    for (const Cert& c : chain) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(c.get(), &der);
        SECItem item{siBuffer, der, unsigned(n > 0 ? n : 0)};
        // The certificate is temporary, not written to the database, and the last argument makes
        // NSS copy the DER, so the buffer can be freed right after. A certificate NSS does not
        // accept is skipped.
        CERTCertificate* temp =
            n > 0 ? CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE) : nullptr;
        OPENSSL_free(der);
        if (temp)
            held->push_back(temp);
    }
    return std::shared_ptr<void>(held.get(), [held](void*) {
        for (CERTCertificate* c : *held)
            CERT_DestroyCertificate(c);
    });
}

RevocationVerdict SignatureEvidence::Judge(X509* signer, CERTCertificate* cert, long long when,
                                           const RevocationOptions& options) const
{
    RevocationVerdict v;
    if (options.mode == vnnss::RevocationCheck::kOff) {
        v.why = "revocation checks are off (RevocationCheck)";
        return v;
    }
    // The issuer: carried by the signature, else the one NSS finds; only one whose key signed the
    // signer's certificate, since the answers are judged against it (a look-alike carried by a
    // forged signature must not vouch for its own answers).
    const auto issued = [signer](X509* c) {
        // X509_check_issued compares names and extensions without proving the signature, so
        // X509_verify must also succeed with the candidate's key.
        return X509_check_issued(c, signer) == X509_V_OK && X509_verify(signer, X509_get0_pubkey(c)) == 1;
    };
    X509* issuer = nullptr;
    for (const Cert& c : chain)
        if (issued(c.get())) {
            issuer = c.get();
            break;
        }
    // Declared outside the block because issuer may point into it until the function ends.
    Cert found;
    if (!issuer && cert) {
        if (CERTCertificate* nss = CERT_FindCertIssuer(cert, PR_Now(), certUsageAnyCA)) {
            found = ToX509(nss);
            CERT_DestroyCertificate(nss);
            issuer = found && issued(found.get()) ? found.get() : nullptr;
        }
    }
    // Candidates that failed the signature test leave entries in OpenSSL's error queue, which
    // later code could mistake for its own.
    ERR_clear_error();
    if (!issuer) {
        v.why = "the signer's issuer is neither in the signature nor in the certificate database";
        return v;
    }

    v = RevocationCheck::FromEvidence(signer, issuer, when, answers, "embedded at signing");
    // Good or Revoked from the embedded answers is final, and neither cache nor network is asked.
    if (v.state != RevocationVerdict::State::NotChecked)
        return v;
    // Keeps the reason the embedded answers did not settle it. Without any embedded answers there
    // is nothing to report, so it stays empty.
    std::string why = answers.Empty() ? std::string() : v.why;

    // An answer kept from an earlier check: one about that time, else a current one.
    const vnnss::OcspCache cache;
    const long long now = time(nullptr);
    for (long long at : {when, now}) {
        const vnnss::OcspCache::Answer kept = cache.Lookup(signer, issuer, int64_t(at));
        if (kept.status == vnnss::OcspCache::Status::kGood || kept.status == vnnss::OcspCache::Status::kRevoked) {
            // Starts from a fresh verdict, so the reason left by the embedded check does not go
            // out with a Good or Revoked result.
            v = RevocationVerdict();
            v.state = kept.status == vnnss::OcspCache::Status::kGood ? RevocationVerdict::State::Good
                                                                     : RevocationVerdict::State::Revoked;
            v.revokedAt = kept.revokedAt;
            v.source = "the OCSP answer kept from an earlier check";
            return v;
        }
    }

    // New answers go to the cache for later openings; this object is const and its own evidence
    // stays as read.
    RevocationEvidence obtained;
    v = RevocationCheck::Online(signer, issuer, options, &obtained);
    for (const std::string& der : obtained.ocsp)
        cache.Store(signer, reinterpret_cast<const unsigned char*>(der.data()), der.size());
    // When both ways fail the reader gets both reasons, embedded first, joined by a semicolon.
    if (v.state == RevocationVerdict::State::NotChecked && !why.empty())
        v.why = why + "; " + v.why;
    return v;
}

}  // namespace vndrawing
