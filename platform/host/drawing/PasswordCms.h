// Password encryption of a drawing's content: one CMS AuthEnvelopedData (AES-GCM) with a password
// recipient (PBKDF2 with HMAC-SHA1, 8-byte random salt, AES-256-CBC key wrap).
#pragma once

#include <optional>
#include <string>

#include "SecretBytes.h"

namespace vndrawing {

class PasswordCms {
public:
    static constexpr int kIterations = 1300000;
    // A file asking for more key-derivation rounds than this is refused rather than left to run for minutes.
    static constexpr long kMaxIterations = 10000000;

    // "AES-128-GCM", "AES-192-GCM", "AES-256-GCM" (any letter case): the canonical name and key bits.
    static std::optional<std::string> CanonicalCipher(const std::string& name);
    static int KeyBits(const std::string& canonicalCipher);

    // DER of the AuthEnvelopedData; false with the reason.
    static bool Encrypt(const std::string& cipher, const SecretBytes& password, const std::string& plain,
                        int iterations, std::string& der, std::string& why);

    enum class Result { Ok, WrongPassword, Damaged };
    // plain is set only on Ok: nothing of a content that fails its check leaves here.
    static Result Decrypt(const std::string& der, const SecretBytes& password, std::string& plain, std::string& why);

    // The key-derivation rounds the recipient asks for, or nullopt when der is not one password
    // recipient's AuthEnvelopedData.
    static std::optional<long> Iterations(const std::string& der);
};

}  // namespace vndrawing
