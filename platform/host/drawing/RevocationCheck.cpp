/*
 * Decides whether a certificate is good, revoked or not checked, from stored OCSP answers and CRLs
 * or from ones fetched over HTTP. Both routes end in the same two checks, one for each kind of
 * answer, and both try OCSP before CRLs. The first answer that says good or revoked ends the
 * search; an answer that cannot be used only adds its reason to a text that is returned if nothing
 * decides. The online route can also hand back the answer that decided, in the form in which the
 * stored route reads it.
 */
#include "RevocationCheck.h"

#include <ctime>
#include <optional>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <HttpExchange.h>
#include <OcspCache.h>
#include <vnwin32/owned.h>

namespace vndrawing {

namespace {

using vnwin32::Owned;

// The same clock tolerance as the OCSP side, so both kinds of answer are judged alike.
constexpr long long kSkewSeconds = vnnss::OcspCache::kSkewSeconds;

// ASN.1 times are in UTC, hence timegm and not mktime. A missing or unreadable time gives 0, which
// CheckCrl treats as "no nextUpdate".
long long Seconds(const ASN1_TIME* t)
{
    struct tm when {};
    return t && ASN1_TIME_to_tm(t, &when) == 1 ? (long long)timegm(&when) : 0;
}

RevocationVerdict NotChecked(std::string why)
{
    RevocationVerdict v;
    v.why = std::move(why);
    return v;
}

// Revoked counts as decided just like Good, so a later source cannot overrule it.
bool Decided(const RevocationVerdict& v)
{
    return v.state != RevocationVerdict::State::NotChecked;
}

// Joins with a separator only between entries, giving "a; b".
void AddReason(std::string& all, const std::string& one)
{
    if (!all.empty())
        all += "; ";
    all += one;
}

// A GET (post null) or a POST of `post` as `type`; nothing with the reason otherwise.
std::optional<std::string> Fetch(const std::string& url, const std::string* post, const char* type, size_t max,
                                 long timeoutMs, std::string& reason)
{
    vntsp::HttpRequest request;
    request.url = url;
    // Only the pointer is handed on, so the caller's string must live until the exchange returns.
    request.post = post;
    if (post)
        request.headers.push_back(std::string("Content-Type: ") + type);
    request.timeoutMs = timeoutMs;
    request.maxBytes = max;
    vntsp::HttpAnswer answer = vntsp::HttpExchange(request);
    if (!answer.ok) {
        reason = std::move(answer.reason);
        return std::nullopt;
    }
    return std::move(answer.body);
}

bool IsHttp(const std::string& url)
{
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::vector<std::string> OcspUrls(X509* cert)
{
    std::vector<std::string> urls;
    // The list belongs to this function and is null when the certificate names no responder. The
    // strings are copied before X509_email_free releases them together with the list.
    STACK_OF(OPENSSL_STRING)* list = X509_get1_ocsp(cert);
    for (int i = 0; list && i < sk_OPENSSL_STRING_num(list); ++i)
        if (IsHttp(sk_OPENSSL_STRING_value(list, i)))
            urls.emplace_back(sk_OPENSSL_STRING_value(list, i));
    X509_email_free(list);
    return urls;
}

std::vector<std::string> CrlUrls(X509* cert)
{
    std::vector<std::string> urls;
    Owned<CRL_DIST_POINTS, CRL_DIST_POINTS_free> points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr)));
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        // A point may have no name at all, or one relative to the CRL issuer (type 1). Only a full
        // name, type 0, can hold a URL.
        if (!point->distpoint || point->distpoint->type != 0)
            continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI)
                continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            // Built with an explicit length, as an ASN.1 string carries its own.
            std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), size_t(ASN1_STRING_length(uri)));
            if (IsHttp(url))
                urls.push_back(url);
        }
    }
    // A malformed extension leaves entries in OpenSSL's error queue; they are dropped so that
    // later calls do not find them.
    ERR_clear_error();
    return urls;
}

// An OCSP request for the certificate with a fresh nonce; the DER goes to `der`.
Owned<OCSP_REQUEST, OCSP_REQUEST_free> OcspRequest(X509* cert, X509* issuer, std::string& der)
{
    Owned<OCSP_REQUEST, OCSP_REQUEST_free> request(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
    // On success the request takes ownership of `id`, so it is freed here only when adding it
    // failed or was never tried.
    if (!request || !id || !OCSP_request_add0_id(request.get(), id)) {
        OCSP_CERTID_free(id);
        return nullptr;
    }
    unsigned char* out = nullptr;
    // A null value with length -1 makes OpenSSL generate a random nonce.
    const int n = OCSP_request_add1_nonce(request.get(), nullptr, -1) ? i2d_OCSP_REQUEST(request.get(), &out) : 0;
    if (n <= 0)
        return nullptr;
    der.assign(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    // Returned along with the DER because NonceMatches compares the answer with this very object.
    return request;
}

// The answer echoes the request's nonce, or carries none (many responders answer from a cache).
bool NonceMatches(OCSP_REQUEST* request, const std::string& der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, long(der.size())));
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(response ? OCSP_response_get1_basic(response.get()) : nullptr);
    ERR_clear_error();
    // OCSP_check_nonce gives 0 only when both nonces are present and differ. An answer that cannot
    // be decoded also passes here, leaving CheckOcsp to give the reason.
    return !basic || OCSP_check_nonce(request, basic.get()) != 0;
}

// A CRL as DER, also when it came as PEM.
std::string CrlDer(const std::string& data)
{
    if (data.rfind("-----BEGIN", 0) != 0)
        return data;
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(data.data(), int(data.size())));
    Owned<X509_CRL, X509_CRL_free> crl(bio ? PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char* out = nullptr;
    const int n = crl ? i2d_X509_CRL(crl.get(), &out) : 0;
    ERR_clear_error();
    // Text that starts like PEM but holds no readable CRL is returned unchanged, and CheckCrl then
    // reports that it is not a CRL.
    if (n <= 0)
        return data;
    std::string der(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    return der;
}

}  // namespace

RevocationOptions RevocationOptions::Load()
{
    RevocationOptions options;
    options.mode = vnnss::ReadRevocationCheck();
    options.timeoutMs = long(vnnss::ReadOcspTimeoutMs());
    return options;
}

RevocationVerdict RevocationCheck::CheckOcsp(const std::string& der, X509* cert, X509* issuer, long long when)
{
    const vnnss::OcspCache::Answer answer = vnnss::OcspCache::Check(reinterpret_cast<const unsigned char*>(der.data()),
                                                                    der.size(), cert, issuer, int64_t(when));
    RevocationVerdict v;
    // Only good and revoked set a state. An unknown certificate or a failed check leaves a reason,
    // so the callers go on to the next answer.
    switch (answer.status) {
    case vnnss::OcspCache::Status::kGood:
        v.state = RevocationVerdict::State::Good;
        break;
    case vnnss::OcspCache::Status::kRevoked:
        v.state = RevocationVerdict::State::Revoked;
        v.revokedAt = answer.revokedAt;
        break;
    case vnnss::OcspCache::Status::kUnknown:
        v.why = "the responder does not know the certificate";
        break;
    default:
        v.why = answer.problem.empty() ? "the answer does not check" : answer.problem;
    }
    return v;
}

RevocationVerdict RevocationCheck::CheckCrl(const std::string& der, X509* cert, X509* issuer, long long when)
{
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<X509_CRL, X509_CRL_free> crl(d2i_X509_CRL(nullptr, &p, long(der.size())));
    ERR_clear_error();
    if (!crl)
        return NotChecked("not a CRL");
    // Ties three things together: the issuer's name fits the certificate, its key verifies the
    // certificate's signature, and the CRL carries the same issuer name. CRLs issued by another
    // authority on the issuer's behalf are therefore not used.
    if (X509_check_issued(issuer, cert) != X509_V_OK || X509_verify(cert, X509_get0_pubkey(issuer)) != 1 ||
        X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0)
        return NotChecked("the CRL is not of the certificate's issuer");
    // A certificate without the key usage extension is not restricted; one that has it must allow
    // CRL signing.
    const bool keyUsage = X509_get_extension_flags(issuer) & EXFLAG_KUSAGE;
    if ((keyUsage && !(X509_get_key_usage(issuer) & KU_CRL_SIGN)) ||
        X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1) {
        ERR_clear_error();
        return NotChecked("the CRL's signature is not its issuer's");
    }
    // With a tolerance of s seconds, the CRL is accepted for times from lastUpdate - s to
    // nextUpdate + s, both ends included. A CRL without nextUpdate is refused because its age
    // could not be judged.
    const long long last = Seconds(X509_CRL_get0_lastUpdate(crl.get()));
    const long long next = Seconds(X509_CRL_get0_nextUpdate(crl.get()));
    if (last > when + kSkewSeconds)
        return NotChecked("the CRL was issued after the time it is asked about");
    if (!next || next + kSkewSeconds < when)
        return NotChecked(next ? "the CRL is stale (its nextUpdate has passed)" : "the CRL gives no nextUpdate");
    X509_REVOKED* entry = nullptr;
    RevocationVerdict v;
    v.state = RevocationVerdict::State::Good;
    // The lookup returns 2 for an entry marked removeFromCRL, so the comparison with 1 leaves such
    // a certificate Good. The revocation date is passed on and not compared with `when`.
    if (X509_CRL_get0_by_cert(crl.get(), &entry, cert) == 1 && entry) {
        v.state = RevocationVerdict::State::Revoked;
        v.revokedAt = Seconds(X509_REVOKED_get0_revocationDate(entry));
    }
    return v;
}

RevocationVerdict RevocationCheck::FromEvidence(X509* cert, X509* issuer, long long when,
                                                const RevocationEvidence& evidence, const std::string& where)
{
    // Pairs each list with its check, so one loop serves both kinds; the order of the rows is the
    // order of trial. The lists are references into `evidence`, not copies.
    const struct {
        const std::vector<std::string>& answers;
        RevocationVerdict (*check)(const std::string&, X509*, X509*, long long);
        std::string what;
    } kinds[] = {{evidence.ocsp, &CheckOcsp, "the OCSP answer " + where},
                 {evidence.crls, &CheckCrl, "the CRL " + where}};
    std::string why;
    for (const auto& kind : kinds) {
        for (const std::string& der : kind.answers) {
            RevocationVerdict v = kind.check(der, cert, issuer, when);
            if (Decided(v)) {
                v.source = kind.what;
                return v;
            }
            // Reached only for undecided answers, so each one tried leaves its reason in the final
            // text.
            AddReason(why, kind.what + ": " + v.why);
        }
    }
    return NotChecked(why.empty() ? "no answer " + where : why);
}

RevocationVerdict RevocationCheck::Online(X509* cert, X509* issuer, const RevocationOptions& options,
                                          RevocationEvidence* obtained)
{
    // Having no address of either kind is reported at once, before any network use.
    const std::vector<std::string> ocsp = OcspUrls(cert), crls = CrlUrls(cert);
    if (ocsp.empty() && crls.empty())
        return NotChecked("the certificate names no OCSP responder and no CRL");
    std::string why;
    for (const std::string& url : ocsp) {
        std::string query, reason;
        // Made anew for each responder, so each gets its own nonce.
        Owned<OCSP_REQUEST, OCSP_REQUEST_free> request = OcspRequest(cert, issuer, query);
        ERR_clear_error();
        if (!request) {
            AddReason(why, "OCSP " + url + ": cannot make the request");
            continue;
        }
        std::optional<std::string> answer =
            Fetch(url, &query, "application/ocsp-request", kMaxOcspBytes, options.timeoutMs, reason);
        // Starts undecided. A failed fetch or a foreign nonce sets only the reason, so a decided
        // verdict means that `answer` holds a value.
        RevocationVerdict v;
        if (!answer)
            v.why = reason;
        else if (!NonceMatches(request.get(), *answer))
            v.why = "the answer is not to this request (another nonce)";
        else
            v = CheckOcsp(*answer, cert, issuer, (long long)time(nullptr));
        if (Decided(v)) {
            v.source = "OCSP " + url;
            // Kept as received, which is the form CheckOcsp reads. Only the deciding answer is
            // kept.
            if (obtained)
                obtained->ocsp.push_back(std::move(*answer));
            return v;
        }
        AddReason(why, "OCSP " + url + ": " + v.why);
    }
    // Reached only when no responder decided. Here the caller's timeout applies to each fetch
    // separately, so several addresses can add up to more.
    for (const std::string& url : crls) {
        std::string reason;
        std::optional<std::string> answer = Fetch(url, nullptr, nullptr, kMaxCrlBytes, options.timeoutMs, reason);
        RevocationVerdict v;
        std::string der;
        if (!answer) {
            v.why = reason;
        } else {
            // The converted DER is what gets checked and kept, because CheckCrl does not read PEM.
            der = CrlDer(*answer);
            v = CheckCrl(der, cert, issuer, (long long)time(nullptr));
        }
        if (Decided(v)) {
            v.source = "the CRL " + url;
            if (obtained)
                obtained->crls.push_back(std::move(der));
            return v;
        }
        AddReason(why, "CRL " + url + ": " + v.why);
    }
    return NotChecked(why);
}

}  // namespace vndrawing
