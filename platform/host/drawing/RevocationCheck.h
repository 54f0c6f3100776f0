// Whether a certificate was revoked: from answers at hand (those a signature carries, those kept
// from earlier checks), or asked now of the OCSP responder its certificate names (RFC 6960), else
// of its CRL distribution point (RFC 5280), over HTTP with a time limit.
#pragma once

#include <string>
#include <vector>

#include <openssl/types.h>

#include <OcspCache.h>
#include <RevocationSettings.h>

namespace vndrawing {

struct RevocationOptions {
    vnnss::RevocationCheck mode = vnnss::RevocationCheck::kSoft;
    long timeoutMs = vnnss::kDefaultOcspTimeoutMs;  // each exchange, connection included

    // RevocationCheck and OcspTimeout of Software\VnHost\Components (the user's, then the machine's).
    static RevocationOptions Load();
};

// Answers as they travel: DER OCSPResponses and DER CRLs.
struct RevocationEvidence {
    std::vector<std::string> ocsp;
    std::vector<std::string> crls;
    bool Empty() const { return ocsp.empty() && crls.empty(); }
};

struct RevocationVerdict {
    enum class State { NotChecked, Good, Revoked };
    State state = State::NotChecked;
    long long revokedAt = 0;  // seconds since 1970 (UTC), when revoked
    std::string source;       // which answer decided: "OCSP http://...", "the CRL embedded at signing", ...
    std::string why;          // not checked: why (every place tried)
};

class RevocationCheck {
public:
    static constexpr size_t kMaxOcspBytes = vnnss::OcspCache::kMaxAnswerBytes;
    static constexpr size_t kMaxCrlBytes = 32u << 20;

    // What the answers say of cert (issued by issuer) at `when`: the first one that checks and
    // names it decides. `where` names them in the verdict ("embedded at signing").
    static RevocationVerdict FromEvidence(X509* cert, X509* issuer, long long when, const RevocationEvidence& evidence,
                                          const std::string& where);
    // Asks now: each OCSP responder of the certificate's authority information access, then each
    // http(s) CRL distribution point. The answer that decided goes to `obtained`.
    static RevocationVerdict Online(X509* cert, X509* issuer, const RevocationOptions& options,
                                    RevocationEvidence* obtained);
    // One CRL: the issuer's, signed by it, in force at `when` (lastUpdate not after it, nextUpdate
    // not passed, a few minutes of clock skew allowed).
    static RevocationVerdict CheckCrl(const std::string& der, X509* cert, X509* issuer, long long when);
    // One OCSPResponse, by the rules of the OCSP answer cache.
    static RevocationVerdict CheckOcsp(const std::string& der, X509* cert, X509* issuer, long long when);
};

}  // namespace vndrawing
