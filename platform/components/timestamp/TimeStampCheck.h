// The RFC 3161 exchange behind the digital-ID store's time-server check: a request over fresh
// random data, posted with libcurl, the reply verified with OpenSSL's TS functions.
#pragma once

#include <string>
#include <vector>

namespace vntsp {

class Cancel;

// The longest exchange TimeServerTimeout may ask for.
constexpr long kMaxTimeoutMs = 60000;

struct Settings {
    long timeoutMs = 5000;  // the whole exchange, connection included; at most kMaxTimeoutMs
    std::string anchors;    // extra trust anchors: a PEM file or a folder of *.pem/*.crt; empty: none
    Cancel* cancel = nullptr;  // when set, another thread may end the exchange (reason "cancelled")
};

// The reason of a check that was cancelled.
extern const char kCancelled[];

// TimeServerTimeout and TimeStampAnchors of Software\VnHost\Components, HKCU first, then HKLM.
// Without TimeStampAnchors, the bundle VnTimeStampAnchors.pem beside the library that holds this code.
Settings LoadSettings();

struct Verdict {
    bool usable = false;
    std::string reason;  // why not usable; empty when usable
};

// The server name as the time-server list gives it (UTF-8): a URL or host[:port]. An empty name is
// not usable and nothing is contacted.
Verdict CheckServer(const std::string& serverName, const Settings& settings);

// The URL a server name stands for: http:// and https:// URLs as given, host[:port] as
// http://host[:port]/; empty when the name is neither.
std::string ServerUrl(const std::string& serverName);

struct Token {
    Verdict verdict;
    std::vector<unsigned char> der;  // the TimeStampToken (CMS ContentInfo) when usable
};

// A token over the given SHA-256 digest (32 bytes), checked as CheckServer checks a reply.
Token RequestToken(const std::string& serverName, const std::vector<unsigned char>& sha256, const Settings& settings);

// A stored token (DER) checked again: its signature, its signer's critical time-stamping usage and
// chain to the anchors at the token's own time, and that it is over the given SHA-256 digest.
struct TokenCheck {
    Verdict verdict;
    long long time = 0;      // genTime, seconds since 1970 (UTC)
    std::string tsaSubject;  // the signer's subject, RFC 2253
};
TokenCheck VerifyToken(const std::vector<unsigned char>& der, const std::vector<unsigned char>& sha256,
                       const Settings& settings);

// The token (DER) with its TSA's chain: the certificates between its signer and the root that the
// token does not carry yet, as the anchors and the system's store give them, so that whoever trusts
// the root alone can verify it. Unchanged when no chain is found.
std::vector<unsigned char> WithTsaChain(const std::vector<unsigned char>& der, const Settings& settings);

}  // namespace vntsp
