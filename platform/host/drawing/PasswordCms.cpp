/*
 * Turns a list of content pieces and a password into one DER-encoded encrypted message, and turns
 * such a message back into text. Encrypting draws a random content key, wraps it under a key
 * derived from the password, works out the length of every enclosing header, then encrypts
 * straight into the output buffer behind those headers. Reading runs the other way: the parser
 * fills a set of views into the DER, and only when the whole structure has been accepted is a key
 * derived, the content key unwrapped and the content decrypted. The inspecting functions share
 * that parser but stop before any key work. Local key buffers wipe themselves, and callers receive
 * output only after the last step has succeeded.
 */
#include "PasswordCms.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include <vnwin32/owned.h>

#include "DerReader.h"

namespace vndrawing {

namespace {

using Tlv = DerReader::Tlv;
using Reader = DerReader;
using CipherContext = vnwin32::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

constexpr size_t kBlock = 16;      // AES
constexpr size_t kNonceBytes = 12;  // the GCM nonce RFC 5084 recommends and OpenSSL writes
constexpr size_t kSaltBytes = 8;
// Each EVP call takes an int length.
constexpr size_t kChunk = size_t(1) << 30;

// Key material that is wiped when it goes.
struct Key {
    // Large enough for any OpenSSL cipher key; only the first `size` bytes count. The destructor
    // wipes the whole array, so early returns need no cleanup of their own.
    unsigned char bytes[EVP_MAX_KEY_LENGTH] = {};
    size_t size = 0;
    ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// A small non-negative INTEGER; -1 otherwise.
long SmallInteger(const Tlv& t)
{
    // Four bytes with the top bit clear give at most 0x7FFFFFFF, so the result fits a long of any
    // width. An empty, negative or longer value gives -1, which the callers' range and equality
    // tests all reject.
    if (t.length < 1 || t.length > 4 || (t.content[0] & 0x80))
        return -1;
    // Big-endian: the content 13 D6 20 becomes 0x13, then 0x13D6, then 0x13D620, which is 1300000.
    long n = 0;
    for (size_t i = 0; i < t.length; ++i)
        n = (n << 8) | t.content[i];
    return n;
}

// The parser accepts a cipher only through these two tests, so the later EVP_get_cipherbynid calls
// see nothing but AES identifiers.
bool IsAesCbc(int nid)
{
    return nid == NID_aes_128_cbc || nid == NID_aes_192_cbc || nid == NID_aes_256_cbc;
}
bool IsAesGcm(int nid)
{
    return nid == NID_aes_128_gcm || nid == NID_aes_192_gcm || nid == NID_aes_256_gcm;
}

// What decryption needs, as views into the DER.
struct Envelope {
    // Each view points into the string handed to Parse, so that string must outlive the Envelope.
    // The fields are filled in reading order, and after a failed Parse some of them may still be
    // unset.
    std::string_view salt;
    long iterations = 0;
    const EVP_MD* prf = nullptr;
    const EVP_CIPHER* kek = nullptr;
    std::string_view kekIv, encryptedKey;
    const EVP_CIPHER* content = nullptr;
    std::string_view nonce, ciphertext, tag;
};

// Returns false so that a caller can set the reason and leave in one statement.
bool Fail(std::string& why, const char* text)
{
    why = text;
    return false;
}

// AuthEnvelopedData (RFC 5083) with one PasswordRecipientInfo (RFC 3211), as Encrypt writes it; anything
// else is damaged. Every length is checked against its enclosing value before it is used.
bool Parse(std::string_view der, Envelope& e, std::string& why)
{
    const char* notCms = "the encrypted content is not a password-protected CMS structure";
    // Each level gets its own reader, and AtEnd is asked once the level's last field is read, so
    // trailing bytes are refused as well as missing ones.
    Reader top(der);
    Tlv info, t;
    if (!top.Universal(info, V_ASN1_SEQUENCE) || !top.AtEnd())
        return Fail(why, notCms);
    Reader ci(info);
    if (!ci.Universal(t, V_ASN1_OBJECT) || Reader::Nid(t) != NID_id_smime_ct_authEnvelopedData)
        return Fail(why, notCms);
    Tlv wrapper, body;
    if (!ci.Next(wrapper, V_ASN1_CONTEXT_SPECIFIC, 0, true) || !ci.AtEnd())
        return Fail(why, notCms);
    Reader w(wrapper);
    if (!w.Universal(body, V_ASN1_SEQUENCE) || !w.AtEnd())
        return Fail(why, notCms);
    Reader aed(body);
    if (!aed.Universal(t, V_ASN1_INTEGER) || SmallInteger(t) != 0)
        return Fail(why, notCms);
    Tlv recipients;
    if (!aed.Universal(recipients, V_ASN1_SET))  // an originatorInfo would come first; none is written
        return Fail(why, notCms);

    // Exactly one recipient, a password one: [3] { version 0, [0] PBKDF2, PWRI-KEK, encryptedKey }
    Reader set(recipients);
    Tlv pwri;
    if (!set.Next(pwri, V_ASN1_CONTEXT_SPECIFIC, 3, true) || !set.AtEnd())
        return Fail(why, "the encrypted content has no single password recipient");
    Reader r(pwri);
    Tlv kdf, params, kea;
    if (!r.Universal(t, V_ASN1_INTEGER) || SmallInteger(t) != 0 || !r.Next(kdf, V_ASN1_CONTEXT_SPECIFIC, 0, true))
        return Fail(why, "the password recipient names no key derivation");
    Reader k(kdf);
    if (!k.Universal(t, V_ASN1_OBJECT) || Reader::Nid(t) != NID_id_pbkdf2 || !k.Universal(params, V_ASN1_SEQUENCE) ||
        !k.AtEnd())
        return Fail(why, "the password recipient's key derivation is not PBKDF2");
    Reader pb(params);
    // Bounds the salt before its length is cast to int for PBKDF2.
    if (!pb.Universal(t, V_ASN1_OCTET_STRING) || t.length < 1 || t.length > 64)
        return Fail(why, "the PBKDF2 salt is not a short octet string");
    e.salt = t.Content();
    if (!pb.Universal(t, V_ASN1_INTEGER) || (e.iterations = SmallInteger(t)) < 1)
        return Fail(why, "the PBKDF2 iteration count is not a positive number");
    // Stays at -1 when the optional field is absent. A value that is present can be compared only
    // after the key-wrap cipher is known, further down.
    long keyLength = -1;
    if (pb.Optional(t, V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false) && (keyLength = SmallInteger(t)) < 1)
        return Fail(why, "the PBKDF2 key length is not a positive number");
    // PBKDF2 defaults to HMAC with SHA-1 when the function is left out. Encrypt leaves it out, so
    // its own output depends on this line.
    e.prf = EVP_sha1();
    Tlv prf;
    if (pb.Optional(prf, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true)) {
        Reader pr(prf);
        const int nid = pr.Universal(t, V_ASN1_OBJECT) ? Reader::Nid(t) : NID_undef;
        // The parameters may be absent or an empty NULL; a NULL with content is refused.
        if (pr.Optional(t, V_ASN1_UNIVERSAL, V_ASN1_NULL, false) && t.length != 0)
            return Fail(why, "the PBKDF2 function's parameters are not NULL");
        // An object identifier that is missing or unknown ends as nullptr here and is refused just
        // below.
        e.prf = nid == NID_hmacWithSHA1     ? EVP_sha1()
                : nid == NID_hmacWithSHA256 ? EVP_sha256()
                : nid == NID_hmacWithSHA512 ? EVP_sha512()
                                            : nullptr;
        if (!e.prf || !pr.AtEnd())
            return Fail(why, "the PBKDF2 function is not HMAC with SHA-1, SHA-256 or SHA-512");
    }
    if (!pb.AtEnd())
        return Fail(why, "the PBKDF2 parameters are not understood");

    // id-alg-PWRI-KEK { AES-CBC { iv } }: checked here, before any password is asked for.
    const char* badWrap = "the encrypted content's key wrap is not id-alg-PWRI-KEK with AES-CBC";
    Tlv inner;
    if (!r.Universal(kea, V_ASN1_SEQUENCE))
        return Fail(why, badWrap);
    Reader ka(kea);
    if (!ka.Universal(t, V_ASN1_OBJECT) || Reader::Nid(t) != NID_id_alg_PWRI_KEK || !ka.Universal(inner, V_ASN1_SEQUENCE) ||
        !ka.AtEnd())
        return Fail(why, badWrap);
    Reader in(inner);
    const int kekNid = in.Universal(t, V_ASN1_OBJECT) ? Reader::Nid(t) : NID_undef;
    if (!IsAesCbc(kekNid) || !in.Universal(t, V_ASN1_OCTET_STRING) || t.length != kBlock || !in.AtEnd())
        return Fail(why, badWrap);
    // The identifier has already passed IsAesCbc. Its key length decides how many bytes DeriveKek
    // produces.
    e.kek = EVP_get_cipherbynid(kekNid);
    e.kekIv = t.Content();
    // For AES-256-CBC a stated key length must be exactly 32; an absent one is accepted.
    if (keyLength != -1 && keyLength != EVP_CIPHER_get_key_length(e.kek))
        return Fail(why, "the PBKDF2 key length is not the key wrap's");
    // Between 32 and 128 bytes in steps of 16. Unwrap reads the last two blocks by offset from the
    // end, so fewer than two would take it outside the buffer.
    if (!r.Universal(t, V_ASN1_OCTET_STRING) || t.length < 2 * kBlock || t.length % kBlock || t.length > 8 * kBlock ||
        !r.AtEnd())
        return Fail(why, "the wrapped key is not whole AES blocks");
    e.encryptedKey = t.Content();

    // authEncryptedContentInfo { id-data, AES-GCM { nonce, ICV length 16 }, [0] ciphertext }
    Tlv eci, algorithm, gcm;
    if (!aed.Universal(eci, V_ASN1_SEQUENCE))
        return Fail(why, notCms);
    Reader c(eci);
    if (!c.Universal(t, V_ASN1_OBJECT) || Reader::Nid(t) != NID_pkcs7_data)
        return Fail(why, "the encrypted content is not data");
    if (!c.Universal(algorithm, V_ASN1_SEQUENCE))
        return Fail(why, notCms);
    Reader a(algorithm);
    const int contentNid = a.Universal(t, V_ASN1_OBJECT) ? Reader::Nid(t) : NID_undef;
    if (!IsAesGcm(contentNid) || !a.Universal(gcm, V_ASN1_SEQUENCE) || !a.AtEnd())
        return Fail(why, "the content is not encrypted with AES-GCM");
    e.content = EVP_get_cipherbynid(contentNid);
    Reader g(gcm);
    // Decrypt passes this length on to OpenSSL, and it is the length Encrypt writes.
    if (!g.Universal(t, V_ASN1_OCTET_STRING) || t.length != kNonceBytes)
        return Fail(why, "the AES-GCM nonce is not 12 bytes");
    e.nonce = t.Content();
    // The ICV length defaults to 12 when absent: also too short.
    if (!g.Universal(t, V_ASN1_INTEGER) || SmallInteger(t) != long(PasswordCms::kTagBytes) || !g.AtEnd())
        return Fail(why, "the AES-GCM tag length is not 16 bytes");
    // Asks for the primitive form of [0]. Ciphertext split into several octet strings uses the
    // constructed form and is refused, which lets one view cover all of it.
    if (!c.Next(t, V_ASN1_CONTEXT_SPECIFIC, 0, false) || !c.AtEnd())
        return Fail(why, "the encrypted content is not in one piece");
    e.ciphertext = t.Content();
    // No authenticated attributes are written, so none may appear (they would change what the tag covers).
    if (!aed.Universal(t, V_ASN1_OCTET_STRING) || t.length != PasswordCms::kTagBytes)
        return Fail(why, "the AES-GCM tag is not 16 bytes");
    e.tag = t.Content();
    // Attributes after the tag would not be covered by it, so nothing may follow.
    if (!aed.AtEnd())
        return Fail(why, "the encrypted content carries attributes");
    return true;
}

// A file asking for minutes of key derivation is refused before the password is asked for.
bool ParseWithinBounds(std::string_view der, Envelope& e, std::string& why)
{
    if (!Parse(der, e, why))
        return false;
    // Kept apart from Parse so that Iterations can still report a count above the limit.
    if (e.iterations > PasswordCms::kMaxIterations) {
        why = "the encrypted content asks for " + std::to_string(e.iterations) + " key-derivation rounds";
        return false;
    }
    return true;
}

// Runs one CBC pass without padding, so `size` must be a multiple of 16 and the output is exactly
// as long as the input. With `reuse`, the cipher, key, iv and direction arguments are ignored: the
// given context is already set up and its chain carries on from the last block it produced.
bool Cbc(const EVP_CIPHER* cipher, const Key& key, const unsigned char* iv, bool encrypt, const unsigned char* in,
         size_t size, unsigned char* out, EVP_CIPHER_CTX* reuse = nullptr)
{
    CipherContext own(reuse ? nullptr : EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = reuse ? reuse : own.get();
    int n = 0;
    return ctx &&
           (reuse || (EVP_CipherInit_ex(ctx, cipher, nullptr, key.bytes, iv, encrypt ? 1 : 0) == 1 &&
                      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1)) &&
           EVP_CipherUpdate(ctx, out, &n, in, int(size)) == 1 && size_t(n) == size;
}

// RFC 3211 2.3.2: strip the outer CBC layer (its IV is the inner layer's last block), then the inner one.
bool Unwrap(const Envelope& e, const Key& kek, Key& cek)
{
    // Wrap encrypts twice in one chain, so the first block of the outer layer was chained to the
    // last block of the inner layer, which is not stored. That block has to be recovered first.
    // With 48 bytes C1 C2 C3: decrypting C3 with C2 as IV gives the inner layer's third block;
    // with that block as IV, C1 C2 give its first two; the full inner layer is then decrypted with
    // the stored IV.
    const auto* in = reinterpret_cast<const unsigned char*>(e.encryptedKey.data());
    const size_t size = e.encryptedKey.size();
    const auto* iv = reinterpret_cast<const unsigned char*>(e.kekIv.data());
    std::vector<unsigned char> layer(size), padded(size);
    bool ok = Cbc(e.kek, kek, in + size - 2 * kBlock, false, in + size - kBlock, kBlock, layer.data() + size - kBlock) &&
              Cbc(e.kek, kek, layer.data() + size - kBlock, false, in, size - kBlock, layer.data()) &&
              Cbc(e.kek, kek, iv, false, layer.data(), size, padded.data());
    // Readable even when a pass failed: the vector starts zeroed and Parse guarantees at least 32
    // bytes.
    const size_t n = padded[0];
    // The first byte must equal the content cipher's key length, and the next three must be the
    // complements of the first three key bytes; for a key starting 5A the check byte is A5, and
    // their XOR is FF. A wrong password gets past this about once in 2^32, and the content's tag
    // then fails instead. The n + 4 <= size test keeps the copy below inside the buffer.
    ok = ok && n >= 3 && n + 4 <= size && n == size_t(EVP_CIPHER_get_key_length(e.content)) &&
         (padded[1] ^ padded[4]) == 0xFF && (padded[2] ^ padded[5]) == 0xFF && (padded[3] ^ padded[6]) == 0xFF;
    if (ok) {
        std::memcpy(cek.bytes, padded.data() + 4, n);
        cek.size = n;
    }
    // Runs on success and failure alike, because the vectors do not wipe themselves.
    OPENSSL_cleanse(layer.data(), size);
    OPENSSL_cleanse(padded.data(), size);
    return ok;
}

// RFC 3211 2.3.1: length, check bytes, key, random padding to whole blocks (two at least), encrypted
// twice in one CBC chain.
bool Wrap(const EVP_CIPHER* kekCipher, const Key& kek, const unsigned char* iv, const Key& cek, std::string& out)
{
    // Rounds key plus four bytes up to whole blocks: a 16-byte key needs 20 and takes 32, a
    // 24-byte key needs 28 and takes 32, a 32-byte key needs 36 and takes 48.
    const size_t size = std::max(2 * kBlock, (cek.size + 4 + kBlock - 1) / kBlock * kBlock);
    std::vector<unsigned char> padded(size), once(size), twice(size);
    padded[0] = static_cast<unsigned char>(cek.size);
    // The complements let Unwrap tell a wrong password from a right one without touching the
    // content.
    for (int i = 0; i < 3; ++i)
        padded[1 + i] = static_cast<unsigned char>(~cek.bytes[i]);
    std::memcpy(padded.data() + 4, cek.bytes, cek.size);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    // Fills what is left after the key, 12 bytes for a 32-byte key in 48. Both Cbc calls share
    // ctx, so the second pass is chained to the last block of the first; initialising the context
    // again between them would give a result Unwrap cannot undo.
    const bool ok = ctx && RAND_bytes(padded.data() + 4 + cek.size, int(size - 4 - cek.size)) == 1 &&
                    EVP_CipherInit_ex(ctx.get(), kekCipher, nullptr, kek.bytes, iv, 1) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    Cbc(kekCipher, kek, iv, true, padded.data(), size, once.data(), ctx.get()) &&
                    Cbc(kekCipher, kek, iv, true, once.data(), size, twice.data(), ctx.get());
    OPENSSL_cleanse(padded.data(), size);
    // Assigned even when a step failed, so only the return value says whether `out` is usable.
    out.assign(reinterpret_cast<const char*>(twice.data()), size);
    return ok;
}

bool DeriveKek(const SecretBytes& password, std::string_view salt, long iterations, const EVP_MD* prf,
               const EVP_CIPHER* kekCipher, Key& kek)
{
    // Set first because it is also the number of bytes requested from PBKDF2. Encrypt and Decrypt
    // must pass the same salt, rounds, hash and cipher to arrive at the same key.
    kek.size = size_t(EVP_CIPHER_get_key_length(kekCipher));
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.Data()), int(password.Size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()), int(iterations),
                             prf, int(kek.size), kek.bytes) == 1;
}

// DER writing: the header of a value whose content is `length` bytes, and whole small values.
std::string Header(unsigned char identifier, size_t length)
{
    std::string h(1, char(identifier));
    // The short form is one byte, up to 127. Above that, a count byte with the top bit set
    // precedes the big-endian length: 200 gives 81 C8 and 300 gives 82 01 2C. DER demands the
    // shortest form, hence no fixed width.
    if (length < 128) {
        h += char(length);
        return h;
    }
    std::string bytes;
    for (size_t n = length; n; n >>= 8)
        bytes.insert(bytes.begin(), char(n & 0xFF));
    h += char(0x80 | bytes.size());
    return h + bytes;
}
std::string Der(unsigned char identifier, std::string_view content)
{
    return Header(identifier, content.size()).append(content);
}
std::string Oid(int nid)
{
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the buffer, which is freed below. The result already
    // holds tag and length, so callers do not pass it through Der. Failure gives an empty string.
    const int n = i2d_ASN1_OBJECT(OBJ_nid2obj(nid), &der);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), size_t(n)) : std::string();
    OPENSSL_free(der);
    return out;
}
std::string Integer(long value)
{
    // The loop runs at least once, so zero becomes one 00 byte. `value` must not be negative:
    // shifting right would settle at -1 and never end the loop.
    std::string bytes;
    do {
        bytes.insert(bytes.begin(), char(value & 0xFF));
        value >>= 8;
    } while (value);
    // A leading byte with its top bit set would read as negative, so 128 is written as 00 80.
    // SmallInteger refuses such a value without the extra byte.
    if (static_cast<unsigned char>(bytes[0]) & 0x80)
        bytes.insert(bytes.begin(), '\0');
    return Der(V_ASN1_INTEGER, bytes);
}
std::string_view View(const unsigned char* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The sequence and set identifiers include the constructed bit 0x20, because Header writes the
// identifier as it is given.
constexpr unsigned char kSequence = 0x30, kSet = 0x31, kOctets = 0x04;

}  // namespace

std::optional<std::string> PasswordCms::CanonicalCipher(const std::string& name)
{
    // Returns the listed spelling, not the caller's, since KeyBits compares exactly.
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
    // Zero also means "not one of ours", which is how Encrypt uses it.
    return 0;
}

bool PasswordCms::Encrypt(const std::string& cipherName, const SecretBytes& password,
                          const std::vector<std::string_view>& plain, int iterations, std::string& der,
                          std::string& why)
{
    // The KeyBits test comes first so that only the three GCM names reach OpenSSL's lookup, which
    // knows many other ciphers.
    const EVP_CIPHER* cipher = KeyBits(cipherName) ? EVP_get_cipherbyname(cipherName.c_str()) : nullptr;
    const EVP_CIPHER* kekCipher = EVP_aes_256_cbc();
    if (!cipher || iterations < 1) {
        why = "the cipher " + cipherName + " is not available";
        return false;
    }
    unsigned char salt[kSaltBytes], kekIv[kBlock], nonce[kNonceBytes], tag[kTagBytes];
    Key kek, cek;
    cek.size = size_t(EVP_CIPHER_get_key_length(cipher));
    std::string wrapped;
    // Order matters: the salt must be filled before the key is derived, and the IV and content key
    // before they are wrapped. Salt, IV, nonce and content key are new on each call, so a GCM
    // nonce is not deliberately reused under one key. SHA-1 here must agree with the default that
    // the DER leaves unstated.
    if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(kekIv, sizeof kekIv) != 1 ||
        RAND_bytes(nonce, sizeof nonce) != 1 || RAND_bytes(cek.bytes, int(cek.size)) != 1 ||
        !DeriveKek(password, View(salt, sizeof salt), iterations, EVP_sha1(), kekCipher, kek) ||
        !Wrap(kekCipher, kek, kekIv, cek, wrapped)) {
        ERR_clear_error();
        why = "cannot make the keys";
        return false;
    }
    // GCM ciphertext is as long as its plaintext, so this sum fixes every length that must stand
    // in front of the content.
    size_t size = 0;
    for (std::string_view piece : plain)
        size += piece.size();

    // Everything but the ciphertext and the tag is small; their lengths are known before encrypting.
    const std::string recipients = Der(
        kSet, Der(0xA3, Integer(0) +
                            Der(0xA0, Oid(NID_id_pbkdf2) +
                                          Der(kSequence, Der(kOctets, View(salt, sizeof salt)) + Integer(iterations))) +
                            Der(kSequence, Oid(NID_id_alg_PWRI_KEK) +
                                               Der(kSequence, Oid(NID_aes_256_cbc) +
                                                                  Der(kOctets, View(kekIv, sizeof kekIv)))) +
                            Der(kOctets, wrapped)));
    // Ends with just the header of the [0] value; the ciphertext itself is written behind it
    // later.
    const std::string contentHead =
        Oid(NID_pkcs7_data) +
        Der(kSequence, Oid(EVP_CIPHER_get_nid(cipher)) +
                           Der(kSequence, Der(kOctets, View(nonce, sizeof nonce)) + Integer(long(kTagBytes)))) +
        Header(0x80, size);
    // The header counts the `size` bytes of ciphertext although the string does not hold them.
    // From here outwards each header needs the finished length of what it encloses, so they are
    // built from the inside out.
    const std::string contentInfo = Header(kSequence, contentHead.size() + size) + contentHead;
    // The final 2 + kTagBytes is the tag's octet string: 04 10 and sixteen bytes, 18 in all.
    const size_t bodySize = Integer(0).size() + recipients.size() + contentInfo.size() + size + 2 + kTagBytes;
    const std::string bodyHead = Header(kSequence, bodySize);
    const std::string oid = Oid(NID_id_smime_ct_authEnvelopedData);
    const std::string wrapper = Header(0xA0, bodyHead.size() + bodySize);
    std::string out = Header(kSequence, oid.size() + wrapper.size() + bodyHead.size() + bodySize);
    // bodySize already includes ciphertext and tag, so the later appends fit without moving a
    // large buffer.
    out.reserve(out.size() + oid.size() + wrapper.size() + bodyHead.size() + bodySize);
    // contentInfo must come last, because the ciphertext has to follow its header directly.
    out += oid + wrapper + bodyHead + Integer(0) + recipients + contentInfo;

    CipherContext ctx(EVP_CIPHER_CTX_new());
    // Three steps: choose the cipher, set the nonce length, then give key and nonce. The length
    // has to be known before the nonce is read.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceBytes), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cek.bytes, nonce) == 1;
    size_t at = out.size();
    out.resize(at + size);
    for (std::string_view piece : plain)
        for (size_t done = 0; ok && done < piece.size();) {
            // GCM works as a stream, so the cuts between pieces and chunks leave no trace in the
            // output. A 2.5 GiB piece goes through as 1, 1 and 0.5 GiB.
            const size_t n = std::min(kChunk, piece.size() - done);
            int written = 0;
            ok = EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[at]), &written,
                                   reinterpret_cast<const unsigned char*>(piece.data() + done), int(n)) == 1 &&
                 size_t(written) == n;
            // `done` restarts with each piece while `at` runs on, which joins the pieces without
            // gaps.
            done += n, at += n;
        }
    int last = 0;
    // Final adds no ciphertext in GCM, but the tag can be fetched only after it.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), nullptr, &last) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes), tag) == 1;
    if (!ok) {
        ERR_clear_error();
        why = "cannot encrypt the content";
        return false;
    }
    out += Der(kOctets, View(tag, sizeof tag));
    // The first write to `der`; every failure above leaves the caller's string as it was.
    der = std::move(out);
    return true;
}

PasswordCms::Result PasswordCms::Decrypt(std::string_view der, const SecretBytes& password, std::string& plain,
                                         std::string& why)
{
    // Holds views into `der`, which must stay unchanged until this function returns.
    Envelope e;
    if (!ParseWithinBounds(der, e, why))
        return Result::Damaged;
    Key kek, cek;
    if (!DeriveKek(password, e.salt, e.iterations, e.prf, e.kek, kek)) {
        ERR_clear_error();
        why = "cannot derive the key";
        return Result::Damaged;
    }
    // A damaged wrapped key looks the same as a wrong password and is reported as one. `why` is
    // left untouched on this path.
    if (!Unwrap(e, kek, cek)) {
        ERR_clear_error();
        return Result::WrongPassword;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), e.content, nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(e.nonce.size()), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cek.bytes,
                                 reinterpret_cast<const unsigned char*>(e.nonce.data())) == 1;
    std::string out;
    // Decrypted text stays in this local string until the tag has been checked.
    out.resize(e.ciphertext.size());
    for (size_t done = 0; ok && done < e.ciphertext.size();) {
        const size_t n = std::min(kChunk, e.ciphertext.size() - done);
        int written = 0;
        ok = EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[done]), &written,
                               reinterpret_cast<const unsigned char*>(e.ciphertext.data() + done), int(n)) == 1 &&
             size_t(written) == n;
        done += n;
    }
    int last = 0;
    // The expected tag must be set before Final, which does the comparison. The const_cast only
    // satisfies the call's void pointer; the tag is read, not changed.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), const_cast<char*>(e.tag.data())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), nullptr, &last) == 1;
    ERR_clear_error();
    if (!ok) {
        // The altered text is dropped here.
        SecretBytes::Wipe(out);
        why = "the encrypted content fails its authentication check";
        return Result::Damaged;
    }
    plain = std::move(out);
    return Result::Ok;
}

bool PasswordCms::Inspect(std::string_view der, std::string& why)
{
    Envelope e;
    return ParseWithinBounds(der, e, why);
}

std::optional<long> PasswordCms::Iterations(std::string_view der)
{
    // Calls Parse directly, so a count above kMaxIterations is returned, not refused.
    Envelope e;
    std::string why;
    if (!Parse(der, e, why))
        return std::nullopt;
    return e.iterations;
}

}  // namespace vndrawing
