// What a signature carries so that it can still be judged years later and offline: the signer's
// chain below its trust anchor (the SignedData's certificates) and the revocation answers obtained
// at signing (CRLs in the SignedData's crls, OCSP answers in the signer's unsigned attribute
// revocation-values, 1.2.840.113549.1.9.16.2.24: OpenSSL gives no way to write an "other"
// RevocationInfoChoice). Gathered when signing, read back and used first when opening.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/cms.h>

#include <vnwin32/owned.h>

#include "RevocationCheck.h"

typedef struct CERTCertificateStr CERTCertificate;

namespace vndrawing {

class SignatureEvidence {
public:
    using Cert = vnwin32::Owned<X509, X509_free>;

    std::vector<Cert> chain;  // issuers, nearest first, the trust anchor left out
    RevocationEvidence answers;
    RevocationVerdict checked;  // what the check at signing found

    // At signing: the ID's chain as NSS builds it now and, unless the options say off, its revocation
    // asked of its responder (the answer also kept in the OCSP answer cache). False, with the reason,
    // when the ID must not sign: revoked by now, or (hard) its revocation could not be learnt.
    static bool Gather(CERTCertificate* cert, const RevocationOptions& options, SignatureEvidence& out,
                       std::string& why);
    // Into a SignedData before it is encoded: the chain's certificates, the CRLs, the OCSP answers.
    bool AddTo(CMS_ContentInfo* cms, CMS_SignerInfo* si, std::string& why) const;

    // What a SignedData carries (the signer's own certificate left out of the chain).
    static SignatureEvidence Read(CMS_ContentInfo* cms, CMS_SignerInfo* si, X509* signer);
    // The chain made known to NSS (NSS must be up) for as long as the handle lives, so that it builds
    // the signer's path with the certificates the signature carries.
    std::shared_ptr<void> LendChainToNss() const;

    // At opening: whether the signer was revoked at `when`, from what the signature carries first,
    // then the answers kept from earlier checks, then (unless off) its responder now. cert is the
    // signer as NSS knows it, for its issuer when the signature does not carry it.
    RevocationVerdict Judge(X509* signer, CERTCertificate* cert, long long when,
                            const RevocationOptions& options) const;
};

}  // namespace vndrawing
