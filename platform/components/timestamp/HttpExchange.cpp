/*
 * Runs one blocking HTTP or HTTPS transfer on the caller's thread and turns its outcome into an
 * HttpAnswer. Options set the limits, and the callbacks add what options cannot: Collect gathers
 * the body under the cap, while Progress, OpenSocket and CloseSocket tie the transfer to the
 * request's Cancel. Those last three are installed only when the request has a Cancel. Afterwards
 * the causes are judged from the specific to the general, so that a cancel or an oversized reply
 * is not reported as a bare libcurl error.
 */
#include "HttpExchange.h"

#include "Cancel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <curl/curl.h>

#include <vnwin32/owned.h>

namespace vntsp {
namespace {

using vnwin32::Owned;

constexpr long kDefaultTimeoutMs = 5000;

struct Collected {
    std::string body;
    size_t max = 0;
    // Tells a stop for size from other write failures, since libcurl reports a short write with
    // one and the same code.
    bool tooLarge = false;
};

// Caps the answer as it arrives: a declared length is checked by libcurl, a chunked or undeclared
// one only here.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    auto* collected = static_cast<Collected*>(user);
    const size_t n = size * count;
    // With a cap of 10 and 8 bytes held, a chunk of 2 is kept and a chunk of 3 is refused.
    // Returning less than was offered makes libcurl end the transfer.
    if (collected->body.size() + n > collected->max) {
        collected->tooLarge = true;
        return 0;
    }
    collected->body.append(data, n);
    return n;
}

// libcurl's global state, set up on first use and given back when the library holding this code
// is unloaded (a component library may go long before the process does).
struct CurlGlobal {
    std::once_flag once;
    // Stays false when the set-up fails, so that the destructor does not give back what was not
    // taken.
    bool initialised = false;
    ~CurlGlobal()
    {
        if (initialised)
            curl_global_cleanup();
    }
};
CurlGlobal s_curl;

void InitCurl()
{
    // Threads that arrive together wait here for one set-up. A failed set-up is not tried again,
    // because the lambda returns normally.
    std::call_once(s_curl.once, [] { s_curl.initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

// A cancelled exchange stops at its next progress call; shutting its socket down makes that now.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero result makes libcurl abort the transfer.
    return static_cast<Cancel*>(user)->Requested() ? 1 : 0;
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // A cancel may have come before the socket existed; Opened then shuts the new socket down at
    // once.
    if (fd != CURL_SOCKET_BAD)
        static_cast<Cancel*>(user)->Opened(fd);
    return fd;
}

int CloseSocket(void* user, curl_socket_t fd)
{
    // Must come before close: once closed, the number may be given to another file, and a late Now
    // would shut that one down.
    static_cast<Cancel*>(user)->Closing(fd);
    return close(fd);
}

std::string SizeText(size_t bytes)
{
    return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

HttpAnswer Failed(std::string reason)
{
    HttpAnswer answer;
    answer.reason = std::move(reason);
    return answer;
}

}  // namespace

HttpAnswer HttpExchange(const HttpRequest& request)
{
    InitCurl();
    Owned<CURL, curl_easy_cleanup> curl(curl_easy_init());
    if (!curl)
        return Failed("cannot start an HTTP transfer");
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());
    // libcurl keeps only a pointer to the list, so it has to live until the transfer is over.
    Owned<curl_slist, curl_slist_free_all> headerList(headers);
    // 0 would mean "no limit" to libcurl: an exchange must never hang.
    const long timeoutMs = request.timeoutMs > 0 ? request.timeoutMs : kDefaultTimeoutMs;
    Collected collected;
    collected.max = request.maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // callers may run us on any thread
    if (request.post) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.post->data());
        // The body is binary and may hold zero bytes; without a size libcurl would measure it as a
        // C string.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.post->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (Cancel* cancel = request.cancel) {
        // libcurl calls the progress function only when progress is switched on.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, cancel);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, cancel);
    }
    const CURLcode result = curl_easy_perform(c);
    // Asked first: a reply that was completed just as the cancel came is dropped too.
    if (request.cancel && request.cancel->Requested()) {
        HttpAnswer answer = Failed("cancelled");
        answer.cancelled = true;
        return answer;
    }
    if (collected.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return Failed("the reply is larger than " + SizeText(request.maxBytes));
    if (result == CURLE_OPERATION_TIMEDOUT)
        return Failed("no complete reply within " + std::to_string(timeoutMs) + " ms");
    if (result != CURLE_OK)
        return Failed(*errorText ? errorText : curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed by default, so a 301 or 302 also ends here.
    if (status != 200)
        return Failed("the server answered HTTP status " + std::to_string(status));
    HttpAnswer answer;
    answer.ok = true;
    answer.body = std::move(collected.body);
    return answer;
}

}  // namespace vntsp
