#include "ChainJudge.h"

#include <dirent.h>

#include <ctime>

#include <cert.h>
#include <certt.h>
#include <pkcs11n.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "DigitalIdReason.h"
#include "OcspCache.h"

namespace vnnss {
namespace {

// How far above an ID the candidates for its chain are gathered (NSS gives up at about as deep).
constexpr int kMaxDepth = 8;

std::string NameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(const_cast<X509_NAME*>(name), &der);
    std::string out;
    if (length > 0)
        out.assign(reinterpret_cast<const char*>(der), size_t(length));
    OPENSSL_free(der);
    return out;
}

std::string Sha1(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), length);
}

X509* Decode(const unsigned char* der, size_t length)
{
    const unsigned char* p = der;
    return d2i_X509(nullptr, &p, long(length));
}

}  // namespace

ChainJudge::ChainJudge() = default;

ChainJudge::~ChainJudge()
{
    X509_STORE_CTX_free(m_context);
    X509_STORE_free(m_store);
    for (X509* ca : m_cas)
        X509_free(ca);
    for (auto& [issuer, crls] : m_crls)
        for (Crl& crl : crls)
            X509_CRL_free(crl.crl);
}

void ChainJudge::AddCertificate(const unsigned char* der, size_t length)
{
    m_pendingCerts.emplace_back(der, der + length);
}

void ChainJudge::AddTrust(const std::string& sha1, unsigned long emailTrust, bool builtIn)
{
    if (sha1.empty())
        return;
    auto& trust = m_trust[sha1];
    (builtIn ? trust.second : trust.first) = emailTrust;
}

void ChainJudge::AddCrl(const unsigned char* der, size_t length)
{
    m_pendingCrls.emplace_back(der, der + length);
}

void ChainJudge::SetRevocation(bool check, const OcspCache* cache)
{
    m_checkRevocation = check;
    m_cache = cache;
}

ChainJudge::Trust ChainJudge::TrustOf(const std::string& sha1) const
{
    const auto found = m_trust.find(sha1);
    if (found == m_trust.end())
        return Trust::kNone;
    // The database's own setting overrides the built-in roots' (a user may distrust a root).
    const unsigned long trust = found->second.first ? found->second.first : found->second.second;
    switch (trust) {
    case CKT_NSS_TRUSTED_DELEGATOR:
        return Trust::kAnchor;
    case CKT_NSS_NOT_TRUSTED:
        return Trust::kDistrusted;
    case CKT_NSS_TRUSTED:
        return Trust::kPeer;
    default:
        return Trust::kOther;
    }
}

void ChainJudge::Prepare()
{
    if (m_prepared)
        return;
    m_prepared = true;
    m_store = X509_STORE_new();
    m_context = X509_STORE_CTX_new();
    if (!m_store || !m_context)
        return;
    // Any certificate the database trusts as a CA ends a chain, as in NSS (not only self-signed roots).
    X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(m_store), X509_V_FLAG_PARTIAL_CHAIN);
    std::unordered_set<std::string> seen;
    for (const std::vector<unsigned char>& der : m_pendingCerts) {
        X509* cert = Decode(der.data(), der.size());
        if (!cert)
            continue;
        const std::string sha1 = Sha1(cert);
        if (!seen.insert(sha1).second) {  // the same CA in the database and among the built-in roots
            X509_free(cert);
            continue;
        }
        m_cas.push_back(cert);
        const Trust trust = TrustOf(sha1);
        m_caTrust[cert] = trust;
        if (trust == Trust::kAnchor)
            X509_STORE_add_cert(m_store, cert);
        m_bySubject[NameDer(X509_get_subject_name(cert))].push_back(cert);
    }
    m_pendingCerts.clear();
    for (const std::vector<unsigned char>& der : m_pendingCrls) {
        const unsigned char* p = der.data();
        if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, long(der.size())))
            m_crls[NameDer(X509_CRL_get_issuer(crl))].push_back(Crl{crl, {}});
    }
    m_pendingCrls.clear();
    // The cache folder's names once: an ID without a file costs no file system call.
    if (m_checkRevocation && m_cache && !m_cache->Folder().empty())
        if (DIR* folder = opendir(m_cache->Folder().c_str())) {
            while (const dirent* entry = readdir(folder))
                m_cachedNames.insert(entry->d_name);
            closedir(folder);
        }
}

int32_t ChainJudge::TimesVerdict(CERTCertificate* cert, PRTime when)
{
    // NSS reports a certificate before its start date as expired too: the dates are ours to tell.
    PRTime notBefore = 0, notAfter = 0;
    if (CERT_GetCertTimes(cert, &notBefore, &notAfter) != SECSuccess)
        return kReasonInvalid;
    if (when < notBefore)
        return kReasonNotYetValid;
    if (when > notAfter)
        return kReasonExpired;
    return kReasonUsable;
}

bool ChainJudge::Candidates(X509* cert, STACK_OF(X509) * out)
{
    std::vector<X509*> level{cert};
    for (int depth = 0; depth < kMaxDepth && !level.empty(); ++depth) {
        std::vector<X509*> next;
        for (X509* c : level) {
            if (depth > 0 && X509_check_issued(c, c) == X509_V_OK)
                continue;  // self-issued: nothing above it
            const auto found = m_bySubject.find(NameDer(X509_get_issuer_name(c)));
            if (found == m_bySubject.end())
                continue;
            for (X509* issuer : found->second) {
                if (m_caTrust[issuer] == Trust::kDistrusted)
                    return false;
                bool listed = false;
                for (int k = 0; k < sk_X509_num(out) && !listed; ++k)
                    listed = sk_X509_value(out, k) == issuer;
                if (listed)
                    continue;
                sk_X509_push(out, issuer);
                next.push_back(issuer);
            }
        }
        level = std::move(next);
    }
    return true;
}

int32_t ChainJudge::CrlVerdict(X509* cert, X509* issuer, int64_t now)
{
    const auto found = m_crls.find(NameDer(X509_get_issuer_name(cert)));
    if (found == m_crls.end())
        return 0;
    time_t at = time_t(now);
    for (Crl& crl : found->second) {
        auto checked = crl.checked.find(issuer);
        if (checked == crl.checked.end()) {
            const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.crl);
            const bool good = X509_CRL_verify(crl.crl, X509_get0_pubkey(issuer)) == 1 &&
                              !((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) &&
                                !(X509_get_key_usage(issuer) & KU_CRL_SIGN)) &&
                              X509_cmp_time(X509_CRL_get0_lastUpdate(crl.crl), &at) < 0 &&
                              (!next || X509_cmp_time(next, &at) > 0);
            checked = crl.checked.emplace(issuer, good).first;
        }
        if (!checked->second)
            return kAskNss;  // NSS's rules on a list it cannot use are its own
        X509_REVOKED* entry = nullptr;
        if (X509_CRL_get0_by_serial(crl.crl, &entry, const_cast<ASN1_INTEGER*>(X509_get0_serialNumber(cert))) == 1 &&
            X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &at) <= 0)
            return 1;
    }
    return 0;
}

bool ChainJudge::OcspRevoked(X509* cert, X509* issuer, int64_t now)
{
    if (!m_checkRevocation || !m_cache || m_cachedNames.empty())
        return false;
    if (!m_cachedNames.count(OcspCache::FileName(cert)))
        return false;
    const OcspCache::Answer answer = m_cache->Lookup(cert, issuer, now);
    return answer.status == OcspCache::Status::kRevoked && answer.revokedAt <= now;
}

X509* ChainJudge::IssuerOf(X509* cert)
{
    const auto found = m_bySubject.find(NameDer(X509_get_issuer_name(cert)));
    if (found != m_bySubject.end())
        for (X509* issuer : found->second)
            if (X509_check_issued(issuer, cert) == X509_V_OK && X509_verify(cert, X509_get0_pubkey(issuer)) == 1)
                return issuer;
    return nullptr;
}

int32_t ChainJudge::Judge(CERTCertificate* id, int64_t now)
{
    const int32_t times = TimesVerdict(id, PRTime(now) * PR_USEC_PER_SEC);
    if (times != kReasonUsable)
        return times;
    // The ID's own usages as NSS decoded them (all allowed when the extension is absent), checked
    // as NSS checks an e-mail signer.
    if (!(id->keyUsage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) || !(id->nsCertType & NS_CERT_TYPE_EMAIL))
        return kReasonKeyUsage;

    Prepare();
    if (!m_store || !m_context)
        return kAskNss;
    X509* leaf = Decode(id->derCert.data, id->derCert.len);
    if (!leaf)
        return kAskNss;
    const Trust own = TrustOf(Sha1(leaf));
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    int32_t verdict = kAskNss;
    if (own != Trust::kAnchor && own != Trust::kDistrusted && own != Trust::kPeer && untrusted &&
        Candidates(leaf, untrusted) && X509_STORE_CTX_init(m_context, m_store, leaf, untrusted) == 1) {
        X509_STORE_CTX_set_time(m_context, 0, time_t(now));
        if (X509_verify_cert(m_context) == 1) {
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(m_context);
            const int n = sk_X509_num(chain);
            verdict = kReasonUsable;
            // A CA whose e-mail use NSS may see otherwise (its own extended key usage or
            // certificate type): NSS decides.
            for (int k = 1; k < n && verdict == kReasonUsable; ++k) {
                X509* ca = sk_X509_value(chain, k);
                const uint32_t flags = X509_get_extension_flags(ca);
                if ((flags & EXFLAG_NSCERT) ||
                    ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(ca) & (XKU_SMIME | XKU_ANYEKU))))
                    verdict = kAskNss;
            }
            for (int k = 0; k + 1 < n && verdict == kReasonUsable && m_checkRevocation; ++k) {
                const int32_t crl = CrlVerdict(sk_X509_value(chain, k), sk_X509_value(chain, k + 1), now);
                if (crl == kAskNss)
                    verdict = kAskNss;
                else if (crl == 1)
                    verdict = kReasonRevoked;
            }
            if (verdict == kReasonUsable && n > 1 && OcspRevoked(leaf, sk_X509_value(chain, 1), now))
                verdict = kReasonRevokedOcsp;
        } else {
            const int error = X509_STORE_CTX_get_error(m_context);
            const int depth = X509_STORE_CTX_get_error_depth(m_context);
            X509* at = X509_STORE_CTX_get_current_cert(m_context);
            switch (error) {
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
            case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
            case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
                // Definite only when the database holds no certificate of that name at all;
                // one that is there but does not fit is NSS's to judge (a bad signature, ...).
                if (at && !m_bySubject.count(NameDer(X509_get_issuer_name(at))))
                    verdict = kReasonUntrustedIssuer;
                break;
            case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
                verdict = kReasonUntrustedIssuer;  // the chain ends at a root the database does not trust
                break;
            case X509_V_ERR_CERT_HAS_EXPIRED:
            case X509_V_ERR_CERT_NOT_YET_VALID:
                if (depth > 0)
                    verdict = kReasonIssuerNotValid;
                break;
            default:
                break;
            }
        }
        X509_STORE_CTX_cleanup(m_context);
    }
    sk_X509_free(untrusted);
    X509_free(leaf);
    return verdict;
}

bool ChainJudge::RevokedByCachedAnswer(CERTCertificate* id, int64_t now)
{
    if (!m_checkRevocation || !m_cache)
        return false;
    Prepare();
    X509* leaf = Decode(id->derCert.data, id->derCert.len);
    if (!leaf)
        return false;
    X509* issuer = IssuerOf(leaf);
    const bool revoked = issuer && OcspRevoked(leaf, issuer, now);
    X509_free(leaf);
    return revoked;
}

}  // namespace vnnss
