// Judges the IDs of one listing for e-mail signing against what the database holds, gathered
// once per listing: its CA certificates, their NSS trust (one search of the trust objects per
// slot) and its revocation lists. Nothing is asked of the database per ID: NSS's own check looks
// each ID's issuer and trust up there, and each lookup reads every certificate of that CA.
//
// It gives NSS's own verdict on what it decides; where the rules of the two could part (a chain
// error it does not know, a trust setting on the ID itself, a distrusted CA, a revocation list
// that does not check) it answers kAskNss and the caller asks NSS.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <openssl/x509.h>

typedef struct CERTCertificateStr CERTCertificate;
typedef struct SECKEYPublicKeyStr SECKEYPublicKey;
#include <prtime.h>  // PRTime

namespace vnnss {

class OcspCache;

class ChainJudge {
public:
    static constexpr int32_t kAskNss = -1;

    ChainJudge();
    ~ChainJudge();
    ChainJudge(const ChainJudge&) = delete;
    ChainJudge& operator=(const ChainJudge&) = delete;

    // What the database holds. A certificate: any that may issue (CAs and the built-in roots), with
    // its DER subject.
    void AddCertificate(const unsigned char* der, size_t length, const unsigned char* subject, size_t subjectLength);
    // A trust object: the certificate's SHA-1 (may be empty), its e-mail trust (CKT_NSS_*);
    // `builtIn`: from the built-in roots, which the database's own trust overrides.
    void AddTrust(const std::string& sha1, unsigned long emailTrust, bool builtIn);
    void AddCrl(const unsigned char* der, size_t length);
    // Revocation: CRLs and cached OCSP answers (cache may be null); off: neither is consulted.
    void SetRevocation(bool check, const OcspCache* cache);

    // A reason code (DigitalIdReason.h) for an ID at `now` (seconds since 1970), or kAskNss.
    int32_t Judge(CERTCertificate* id, int64_t now);
    // The same for many IDs, as Judge one after the other would give them.
    std::vector<int32_t> JudgeAll(const std::vector<CERTCertificate*>& ids, int64_t now);
    // The dates alone at `when` (NSS's time): kReasonUsable, kReasonNotYetValid or kReasonExpired.
    static int32_t TimesVerdict(CERTCertificate* cert, PRTime when);
    // Whether a cached OCSP answer says the ID was revoked by `now` (for an ID NSS judged usable).
    bool RevokedByCachedAnswer(CERTCertificate* id, int64_t now);

private:
    struct Crl {
        X509_CRL* crl = nullptr;
        std::map<X509*, bool> checked;  // issuer -> signature and dates good
    };
    enum class Trust { kNone, kAnchor, kDistrusted, kPeer, kOther };
    // A CA that signs IDs: its key for NSS's signature check, and what lies above it once known.
    struct IssuerState {
        bool decoded = false;
        SECKEYPublicKey* key = nullptr;
        bool known = false;
        int32_t verdict = kAskNss;  // kReasonUsable: its chain is good
    };

    void Prepare();
    Trust TrustOf(const std::string& sha1) const;
    // The certificates that may issue `cert` and their issuers, up to a few levels; false if one is distrusted.
    bool Candidates(X509* cert, STACK_OF(X509) * out);
    static constexpr int32_t kGoOn = -2;
    // What an ID's own certificate decides (kGoOn: nothing yet; `issuers`: its CA's candidates).
    int32_t Precheck(CERTCertificate* id, int64_t now, const std::vector<X509*>*& issuers);
    // One thread's signature contexts, per CA and digest.
    struct Verifiers {
        std::map<std::pair<X509*, int>, EVP_PKEY_CTX*> contexts;
        ~Verifiers();
    };
    // 1: ca's key made the ID's signature; 0: it did not; -1: not one of the usual algorithms and
    // key sizes, for NSS to check.
    int QuickVerify(CERTCertificate* id, X509* ca, Verifiers& verifiers) const;
    // The candidate whose key made the ID's signature; safe on several threads (each with its own
    // Verifiers) once Precheck ran.
    X509* Signer(CERTCertificate* id, const std::vector<X509*>& issuers, Verifiers& verifiers) const;
    int32_t Finish(CERTCertificate* id, int64_t now, X509* signer);
    IssuerState& StateOf(X509* ca);
    // The whole chain by OpenSSL; what it learns of the CA above the ID (`signer`, whose key made
    // its signature) is kept.
    int32_t FullJudge(CERTCertificate* id, int64_t now, X509* signer);
    // The ID's own CRL entry and cached OCSP answer.
    int32_t LeafRevocation(CERTCertificate* id, X509* issuer, int64_t now);
    // 0: no CRL of the issuer (DER name) names the serial; 1: revoked by `now`; kAskNss: a CRL
    // that does not check.
    int32_t CrlVerdict(const std::string& issuerName, const ASN1_INTEGER* serial, X509* issuer, int64_t now);
    bool OcspRevoked(X509* cert, X509* issuer, int64_t now);
    X509* IssuerOf(X509* cert);

    // The certificates of one subject, decoded on first use.
    struct Name {
        std::vector<std::vector<unsigned char>> ders;
        std::vector<X509*> certs;
        bool decoded = false;
    };
    const std::vector<X509*>& CasNamed(const std::string& subject);
    bool HasName(const std::string& subject) const;

    std::vector<std::vector<unsigned char>> m_pendingCrls;
    // SHA-1 -> (trust from the database, trust from the built-in roots)
    std::unordered_map<std::string, std::pair<unsigned long, unsigned long>> m_trust;
    bool m_prepared = false;
    bool m_checkRevocation = true;
    const OcspCache* m_cache = nullptr;
    std::unordered_set<std::string> m_cachedNames;  // the cache folder's files, read once

    std::vector<X509*> m_cas;
    std::unordered_map<std::string, Name> m_names;  // DER subject -> its certificates
    std::unordered_map<X509*, Trust> m_caTrust;
    std::unordered_map<std::string, std::vector<Crl>> m_crls;  // DER issuer -> its CRLs
    X509_STORE* m_store = nullptr;                             // the anchors
    X509_STORE_CTX* m_context = nullptr;
    std::unordered_map<X509*, IssuerState> m_states;
    EVP_MD* m_sha1 = nullptr;
    EVP_MD* m_sha256 = nullptr;
    EVP_MD* m_digests[3] = {};  // SHA-256, -384, -512 for signatures
    Verifiers m_verifiers;      // the calling thread's
};

}  // namespace vnnss
