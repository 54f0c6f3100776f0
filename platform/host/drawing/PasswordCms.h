// Password encryption of a drawing's content: one CMS AuthEnvelopedData (AES-GCM, 16-byte tag) with a
// password recipient (PBKDF2 with HMAC-SHA1, 8-byte random salt, id-alg-PWRI-KEK with AES-256-CBC).
// Written and read here over views of the content, so that a large drawing is never copied whole
// on the way; OpenSSL supplies the primitives, and `openssl cms -decrypt` reads what is written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SecretBytes.h"

namespace vndrawing {

class PasswordCms {
public:
    static constexpr int kIterations = 1300000;
    // A file asking for more key-derivation rounds than this is refused rather than left to run for minutes.
    static constexpr long kMaxIterations = 10000000;
    // GCM tags shorter than the full block are refused: a 1-byte tag is forged in 256 tries.
    static constexpr size_t kTagBytes = 16;
    // What the structure around the content adds at most (recipient, algorithms, tag).
    static constexpr size_t kOverheadBytes = 512;

    // "AES-128-GCM", "AES-192-GCM", "AES-256-GCM" (any letter case): the canonical name and key bits.
    static std::optional<std::string> CanonicalCipher(const std::string& name);
    static int KeyBits(const std::string& canonicalCipher);

    // DER of the AuthEnvelopedData whose content is the pieces one after the other; false with the reason.
    static bool Encrypt(const std::string& cipher, const SecretBytes& password,
                        const std::vector<std::string_view>& plain, int iterations, std::string& der,
                        std::string& why);

    enum class Result { Ok, WrongPassword, Damaged };
    // plain is set only on Ok: nothing of a content that fails its check leaves here.
    static Result Decrypt(std::string_view der, const SecretBytes& password, std::string& plain, std::string& why);

    // Everything that can be checked without the password: the structure, one password recipient,
    // PBKDF2 within kMaxIterations, id-alg-PWRI-KEK with AES-CBC, AES-GCM with a 16-byte tag.
    static bool Inspect(std::string_view der, std::string& why);
    // The key-derivation rounds the recipient asks for, or nullopt when der is not such a structure.
    static std::optional<long> Iterations(std::string_view der);
};

}  // namespace vndrawing
