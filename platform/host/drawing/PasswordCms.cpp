/*
 * Encrypts a text under a password into a DER-encoded CMS AuthEnvelopedData and opens such a
 * structure again, with OpenSSL doing the cryptography. Decryption first walks the raw DER by hand
 * to read the requested key-derivation rounds, so an excessive count is turned down before OpenSSL
 * derives a key from it. Only then is the structure parsed, the content key unwrapped with the
 * password, and the content decrypted and authenticated. A failed unwrap and a failed
 * authentication check give different results. Output strings are assigned as the last step of a
 * successful call.
 */
#include "PasswordCms.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstring>
#include <memory>

#include <vnwin32/owned.h>

namespace vndrawing {

namespace {

using Bio = vnwin32::Owned<BIO, BIO_free>;
using Cms = vnwin32::Owned<CMS_ContentInfo, CMS_ContentInfo_free>;

// Takes the newest entry of OpenSSL's error queue, then empties the queue so that a later failure
// does not report this one. It has to run before another OpenSSL call changes the queue.
std::string LastError()
{
    unsigned long e = ERR_peek_last_error();
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

// The BIO keeps ownership of the memory it points to, so the bytes are copied out while the BIO is
// still alive. An empty BIO gives an empty string.
std::string MemContents(BIO* b)
{
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// One TLV; false when it does not fit in [p, end).
struct Tlv {
    const unsigned char* content = nullptr;
    long length = 0;
    int tag = 0;
    int cls = 0;
    bool constructed = false;
};

// Reads one element and moves p past its content; p stays where it was on failure. For the bytes
// 30 03 02 01 05, t gets the SEQUENCE tag and length 3, t.content points at the 02, and p advances
// by 5. To go inside an element, the caller sets p and end from t.content and t.length.
bool Next(const unsigned char*& p, const unsigned char* end, Tlv& t)
{
    if (p >= end)
        return false;
    const unsigned char* q = p;
    int r = ASN1_get_object(&q, &t.length, &t.tag, &t.cls, end - p);
    if ((r & 0x80) || (r & 0x01))
        return false;  // error, or indefinite length (DER has none)
    t.constructed = (r & V_ASN1_CONSTRUCTED) != 0;
    t.content = q;
    if (t.length < 0 || t.length > end - q)
        return false;
    p = q + t.length;
    return true;
}

}  // namespace

// Returns the fixed spelling because KeyBits compares case-sensitively: "aes-256-gcm" becomes
// "AES-256-GCM", for which KeyBits gives 256. A name outside the list gives nullopt.
std::optional<std::string> PasswordCms::CanonicalCipher(const std::string& name)
{
    for (const char* c : {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"})
        if (strcasecmp(name.c_str(), c) == 0)
            return std::string(c);
    return std::nullopt;
}

int PasswordCms::KeyBits(const std::string& cipher)
{
    if (cipher == "AES-128-GCM")
        return 128;
    if (cipher == "AES-192-GCM")
        return 192;
    if (cipher == "AES-256-GCM")
        return 256;
    return 0;
}

bool PasswordCms::Encrypt(const std::string& cipherName, const SecretBytes& password, const std::string& plain,
                          int iterations, std::string& der, std::string& why)
{
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(cipherName.c_str());
    // The lookup by name also finds ciphers without authentication, such as CBC ones, which cannot
    // be used for AuthEnvelopedData.
    if (!cipher || !(EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER)) {
        why = "the cipher " + cipherName + " is not available";
        return false;
    }
    Cms cms(CMS_AuthEnvelopedData_create(cipher));
    if (!cms) {
        why = LastError();
        return false;
    }
    // The recipient takes over its copy of the password and wipes it when it is freed.
    auto* pass = static_cast<unsigned char*>(OPENSSL_malloc(password.Size() ? password.Size() : 1));
    if (!pass) {
        why = "out of memory";
        return false;
    }
    if (password.Size())
        std::memcpy(pass, password.Data(), password.Size());
    if (!CMS_add0_recipient_password(cms.get(), iterations, NID_undef, NID_undef, pass,
                                     static_cast<ossl_ssize_t>(password.Size()), EVP_aes_256_cbc())) {
        // Wiped as well as freed, because the block holds the password in clear.
        OPENSSL_clear_free(pass, password.Size());
        why = LastError();
        return false;
    }
    // A new AuthEnvelopedData is detached by default and would carry no content.
    CMS_set_detached(cms.get(), 0);
    Bio in(BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size())));
    Bio out(BIO_new(BIO_s_mem()));
    // CMS_final reads the text and encrypts it; CMS_BINARY keeps its line endings from being
    // converted, so the decrypted bytes equal the input. Only after that can the structure be
    // written out as DER.
    if (!in || !out || !CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) || !i2d_CMS_bio(out.get(), cms.get())) {
        why = LastError();
        return false;
    }
    der = MemContents(out.get());
    return true;
}

PasswordCms::Result PasswordCms::Decrypt(const std::string& der, const SecretBytes& password, std::string& plain,
                                         std::string& why)
{
    // Reads the count from the bytes alone, before OpenSSL's own parser sees them and before a key
    // is derived.
    std::optional<long> rounds = Iterations(der);
    if (!rounds) {
        why = "the encrypted content is not a password-protected CMS structure";
        return Result::Damaged;
    }
    // Both ends of the range are accepted: 1 and 10000000 pass, 0 and 10000001 do not.
    if (*rounds < 1 || *rounds > kMaxIterations) {
        why = "the encrypted content asks for " + std::to_string(*rounds) + " key-derivation rounds";
        return Result::Damaged;
    }
    Bio in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    Cms cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_id_smime_ct_authEnvelopedData) {
        ERR_clear_error();
        why = "the encrypted content is not a CMS AuthEnvelopedData";
        return Result::Damaged;
    }
    // set1 lends the password for the call only; the caller's copy stays the caller's.
    if (!CMS_decrypt_set1_password(cms.get(), const_cast<unsigned char*>(password.Data()),
                                   static_cast<ossl_ssize_t>(password.Size()))) {
        ERR_clear_error();
        // why is left untouched here; the result alone tells the caller to ask for the password
        // again.
        return Result::WrongPassword;
    }
    Bio out(BIO_new(BIO_s_mem()));
    // The key arguments are null because the call above has already unwrapped the content key into
    // cms.
    if (!out || !CMS_decrypt(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY)) {
        // The output may hold the altered text: it is dropped here.
        ERR_clear_error();
        why = "the encrypted content fails its authentication check";
        return Result::Damaged;
    }
    plain = MemContents(out.get());
    return Result::Ok;
}

// Descends through the nested elements with Next, one level for each reset of p and end. An
// element of another kind on the way gives nullopt, so Decrypt treats the input as damaged.
std::optional<long> PasswordCms::Iterations(const std::string& der)
{
    static const unsigned char kPbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    Tlv t;
    // ContentInfo { contentType, [0] AuthEnvelopedData { version, [0] originatorInfo?, recipientInfos, ... } }
    if (!Next(p, end, t) || t.tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_OBJECT)
        return std::nullopt;
    if (!Next(p, end, t) || t.cls != V_ASN1_CONTEXT_SPECIFIC || t.tag != 0)
        return std::nullopt;
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_INTEGER)
        return std::nullopt;
    if (!Next(p, end, t))
        return std::nullopt;
    // originatorInfo is optional: when the element after the version is [0], it is skipped and the
    // next one must be the recipient SET.
    if (t.cls == V_ASN1_CONTEXT_SPECIFIC && t.tag == 0 && !Next(p, end, t))
        return std::nullopt;
    if (t.cls != V_ASN1_UNIVERSAL || t.tag != V_ASN1_SET)
        return std::nullopt;
    // Exactly one recipient, a password one: [3] { version, [0] keyDerivationAlgorithm, ... }
    p = t.content;
    end = t.content + t.length;
    // p != end after the first recipient means that a second one follows, whose own round count
    // would go unchecked.
    if (!Next(p, end, t) || p != end || t.cls != V_ASN1_CONTEXT_SPECIFIC || t.tag != 3)
        return std::nullopt;
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_INTEGER)
        return std::nullopt;
    if (!Next(p, end, t) || t.cls != V_ASN1_CONTEXT_SPECIFIC || t.tag != 0)
        return std::nullopt;
    // keyDerivationAlgorithm: PBKDF2 { salt, iterationCount, ... }
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_OBJECT || t.length != sizeof kPbkdf2 ||
        std::memcmp(t.content, kPbkdf2, sizeof kPbkdf2) != 0)
        return std::nullopt;
    if (!Next(p, end, t) || t.tag != V_ASN1_SEQUENCE)
        return std::nullopt;
    p = t.content;
    end = t.content + t.length;
    if (!Next(p, end, t) || t.tag != V_ASN1_OCTET_STRING)
        return std::nullopt;
    // At most four bytes with the top bit clear keep the count between 0 and 2147483647, which
    // fits a 32-bit long.
    if (!Next(p, end, t) || t.tag != V_ASN1_INTEGER || t.length < 1 || t.length > 4 || (t.content[0] & 0x80))
        return std::nullopt;
    // Big-endian bytes: 13 D6 20 gives 19, then 19 * 256 + 214 = 5078, then 5078 * 256 + 32 =
    // 1300000.
    long n = 0;
    for (long i = 0; i < t.length; ++i)
        n = (n << 8) | t.content[i];
    return n;
}

}  // namespace vndrawing
