// Why the NSS digital-ID store judged an ID as it did: CheckDigitalId's second out value.
#pragma once

#include <cstdint>

namespace vnnss {

enum DigitalIdReason : int32_t {
    kReasonUsable = 0,
    kReasonUnknown = 1,          // no certificate of the database gives these three texts
    kReasonNoPrivateKey = 2,     // a certificate without its key: not an ID to sign with
    kReasonExpired = 3,          // past its expiry date
    kReasonNotYetValid = 4,      // before its start date
    kReasonKeyUsage = 5,         // its key usage or extended key usage does not allow e-mail signing
    kReasonUntrustedIssuer = 6,  // no chain to a CA that the database trusts for e-mail
    kReasonIssuerNotValid = 7,   // a CA of its chain has expired or is not yet valid
    kReasonRevoked = 8,          // a revocation list kept in the database names it
    kReasonInvalid = 9,          // anything else: a bad signature, a malformed certificate, ...
    kReasonRevokedOcsp = 10,     // an OCSP answer kept from an earlier online check says it was revoked
};

inline const char* DigitalIdReasonText(int32_t reason)
{
    switch (reason) {
    case kReasonUsable:
        return "usable";
    case kReasonUnknown:
        return "no such certificate";
    case kReasonNoPrivateKey:
        return "no private key";
    case kReasonExpired:
        return "expired";
    case kReasonNotYetValid:
        return "not yet valid";
    case kReasonKeyUsage:
        return "key usage does not allow signing";
    case kReasonUntrustedIssuer:
        return "issuer not trusted for e-mail";
    case kReasonIssuerNotValid:
        return "an issuer's certificate has expired or is not yet valid";
    case kReasonRevoked:
        return "revoked";
    case kReasonInvalid:
        return "certificate does not verify";
    case kReasonRevokedOcsp:
        return "revoked (OCSP answer)";
    default:
        return "unknown reason";
    }
}

}  // namespace vnnss
