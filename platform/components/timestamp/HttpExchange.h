// One HTTP(S) GET or POST with libcurl, for the time-stamp client and the host's revocation
// fetches: a time limit that always holds, a cap on the answer, and an optional cancel from another
// thread. The proxy is libcurl's from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy), as for any program of the desktop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vntsp {

class Cancel;

struct HttpRequest {
    std::string url;                    // http:// or https://; other schemes are refused
    const std::string* post = nullptr;  // the body to POST; a GET when null
    std::vector<std::string> headers;   // "Name: value"
    long timeoutMs = 5000;              // the whole exchange, connection included; 0 or less: 5000
    size_t maxBytes = 1u << 20;         // the largest answer taken
    Cancel* cancel = nullptr;           // when set, another thread may end the exchange at once
};

struct HttpAnswer {
    bool ok = false;         // a complete answer with status 200
    bool cancelled = false;  // ended through the request's Cancel
    std::string body;        // when ok
    std::string reason;      // when not ok; without the URL, which the caller words into its own text
};

HttpAnswer HttpExchange(const HttpRequest& request);

}  // namespace vntsp
