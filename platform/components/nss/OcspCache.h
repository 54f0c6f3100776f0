// OCSP answers kept between processes, so that listing and judging IDs can use what an earlier
// online check learnt without going to the network: one file per certificate, named by the SHA-256
// of its DER, holding the DER OCSPResponse as received. Nothing read from it is trusted: every
// answer is checked each time it is used, and one that does not check counts as no answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/types.h>

namespace vnnss {

class OcspCache {
public:
    // How far the clocks of responders, CAs and this computer may differ in an answer's or a CRL's times.
    static constexpr int64_t kSkewSeconds = 5 * 60;
    // An answer larger than this is none (kept or fetched).
    static constexpr size_t kMaxAnswerBytes = 1u << 20;

    enum class Status { kNone, kGood, kRevoked, kUnknown };
    struct Answer {
        Status status = Status::kNone;  // kNone: no answer, or none that checks (problem says why)
        int64_t revokedAt = 0;          // seconds since 1970 (UTC), when revoked
        int64_t thisUpdate = 0;
        int64_t nextUpdate = 0;  // 0: the responder gave none
        std::string problem;
    };

    // $XDG_CACHE_HOME/vnsecopt/ocsp, else $HOME/.cache/vnsecopt/ocsp; empty when neither is set.
    static std::string DefaultFolder();
    explicit OcspCache(std::string folder = DefaultFolder());
    const std::string& Folder() const { return m_folder; }

    // The name of cert's file in the folder: lower-case hex SHA-256 of its DER, then ".der".
    static std::string FileName(X509* cert);
    static std::string FileNameOfSha256(const std::string& digest);

    // Keeps a DER OCSPResponse as the answer for cert, replacing any earlier one: written to a
    // temporary file of the folder and renamed, so a reader never sees half an answer. The folder
    // is made (0700) when missing; the file is 0600. False, with problem set, when it cannot.
    bool Store(X509* cert, const unsigned char* der, size_t length, std::string* problem = nullptr) const;

    // The kept answer for cert, issued by issuer, checked at `when` (seconds since 1970).
    Answer Lookup(X509* cert, X509* issuer, int64_t when) const;

    // Any DER OCSPResponse checked for cert at `when`: a successful basic response, signed by the
    // issuer or by a responder the issuer made for OCSP signing (valid at `when`), with a single
    // response for this very certificate, not from the future, and either made after `when` (a
    // later "good" holds for `when` too; a "revoked" gives its time, for the caller to compare) or
    // still current at `when` (its nextUpdate, a day after thisUpdate when absent, not passed).
    // A few minutes of clock skew are allowed. A "revoked" status counts whatever its time: the
    // caller compares revokedAt with the time it judges.
    static Answer Check(const unsigned char* der, size_t length, X509* cert, X509* issuer, int64_t when);

private:
    std::string m_folder;
};

}  // namespace vnnss
