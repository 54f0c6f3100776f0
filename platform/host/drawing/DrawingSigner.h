// Signs a drawing's manifest with a digital ID of the NSS database: a detached CMS SignedData whose
// signed attributes OpenSSL builds and whose signature NSS makes with the key where it lives
// (database or token), optionally with an RFC 3161 token over the signature value.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <TimeStampCheck.h>

#include "RevocationCheck.h"
#include "SecretBytes.h"

namespace vndrawing {

struct SignRequest {
    std::string database;  // NSS's "sql:/folder" form
    std::u16string subject, issuer, serialNumber;
    std::optional<std::string> comment;  // UTF-8; the signingDescription attribute when not empty
    // Asks for the database password or a token's PIN; retry after a refused one. false: cancelled.
    std::function<bool(const std::string& tokenName, bool internalDatabase, bool retry, SecretBytes& password)> ask;
    RevocationOptions revocation;  // how the ID's revocation is checked before it signs
};

class DrawingSigner {
public:
    static constexpr int kPasswordAttempts = 3;

    enum class Status { Ok, NoId, PasswordRefused, Failed };
    // A detached SignedData over the manifest (DER), carrying the ID's chain and the revocation
    // answers obtained (a revoked ID does not sign). why says what went wrong otherwise; `revocation`
    // gets what the revocation check found.
    static Status Sign(const SignRequest& request, const std::string& manifest, std::string& der, std::string& why,
                       RevocationVerdict* revocation = nullptr);
    // Adds a verified token over the signature value from the server, with its TSA's chain, as the
    // unsigned attribute id-aa-timeStampToken; false (der unchanged) with the reason otherwise.
    static bool AddTimeStamp(const std::string& serverName, const vntsp::Settings& settings, std::string& der,
                             std::string& why);
    // The database the digital-ID store reads (its CertificateDatabase setting, else the user's).
    static std::string ConfiguredDatabase(bool& isDefault);
    // The server name of a time-server entry: the text in its last parentheses (empty without them).
    static std::string ServerOfEntry(const std::string& entry);
};

}  // namespace vndrawing
