#include "ChainJudge.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <system_error>
#include <thread>

#include <cert.h>
#include <certt.h>
#include <keyhi.h>
#include <pkcs11n.h>
#include <secoid.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "DigitalIdReason.h"
#include "OcspCache.h"

namespace vnnss {
namespace {

// How far above an ID the candidates for its chain are gathered.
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

// With a digest fetched once: OpenSSL 3 looks an implicit one up (under its locks) on every call.
std::string Digest(EVP_MD* md, const unsigned char* data, size_t length)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!md || EVP_Digest(data, length, digest, &size, md, nullptr) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), size);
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
    for (auto& [ca, state] : m_states)
        if (state.key)
            SECKEY_DestroyPublicKey(state.key);
    EVP_MD_free(m_sha1);
    EVP_MD_free(m_sha256);
    for (EVP_MD* md : m_digests)
        EVP_MD_free(md);
    X509_STORE_CTX_free(m_context);
    X509_STORE_free(m_store);
    for (X509* ca : m_cas)
        X509_free(ca);
    for (auto& [issuer, crls] : m_crls)
        for (Crl& crl : crls)
            X509_CRL_free(crl.crl);
}

void ChainJudge::AddCertificate(const unsigned char* der, size_t length, const unsigned char* subject,
                                size_t subjectLength)
{
    m_names[std::string(reinterpret_cast<const char*>(subject), subjectLength)].ders.emplace_back(der, der + length);
}

bool ChainJudge::HasName(const std::string& subject) const
{
    return m_names.count(subject) > 0;
}

const std::vector<X509*>& ChainJudge::CasNamed(const std::string& subject)
{
    static const std::vector<X509*> none;
    const auto found = m_names.find(subject);
    if (found == m_names.end())
        return none;
    Name& name = found->second;
    if (name.decoded)
        return name.certs;
    // Decoded when an ID first needs them: OpenSSL 3 takes long over each key, and the built-in
    // roots alone are about 150.
    name.decoded = true;
    std::unordered_set<std::string> seen;
    for (const std::vector<unsigned char>& der : name.ders) {
        const std::string sha1 = Digest(m_sha1, der.data(), der.size());
        if (!seen.insert(sha1).second)
            continue;  // the same CA in the database and among the built-in roots
        X509* cert = Decode(der.data(), der.size());
        if (!cert)
            continue;
        m_cas.push_back(cert);
        const Trust trust = TrustOf(sha1);
        m_caTrust[cert] = trust;
        if (trust == Trust::kAnchor)
            X509_STORE_add_cert(m_store, cert);
        name.certs.push_back(cert);
    }
    name.ders.clear();
    return name.certs;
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
    m_sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    m_digests[0] = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    m_digests[1] = EVP_MD_fetch(nullptr, "SHA384", nullptr);
    m_digests[2] = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    if (!m_store || !m_context)
        return;
    // Any certificate the database trusts as a CA ends a chain, as in NSS (not only self-signed roots).
    X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(m_store), X509_V_FLAG_PARTIAL_CHAIN);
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
            for (X509* issuer : CasNamed(NameDer(X509_get_issuer_name(c)))) {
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

int32_t ChainJudge::CrlVerdict(const std::string& issuerName, const ASN1_INTEGER* serial, X509* issuer, int64_t now)
{
    const auto found = m_crls.find(issuerName);
    if (found == m_crls.end())
        return 0;
    time_t at = time_t(now);
    for (Crl& crl : found->second) {
        auto checked = crl.checked.find(issuer);
        if (checked == crl.checked.end()) {
            const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl.crl);
            const bool good =
                X509_CRL_verify(crl.crl, X509_get0_pubkey(issuer)) == 1 &&
                !((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(issuer) & KU_CRL_SIGN)) &&
                X509_cmp_time(X509_CRL_get0_lastUpdate(crl.crl), &at) < 0 && (!next || X509_cmp_time(next, &at) > 0);
            checked = crl.checked.emplace(issuer, good).first;
        }
        if (!checked->second)
            return kAskNss;  // NSS's rules on a list it cannot use are its own
        X509_REVOKED* entry = nullptr;
        if (X509_CRL_get0_by_serial(crl.crl, &entry, const_cast<ASN1_INTEGER*>(serial)) == 1 &&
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
    for (X509* issuer : CasNamed(NameDer(X509_get_issuer_name(cert))))
        if (X509_check_issued(issuer, cert) == X509_V_OK && X509_verify(cert, X509_get0_pubkey(issuer)) == 1)
            return issuer;
    return nullptr;
}

namespace {

// A critical extension other than those whose rules both sides apply the same way: whether it
// voids the ID is NSS's to say.
bool UnusualCriticalExtension(CERTCertificate* id)
{
    for (CERTCertExtension** e = id->extensions; e && *e; ++e) {
        const SECItem& critical = (*e)->critical;
        if (critical.len == 0 || critical.data[0] == 0)
            continue;
        switch (SECOID_FindOIDTag(&(*e)->id)) {
        case SEC_OID_X509_KEY_USAGE:
        case SEC_OID_X509_EXT_KEY_USAGE:
        case SEC_OID_X509_BASIC_CONSTRAINTS:
        case SEC_OID_X509_SUBJECT_ALT_NAME:
            break;
        default:
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t ChainJudge::Judge(CERTCertificate* id, int64_t now)
{
    const std::vector<X509*>* issuers = nullptr;
    const int32_t early = Precheck(id, now, issuers);
    return early != kGoOn ? early : Finish(id, now, Signer(id, *issuers, m_verifiers));
}

std::vector<int32_t> ChainJudge::JudgeAll(const std::vector<CERTCertificate*>& ids, int64_t now)
{
    std::vector<int32_t> verdicts(ids.size(), kAskNss);
    std::vector<const std::vector<X509*>*> issuers(ids.size(), nullptr);
    std::vector<size_t> open;
    for (size_t k = 0; k < ids.size(); ++k) {
        verdicts[k] = Precheck(ids[k], now, issuers[k]);
        if (verdicts[k] == kGoOn)
            open.push_back(k);
    }
    // The signatures are most of the work and need nothing shared that changes: several threads.
    std::vector<X509*> signers(ids.size(), nullptr);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        Verifiers verifiers;
        for (size_t i = next++; i < open.size(); i = next++)
            signers[open[i]] = Signer(ids[open[i]], *issuers[open[i]], verifiers);
    };
    std::vector<std::thread> threads;
    const size_t wanted = open.size() < 256 ? 0 : std::min<size_t>(std::thread::hardware_concurrency(), 8);
    try {
        for (size_t t = 1; t < wanted; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // no more threads to be had: the ones there are (and this one) do it all
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
    for (size_t k : open)
        verdicts[k] = Finish(ids[k], now, signers[k]);
    return verdicts;
}

int32_t ChainJudge::Precheck(CERTCertificate* id, int64_t now, const std::vector<X509*>*& issuers)
{
    const int32_t times = TimesVerdict(id, PRTime(now) * PR_USEC_PER_SEC);
    if (times != kReasonUsable)
        return times;
    // The ID's own usages as NSS decoded them (all allowed when the extension is absent), checked
    // as NSS checks an e-mail signer.
    if (!(id->keyUsage & (KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION)) || !(id->nsCertType & NS_CERT_TYPE_EMAIL))
        return kReasonKeyUsage;

    Prepare();
    if (!m_store || !m_context || !m_sha1)
        return kAskNss;
    const Trust own = TrustOf(Digest(m_sha1, id->derCert.data, id->derCert.len));
    if (own == Trust::kAnchor || own == Trust::kDistrusted || own == Trust::kPeer)
        return kAskNss;  // trust set on the ID itself: NSS's own rules for it
    issuers = &CasNamed(std::string(reinterpret_cast<const char*>(id->derIssuer.data), id->derIssuer.len));
    if (issuers->empty())
        return kReasonUntrustedIssuer;  // nothing of that name to chain to, for NSS either
    for (X509* candidate : *issuers)
        StateOf(candidate);  // its key, before any thread needs it
    return kGoOn;
}

ChainJudge::Verifiers::~Verifiers()
{
    for (auto& [key, context] : contexts)
        EVP_PKEY_CTX_free(context);
}

int ChainJudge::QuickVerify(CERTCertificate* id, X509* ca, Verifiers& verifiers) const
{
    // The usual signatures, on keys of the usual sizes: checked by OpenSSL on a context made once
    // per CA and thread (NSS's own check imports the key into its token on every call, under its
    // locks). Anything else is left to NSS and its algorithm policy.
    const SECItem& oid = id->signatureWrap.signatureAlgorithm.algorithm;
    const SECItem& parameters = id->signatureWrap.signatureAlgorithm.parameters;
    static const struct {
        unsigned char oid[9];
        unsigned int length;
        int keyType;
        int digest;  // index into m_digests
    } kAlgorithms[] = {
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9, EVP_PKEY_RSA, 0},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}, 9, EVP_PKEY_RSA, 1},
        {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}, 9, EVP_PKEY_RSA, 2},
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}, 8, EVP_PKEY_EC, 0},
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03}, 8, EVP_PKEY_EC, 1},
        {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04}, 8, EVP_PKEY_EC, 2},
    };
    const auto* algorithm = std::find_if(std::begin(kAlgorithms), std::end(kAlgorithms), [&](const auto& a) {
        return oid.len == a.length && std::equal(a.oid, a.oid + a.length, oid.data);
    });
    if (algorithm == std::end(kAlgorithms))
        return -1;
    // RSA: absent or NULL parameters; ECDSA: none.
    static const unsigned char kNull[] = {0x05, 0x00};
    if (parameters.len != 0 &&
        !(algorithm->keyType == EVP_PKEY_RSA && parameters.len == 2 && std::equal(kNull, kNull + 2, parameters.data)))
        return -1;
    EVP_PKEY* key = X509_get0_pubkey(ca);
    EVP_MD* md = m_digests[algorithm->digest];
    if (!key || !md || EVP_PKEY_get_base_id(key) != algorithm->keyType ||
        EVP_PKEY_get_bits(key) < (algorithm->keyType == EVP_PKEY_RSA ? 2048 : 256))
        return -1;

    EVP_PKEY_CTX*& context = verifiers.contexts[{ca, algorithm->digest}];
    if (!context) {
        context = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
        if (!context || EVP_PKEY_verify_init(context) != 1 ||
            (algorithm->keyType == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1) ||
            EVP_PKEY_CTX_set_signature_md(context, md) != 1) {
            EVP_PKEY_CTX_free(context);
            context = nullptr;
            return -1;
        }
    }
    const std::string digest = Digest(md, id->signatureWrap.data.data, id->signatureWrap.data.len);
    const SECItem& signature = id->signatureWrap.signature;  // a bit string: its length in bits
    if (digest.empty() || signature.len % 8 != 0)
        return -1;
    return EVP_PKEY_verify(context, signature.data, signature.len / 8,
                           reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1
               ? 1
               : 0;
}

X509* ChainJudge::Signer(CERTCertificate* id, const std::vector<X509*>& issuers, Verifiers& verifiers) const
{
    for (X509* candidate : issuers) {
        const int quick = QuickVerify(id, candidate, verifiers);
        if (quick == 1)
            return candidate;
        if (quick == 0)
            continue;
        const auto state = m_states.find(candidate);
        if (state != m_states.end() && state->second.key &&
            CERT_VerifySignedDataWithPublicKey(&id->signatureWrap, state->second.key, nullptr) == SECSuccess)
            return candidate;
    }
    return nullptr;
}

int32_t ChainJudge::Finish(CERTCertificate* id, int64_t now, X509* signer)
{
    // Its CA is in the database, but no key of that name made its signature by our check (or
    // NSS's, with its algorithm policy): a bad signature, or a policy NSS applies. NSS says which.
    if (!signer)
        return kAskNss;
    // Once one ID of its CA was judged in full, what lies above the CA is known.
    const IssuerState& state = StateOf(signer);
    if (!state.known)
        return FullJudge(id, now, signer);
    if (state.verdict != kReasonUsable)
        return state.verdict;
    if (UnusualCriticalExtension(id))
        return kAskNss;
    return LeafRevocation(id, signer, now);
}

ChainJudge::IssuerState& ChainJudge::StateOf(X509* ca)
{
    IssuerState& state = m_states[ca];
    if (!state.decoded) {
        state.decoded = true;
        unsigned char* der = nullptr;
        const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(ca), &der);
        if (length > 0) {
            SECItem item{siBuffer, der, static_cast<unsigned int>(length)};
            if (CERTSubjectPublicKeyInfo* spki = SECKEY_DecodeDERSubjectPublicKeyInfo(&item)) {
                state.key = SECKEY_ExtractPublicKey(spki);
                SECKEY_DestroySubjectPublicKeyInfo(spki);
            }
        }
        OPENSSL_free(der);
    }
    return state;
}

int32_t ChainJudge::LeafRevocation(CERTCertificate* id, X509* issuer, int64_t now)
{
    if (!m_checkRevocation)
        return kReasonUsable;
    const std::string issuerName(reinterpret_cast<const char*>(id->derIssuer.data), id->derIssuer.len);
    if (m_crls.count(issuerName)) {
        std::vector<unsigned char> der{0x02, static_cast<unsigned char>(id->serialNumber.len)};
        der.insert(der.end(), id->serialNumber.data, id->serialNumber.data + id->serialNumber.len);
        const unsigned char* p = der.data();
        ASN1_INTEGER* serial = id->serialNumber.len < 128 ? d2i_ASN1_INTEGER(nullptr, &p, long(der.size())) : nullptr;
        const int32_t crl = serial ? CrlVerdict(issuerName, serial, issuer, now) : kAskNss;
        ASN1_INTEGER_free(serial);
        if (crl == kAskNss)
            return kAskNss;
        if (crl == 1)
            return kReasonRevoked;
    }
    if (!m_cachedNames.empty() && m_sha256) {
        const std::string digest = Digest(m_sha256, id->derCert.data, id->derCert.len);
        if (m_cachedNames.count(OcspCache::FileNameOfSha256(digest))) {
            X509* leaf = Decode(id->derCert.data, id->derCert.len);
            const bool revoked = leaf && OcspRevoked(leaf, issuer, now);
            X509_free(leaf);
            if (revoked)
                return kReasonRevokedOcsp;
        }
    }
    return kReasonUsable;
}

int32_t ChainJudge::FullJudge(CERTCertificate* id, int64_t now, X509* signer)
{
    X509* leaf = Decode(id->derCert.data, id->derCert.len);
    if (!leaf)
        return kAskNss;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    int32_t verdict = kAskNss;
    if (untrusted && Candidates(leaf, untrusted) && X509_STORE_CTX_init(m_context, m_store, leaf, untrusted) == 1) {
        X509_STORE_CTX_set_time(m_context, 0, time_t(now));
        const bool verified = X509_verify_cert(m_context) == 1;
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(m_context);
        const int n = chain ? sk_X509_num(chain) : 0;
        // What is found above the ID's own CA holds for all its IDs (as long as no CA above
        // constrains names, which depends on each ID).
        bool shared = n > 1 && sk_X509_value(chain, 1) == signer;
        int32_t above = kAskNss;
        if (verified && !shared) {
            // OpenSSL accepts a chain through another CA than the one whose key made the signature
            // by our check (or NSS's): NSS decides.
            verdict = kAskNss;
        } else if (verified) {
            above = kReasonUsable;
            for (int k = 1; k < n; ++k) {
                X509* ca = sk_X509_value(chain, k);
                const uint32_t flags = X509_get_extension_flags(ca);
                // A CA whose e-mail use NSS may see otherwise (its own extended key usage or
                // certificate type): NSS decides.
                if ((flags & EXFLAG_NSCERT) ||
                    ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(ca) & (XKU_SMIME | XKU_ANYEKU))))
                    above = kAskNss;
                if (X509_get_ext_by_NID(ca, NID_name_constraints, -1) >= 0)
                    shared = false;
            }
            for (int k = 1; k + 1 < n && above == kReasonUsable && m_checkRevocation; ++k) {
                X509* cert = sk_X509_value(chain, k);
                const int32_t crl = CrlVerdict(NameDer(X509_get_issuer_name(cert)), X509_get0_serialNumber(cert),
                                               sk_X509_value(chain, k + 1), now);
                above = crl == 1 ? kReasonRevoked : crl == kAskNss ? kAskNss : kReasonUsable;
            }
            if (above != kReasonUsable)
                verdict = above;
            else
                verdict = UnusualCriticalExtension(id) ? kAskNss : LeafRevocation(id, signer, now);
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
                if (at && !HasName(NameDer(X509_get_issuer_name(at))))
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
            // Only a fault above the ID's own CA is that CA's for all its IDs.
            above = verdict;
            shared = shared && depth > 0;
        }
        if (shared) {
            IssuerState& state = StateOf(signer);
            state.known = true;
            state.verdict = above;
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
