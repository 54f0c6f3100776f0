/*
 * Plays a time-stamping authority for tests: it takes an encoded request and returns an encoded
 * reply from OpenSSL's responder, either sound or spoiled in one chosen way. The constructor fixes
 * the fault and prepares keys and certificates, read from PEM files or generated; Respond then
 * uses them for each request, and CaPem hands out the generated root. Rejection, altered nonce or
 * imprint, missing usage and unknown issuer are produced here. The remaining faults are only named
 * here, and Respond answers them as it does none. Failures surface as std::runtime_error.
 */
#include "Authority.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

namespace vntsa {
namespace {

// The freeing function is part of the type, so an owner needs no stored function pointer, and each
// OpenSSL object is released by its own function on return and on throw alike.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const
    {
        Free(p);
    }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;
using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Cert = Owned<X509, X509_free>;

const std::pair<const char*, Fault> kFaults[] = {
    {"none", Fault::None},
    {"reject", Fault::Reject},
    {"wrong-nonce", Fault::WrongNonce},
    {"wrong-imprint", Fault::WrongImprint},
    {"no-eku", Fault::NoEku},
    {"untrusted", Fault::Untrusted},
    {"garbage", Fault::Garbage},
    {"http-error", Fault::HttpError},
    {"silent", Fault::Silent},
    {"trickle", Fault::Trickle},
    {"oversize", Fault::Oversize},
};

// A test policy under the documentation arc: vntsa's tokens claim nothing real.
const char kPolicy[] = "1.3.6.1.4.1.55555.1.1";

// Adds the oldest queued OpenSSL error to the text, then empties the queue, so that a later
// failure does not report this one's leftovers.
[[noreturn]] void Fail(const std::string& what)
{
    std::string text = what;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += std::string(": ") + buffer;
    }
    ERR_clear_error();
    throw std::runtime_error(text);
}

// A fresh key on each call, so generated certificates differ from run to run and clients need the
// current CaPem.
Key NewKey()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        Fail("cannot generate a key");
    return key;
}

// A certificate for `key` named `name`, issued by `issuer` (itself when null), with the
// extensions given as OpenSSL's configuration texts.
Cert MakeCert(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey,
              const std::vector<std::pair<int, const char*>>& extensions, long lifetime = 365L * 24 * 3600)
{
    static std::atomic<long> serial{1};
    Cert cert(X509_new());
    if (!cert)
        Fail("out of memory");
    // The value 2 stands for X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    // The counter separates certificates of one process, the clock those of different runs: at a
    // time ending in 12345 the first one gets 12345 * 100 + 1 = 1234501.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++ + long(std::time(nullptr) % 100000) * 100);
    // Valid from an hour ago, so that a client whose clock runs a little behind does not find it
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("vntsa test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX context;
    // The "hash" and "keyid" texts are computed from these certificates, so the public key must be
    // set before, and the issuer must already carry its own key identifier.
    X509V3_set_ctx(&context, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!extension || !X509_add_ext(cert.get(), extension, -1))
            Fail(std::string("cannot add extension ") + value);
        // X509_add_ext put a copy into the certificate, so this one is still ours to free.
        X509_EXTENSION_free(extension);
    }
    // Comes last because the signature covers everything set above. Without an issuer key the
    // certificate signs itself.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()))
        Fail("cannot sign a certificate");
    return cert;
}

Cert MakeCa(EVP_PKEY* key, const char* name)
{
    return MakeCert(key, name, nullptr, nullptr,
                    {{NID_basic_constraints, "critical,CA:TRUE"},
                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                     {NID_subject_key_identifier, "hash"}});
}

// `lifetime` is in seconds; zero or less means one year, 31536000 seconds. Without `timeStamping`
// the certificate is the same except for the missing extended usage.
Cert MakeSigner(EVP_PKEY* key, const char* name, X509* ca, EVP_PKEY* caKey, bool timeStamping, long lifetime)
{
    std::vector<std::pair<int, const char*>> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                           {NID_key_usage, "critical,digitalSignature"},
                                                           {NID_subject_key_identifier, "hash"},
                                                           {NID_authority_key_identifier, "keyid"}};
    if (timeStamping)
        extensions.push_back({NID_ext_key_usage, "critical,timeStamping"});
    return MakeCert(key, name, ca, caKey, extensions, lifetime > 0 ? lifetime : 365L * 24 * 3600);
}

// Reads in binary and in chunks, so the size need not be known beforehand. An empty file gives an
// empty string, which the PEM readers then turn down.
std::string ReadFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("cannot open " + path);
    std::string data;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.append(chunk, n);
    std::fclose(file);
    return data;
}

std::string Der(TS_RESP* response)
{
    // With a null pointer OpenSSL allocates the buffer itself; it is copied into the string and
    // has to be freed with OPENSSL_free.
    unsigned char* out = nullptr;
    const int n = i2d_TS_RESP(response, &out);
    if (n <= 0)
        Fail("cannot encode the reply");
    std::string der(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    return der;
}

// The responder calls this for each token and frees the number it gets; null makes it fail. The
// counter is shared by all authorities of the process and starts at 1 in each run.
ASN1_INTEGER* NextSerial(TS_RESP_CTX*, void*)
{
    static std::atomic<long> serial{1};
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    if (number)
        ASN1_INTEGER_set(number, serial++);
    return number;
}

// The request with its nonce or digest changed, so that the responder signs a token that does
// not match what the client asked.
std::string Altered(const std::string& request, Fault fault)
{
    const auto* p = reinterpret_cast<const unsigned char*>(request.data());
    Owned<TS_REQ, TS_REQ_free> parsed(d2i_TS_REQ(nullptr, &p, long(request.size())));
    if (!parsed)
        return request;  // the responder answers it as bad data
    if (fault == Fault::WrongNonce) {
        // A new number is zero, so a request without a nonce gets 1, which the client never sent;
        // a nonce of 41 becomes 42.
        Owned<BIGNUM, BN_free> number(BN_new());
        if (const ASN1_INTEGER* nonce = TS_REQ_get_nonce(parsed.get()))
            ASN1_INTEGER_to_BN(nonce, number.get());
        BN_add_word(number.get(), 1);
        Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(number.get(), nullptr));
        // The request takes a copy, so the local owner still frees its own.
        TS_REQ_set_nonce(parsed.get(), nonce.get());
    } else {
        ASN1_OCTET_STRING* digest = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(parsed.get()));
        std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                          size_t(ASN1_STRING_length(digest)));
        // An exclusive or with a non-zero value is sure to change the byte. The length stays the
        // same, as the responder checks it against the digest algorithm.
        if (!bytes.empty())
            bytes[0] = char(bytes[0] ^ 0x5a);
        ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    }
    unsigned char* out = nullptr;
    const int n = i2d_TS_REQ(parsed.get(), &out);
    if (n <= 0)
        return request;
    std::string der(reinterpret_cast<char*>(out), size_t(n));
    OPENSSL_free(out);
    return der;
}

// A rejection with a status text and the failure badRequest, encoded by hand: the responder makes
// rejections only for requests it cannot serve.
std::string Rejection()
{
    const std::string text = "vntsa: request rejected";
    // Each layer is a tag, one length byte and the content. The text's 23 bytes grow to 25, then
    // 27 with the sequence around them; the status fields make 34, the next layer 36 and the whole
    // reply 38. One length byte reaches only to 127, so the text may have at most 114 bytes.
    std::string freeText = std::string("\x0c") + char(text.size()) + text;
    freeText = std::string("\x30") + char(freeText.size()) + freeText;
    const std::string status = std::string("\x02\x01\x02", 3) + freeText + std::string("\x03\x02\x05\x20", 4);
    const std::string info = std::string("\x30") + char(status.size()) + status;
    return std::string("\x30") + char(info.size()) + info;
}

}  // namespace

// The match is exact, including case. An unknown name leaves `fault` unchanged.
bool ParseFault(const std::string& name, Fault& fault)
{
    for (const auto& [text, value] : kFaults) {
        if (name == text) {
            fault = value;
            return true;
        }
    }
    return false;
}

const char* FaultNames()
{
    // Written out by hand beside kFaults, so a new fault has to be added in both places.
    return "none, reject, wrong-nonce, wrong-imprint, no-eku, untrusted, garbage, http-error, silent, trickle, "
           "oversize";
}

// With given files `ca` and `caKey` stay empty, unless the fault calls for generated certificates.
// `signerCa` is set only for the untrusted fault.
struct Authority::Keys {
    Key caKey;
    Cert ca;        // what clients are told to trust
    Key signerKey;  // the key the tokens are signed with
    Cert signer;
    Cert signerCa;            // the signer's issuer, when it is not `ca`
    std::vector<Cert> chain;  // sent with the given signer's certificate
};

// Takes both files or neither. `lifetime` applies only to a generated signer certificate.
Authority::Authority(Fault fault, const std::string& keyFile, const std::string& certFile, long lifetime)
    : m_keys(std::make_unique<Keys>()), m_fault(fault)
{
    Keys& k = *m_keys;
    if (!keyFile.empty() || !certFile.empty()) {
        if (keyFile.empty() || certFile.empty())
            throw std::runtime_error("--key and --cert go together");
        // The memory BIOs below read these strings in place, so the strings must outlive them.
        const std::string keyPem = ReadFile(keyFile), certPem = ReadFile(certFile);
        Owned<BIO, BIO_free> keyBio(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
        Owned<BIO, BIO_free> certBio(BIO_new_mem_buf(certPem.data(), int(certPem.size())));
        k.signerKey.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
        if (!k.signerKey)
            Fail("cannot read the key " + keyFile);
        // The first certificate in the file is the signer's; those after it become the chain, in
        // file order.
        k.signer.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
        if (!k.signer)
            Fail("cannot read the certificate " + certFile);
        while (X509* next = PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr))
            k.chain.emplace_back(next);
        // Running out of certificates leaves an error in OpenSSL's queue, which the next Fail
        // would report as its cause.
        ERR_clear_error();  // the end of the file
    }
    // These two faults lie in the certificate itself, so given files are read and then replaced by
    // a generated signer.
    if (k.signer && fault != Fault::NoEku && fault != Fault::Untrusted)
        return;
    k.caKey = NewKey();
    k.ca = MakeCa(k.caKey.get(), "vntsa Test CA");
    k.signerKey = NewKey();
    if (fault == Fault::Untrusted) {
        // The signer comes from a second root while CaPem still hands out the first, so the token
        // is well formed and only its trust fails. The second root's key is needed for this one
        // signature and is dropped afterwards.
        Key otherKey = NewKey();
        k.signerCa = MakeCa(otherKey.get(), "vntsa Unknown CA");
        k.signer =
            MakeSigner(k.signerKey.get(), "vntsa Time Stamping", k.signerCa.get(), otherKey.get(), true, lifetime);
    } else {
        k.signer = MakeSigner(k.signerKey.get(), "vntsa Time Stamping", k.ca.get(), k.caKey.get(),
                              fault != Fault::NoEku, lifetime);
    }
}

// Defined here because Keys is complete only in this file, and the owning pointer needs that to
// delete it.
Authority::~Authority() = default;

std::string Authority::CaPem() const
{
    // No root was generated when the given files are in use; clients then need the issuer from
    // elsewhere.
    if (!m_keys->ca)
        return {};
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), m_keys->ca.get());
    char* data = nullptr;
    // `data` points into the BIO's own memory, so it is copied before the BIO goes.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

// A request the responder cannot serve still gets an encoded reply that carries its refusal; only
// a failure on this side throws.
std::string Authority::Respond(const std::string& request)
{
    if (m_fault == Fault::Reject)
        return Rejection();
    const std::string asked =
        m_fault == Fault::WrongNonce || m_fault == Fault::WrongImprint ? Altered(request, m_fault) : request;

    // OpenSSL's responder refuses a signer without the time-stamping usage, so for that fault it
    // signs with a sound certificate and the token is signed again below.
    Keys& k = *m_keys;
    // Declared outside the branch because `signer` and `signerKey` merely borrow from them until
    // the reply is made.
    Key soundKey;
    Cert soundCert;
    X509* signer = k.signer.get();
    EVP_PKEY* signerKey = k.signerKey.get();
    if (m_fault == Fault::NoEku) {
        soundKey = NewKey();
        soundCert = MakeSigner(soundKey.get(), "vntsa Inner", k.ca.get(), k.caKey.get(), true, 0);
        signer = soundCert.get();
        signerKey = soundKey.get();
    }

    Owned<TS_RESP_CTX, TS_RESP_CTX_free> context(TS_RESP_CTX_new());
    Owned<ASN1_OBJECT, ASN1_OBJECT_free> policy(OBJ_txt2obj(kPolicy, 1));
    if (!context || !policy || !TS_RESP_CTX_set_signer_cert(context.get(), signer) ||
        !TS_RESP_CTX_set_signer_key(context.get(), signerKey) ||
        !TS_RESP_CTX_set_def_policy(context.get(), policy.get()) ||
        !TS_RESP_CTX_set_signer_digest(context.get(), EVP_sha256()) ||
        !TS_RESP_CTX_set_ess_cert_id_digest(context.get(), EVP_sha256()) ||
        !TS_RESP_CTX_set_accuracy(context.get(), 1, 0, 0))
        Fail("cannot set up the responder");
    // A request with a digest outside this list is refused by the responder in its reply.
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sha1()})
        TS_RESP_CTX_add_md(context.get(), md);
    TS_RESP_CTX_set_serial_cb(context.get(), NextSerial, nullptr);
    if (k.signerCa || !k.chain.empty()) {
        // The stack only borrows the certificates: sk_X509_free releases the stack alone, and Keys
        // goes on owning them.
        STACK_OF(X509)* chain = sk_X509_new_null();
        if (k.signerCa)
            sk_X509_push(chain, k.signerCa.get());
        for (const Cert& c : k.chain)
            sk_X509_push(chain, c.get());
        TS_RESP_CTX_set_certs(context.get(), chain);  // copies
        sk_X509_free(chain);
    }
    Owned<BIO, BIO_free> input(BIO_new_mem_buf(asked.data(), int(asked.size())));
    Owned<TS_RESP, TS_RESP_free> response(TS_RESP_create_response(context.get(), input.get()));
    if (!response)
        Fail("cannot make a reply");
    // Without TSTInfo the responder has refused the request, so there is no token to sign again
    // and its reply goes out as it is.
    if (m_fault != Fault::NoEku || !TS_RESP_get_tst_info(response.get()))
        return Der(response.get());

    // The TSTInfo signed again, with CMS, by the certificate that lacks the usage.
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    unsigned char* infoDer = nullptr;
    const int infoLength = i2d_TS_TST_INFO(info, &infoDer);
    if (infoLength <= 0)
        Fail("cannot encode TSTInfo");
    // Reads infoDer in place, so that buffer may be freed only after CMS_final.
    Owned<BIO, BIO_free> content(BIO_new_mem_buf(infoDer, infoLength));
    // CMS_PARTIAL keeps the structure open, so that the content type and the attribute can be
    // added before signing; CMS_BINARY keeps the content from being changed as text.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    CMS_SignerInfo* signerInfo =
        cms ? CMS_add1_signer(cms.get(), k.signer.get(), k.signerKey.get(), EVP_sha256(), flags) : nullptr;
    // The signed attribute ties the token to its certificate by hash. It has to name the real
    // signer here, so that the missing usage stays the token's only flaw.
    Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free> essCert(
        OSSL_ESS_signing_cert_v2_new_init(EVP_sha256(), k.signer.get(), nullptr, 0));
    unsigned char* essDer = nullptr;
    const int essLength = essCert ? i2d_ESS_SIGNING_CERT_V2(essCert.get(), &essDer) : 0;
    // The order counts: CMS_final signs the attributes, so both additions must come before it.
    const bool signedAgain = signerInfo && essLength > 0 &&
                             CMS_set1_eContentType(cms.get(), OBJ_nid2obj(NID_id_smime_ct_TSTInfo)) &&
                             CMS_signed_add1_attr_by_NID(signerInfo, NID_id_smime_aa_signingCertificateV2,
                                                         V_ASN1_SEQUENCE, essDer, essLength) &&
                             CMS_final(cms.get(), content.get(), nullptr, flags);
    OPENSSL_free(essDer);
    OPENSSL_free(infoDer);
    if (!signedAgain)
        Fail("cannot sign the token");
    unsigned char* cmsDer = nullptr;
    const int cmsLength = i2d_CMS_ContentInfo(cms.get(), &cmsDer);
    const unsigned char* p = cmsDer;
    // The response holds its token as PKCS7, so the CMS structure is encoded and read back as that
    // type.
    PKCS7* token = cmsLength > 0 ? d2i_PKCS7(nullptr, &p, cmsLength) : nullptr;
    OPENSSL_free(cmsDer);
    if (!token)
        Fail("cannot re-read the token");
    // `info` belongs to the response, which frees its old TSTInfo when a new one is set; hence the
    // duplicate.
    TS_RESP_set_tst_info(response.get(), token, TS_TST_INFO_dup(info));  // takes both
    return Der(response.get());
}

}  // namespace vntsa
