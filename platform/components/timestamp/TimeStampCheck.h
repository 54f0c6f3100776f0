// The RFC 3161 exchange behind the digital-ID store's time-server check: a request over fresh
// random data, posted with libcurl, the reply verified with OpenSSL's TS functions.
#pragma once

#include <string>

namespace vntsp {

struct Settings {
    long timeoutMs = 5000;  // the whole exchange, connection included
    std::string anchors;    // extra trust anchors: a PEM file or a folder of *.pem/*.crt; empty: none
};

// TimeServerTimeout and TimeStampAnchors of Software\VnHost\Components, HKCU first, then HKLM.
Settings LoadSettings();

struct Verdict {
    bool usable = false;
    std::string reason;  // why not usable; empty when usable
};

// The server name as the time-server list gives it (UTF-8): a URL or host[:port]. An empty name is
// not usable and nothing is contacted.
Verdict CheckServer(const std::string& serverName, const Settings& settings);

}  // namespace vntsp
