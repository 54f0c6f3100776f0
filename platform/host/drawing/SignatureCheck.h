// What opening reports of a signed drawing: whether the parts are as signed, who signed, whether the
// ID was valid (the digital-ID store's rules and its revocation, at the time stamp's time when its
// token verifies, else now) and the time stamp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <TimeStampCheck.h>

#include "RevocationCheck.h"

namespace vndrawing {

struct SignatureReport {
    bool present = false;
    bool intact = false;  // the signature verifies over the manifest and every part matches it
    std::string changed;  // when not intact: what does not match
    std::string signedBy, issuedBy;
    std::string signerEmail;  // the certificate's first e-mail address, when it has one
    std::string fingerprint;  // the first 8 bytes of the certificate's SHA-256, "AB:CD:..."
    bool unsafe = false;      // a digest or form that no longer proves the content (MD5, SHA-1, no signed attributes)
    int32_t reason = -1;       // the store's reason code for the signer; 0: valid
    std::string judgeProblem;  // when the signer could not be judged at all
    bool judgedAtTimeStamp = false;
    std::string signingTime;  // the signed attribute (the signing computer's clock)
    std::string comment;
    bool timeStamped = false;
    bool timeStampVerified = false;
    std::string timeStampTime, tsaSubject, timeStampProblem;

    // The signer's revocation at the time stamp's time (else now), when its ID was otherwise valid.
    enum class Revocation { NotChecked, Good, RevokedAfter, RevokedBefore };
    Revocation revocation = Revocation::NotChecked;
    long long revokedAt = 0;
    std::string revocationSource, revocationProblem;
    bool revocationRequired = false;  // RevocationCheck hard: not checked is not valid
    // valid | valid, ID revoked after the time stamp (<time>) | not valid, ID revoked before signing
    // (<time>) | revocation not checked (<why>)
    std::string RevocationText() const;
    // RevocationText with where the answer came from; empty when the ID was not otherwise valid.
    std::string RevocationLine() const;
    void SetRevocation(const RevocationVerdict& verdict, long long when, const RevocationOptions& options);

    bool Valid() const
    {
        return present && intact && !unsafe && reason == 0 && revocation != Revocation::RevokedBefore &&
               !(revocationRequired && revocation == Revocation::NotChecked);
    }
    // Not to be opened: changed, removed, or signed in a form that proves nothing.
    bool Refused() const { return present && (!intact || unsafe); }
    // Several lines, for the host's message.
    std::string Text() const;
    // "Ada Signer <ada@example.test>; issued by ...; SHA-256 AB:CD:..." (empty when no signer was read)
    std::string Signer() const;
    // One line: none | valid; ... | not valid (...); ... | changed after signing (...)
    std::string Summary() const;
};

class SignatureCheck {
public:
    static constexpr const char* kUnsafe = "the signature uses an algorithm that is no longer safe";
    static constexpr const char* kRemoved = "the signature was removed";
    // A time stamp may be this far ahead of the clock (seconds), for clocks a little apart.
    static constexpr long long kFutureSkew = 60;

    // parts: every part of the file, signature.p7s among them. database: NSS's "sql:/folder" form,
    // whose trusted CAs judge the signer. A security.json that asks for a signature the parts lack
    // (or the reverse) is reported as changed. The signer's revocation is judged as `revocation`
    // says, from the answers the signature carries first.
    static SignatureReport Check(const std::map<std::string, std::string>& parts, const std::string& database,
                                 const vntsp::Settings& settings, const RevocationOptions& revocation = {});
    static std::string TimeText(long long unixTime);  // "2025-01-31 12:00:00 UTC"
};

}  // namespace vndrawing
