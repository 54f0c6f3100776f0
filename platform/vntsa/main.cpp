// vntsa: a small RFC 3161 time-stamp service on 127.0.0.1 for tests and the demo.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "Authority.h"
#include "OptionTable.h"

namespace {

// Runs an HTTP server on the loopback interface that answers POSTed requests with time-stamp
// replies, or misbehaves as the chosen fault asks. main checks the options, ties the process to
// its parent, builds the Authority, and opens the listener before it announces the port. Accepted
// connections then go to detached threads running Serve, which reads one request, answers it and
// closes the socket. All these threads share one Authority, so its Respond can run in several of
// them at once.
constexpr size_t kMaxHeader = 16 * 1024;
// Compared with the declared Content-Length, so an oversized body is refused before the rest of it
// is read into memory.
constexpr size_t kMaxBody = 64 * 1024;

// Writes to a neighbouring name and renames it into place, so a script polling for the path finds
// the complete text and not a half-written file.
bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".tmp";
    {
        // The enclosing block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << text))
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a client that has gone
// into a false return instead of a SIGPIPE.
bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool SendAll(int fd, const std::string& text)
{
    return SendAll(fd, text.data(), text.size());
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string HttpReply(const char* status, const char* type, const std::string& body)
{
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Waits until the client goes: the reply that never comes.
void HoldOpen(int fd)
{
    // Whatever the client still sends is read and dropped, so that its closing shows up as a recv
    // of 0 bytes.
    char sink[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0)
            return;
        if (p.revents & (POLLHUP | POLLERR))
            return;
        if ((p.revents & POLLIN) && recv(fd, sink, sizeof sink, 0) <= 0)
            return;
    }
}

// Reads one request: headers, then the body its Content-Length gives. False on anything else.
bool ReadRequest(int fd, std::string& method, std::string& body)
{
    std::string data;
    char chunk[4096];
    size_t headerEnd;
    bool continued = false;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // Tested before the read, so the buffer may pass the limit by one chunk: at exactly 16384
        // bytes it reads on, to 20480 at most.
        if (data.size() > kMaxHeader)
            return false;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        data.append(chunk, size_t(n));
    }
    // Header names are case-insensitive, so they are searched in a lowered copy; the method is
    // taken from the original text and must be exactly "POST" in Serve.
    const std::string head = Lower(data.substr(0, headerEnd));
    method = data.substr(0, data.find(' '));
    size_t length = 0;
    // The leading line break keeps a name such as "x-content-length:" from matching. 17 is the
    // length of the search text, and strtoul skips the blanks after it. Without the header the
    // length stays 0 and the body is empty.
    if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    if (length > kMaxBody)
        return false;
    if (head.find("\r\nexpect: 100-continue") != std::string::npos)
        continued = true;
    // The last header read may already have brought in part of the body, or all of it; 4 skips the
    // blank line's "\r\n\r\n".
    body = data.substr(headerEnd + 4);
    // A client that sent this Expect header may hold its body back until it gets the interim
    // reply; once the whole body is here, none is needed.
    if (continued && body.size() < length && !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    while (body.size() < length) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        body.append(chunk, size_t(n));
    }
    // Drops what came after the declared length: with 130 bytes received and a length of 100, the
    // first 100 remain.
    body.resize(length);
    return true;
}

// Owns fd and closes it at the end. The request is read before the fault is looked at, so a
// malformed request gets 400 and a non-POST 405 under any fault. Faults without a branch here
// concern the token itself and are left to Authority.
void Serve(int fd, vntsa::Authority& authority, vntsa::Fault fault)
{
    using vntsa::Fault;
    timeval limit{10, 0};  // a client that stalls does not keep a thread for ever
    // The limit applies to a single recv: after 10 seconds without data it fails, ReadRequest
    // returns false and the client gets a 400.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string method, body;
    if (!ReadRequest(fd, method, body)) {
        SendAll(fd, HttpReply("400 Bad Request", "text/plain", "bad request\n"));
    } else if (method != "POST") {
        SendAll(fd, HttpReply("405 Method Not Allowed", "text/plain", "time-stamp requests are POSTed\n"));
    } else if (fault == Fault::HttpError) {
        SendAll(fd, HttpReply("500 Internal Server Error", "text/plain", "vntsa: fault http-error\n"));
    } else if (fault == Fault::Silent) {
        HoldOpen(fd);
    } else if (fault == Fault::Garbage) {
        SendAll(fd, HttpReply("200 OK", "application/timestamp-reply", "\x04\x03not a time-stamp reply"));
    } else if (fault == Fault::Oversize) {
        // Chunked: no length is declared, so only the client's own count can stop it.
        SendAll(fd,
                "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nTransfer-Encoding: "
                "chunked\r\nConnection: close\r\n\r\n");
        // Forty blocks of 64 KiB make 2.5 MiB. Chunk sizes are written in hexadecimal, so the line
        // before each block reads "10000".
        const std::string block(64 * 1024, 'x');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", block.size());
        for (int i = 0; i < 40; ++i)
            if (!SendAll(fd, size) || !SendAll(fd, block) || !SendAll(fd, "\r\n"))
                break;
        SendAll(fd, "0\r\n\r\n");
    } else {
        std::string reply;
        // An exception leaving a detached thread would end the whole process, so a failed answer
        // becomes a 500 for this client alone.
        try {
            reply = HttpReply("200 OK", "application/timestamp-reply", authority.Respond(body));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vntsa: %s\n", error.what());
            reply = HttpReply("500 Internal Server Error", "text/plain", "vntsa: cannot answer\n");
        }
        if (fault == Fault::Trickle) {
            // The status line and headers trickle too: a reply of 200 bytes takes 200 seconds,
            // unless a send fails first.
            for (char c : reply) {
                if (!SendAll(fd, &c, 1))
                    break;
                sleep(1);
            }
        } else {
            SendAll(fd, reply);
        }
    }
    shutdown(fd, SHUT_WR);
    close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    const vncli::Parsed args = vncli::Parse(vntsa::ServiceProgram(), argc, argv);
    // Comes before --help and --version, so a faulty command line returns 2 even with them.
    // Failures after the options are accepted return 1.
    if (!args.error.empty() || !args.positional.empty()) {
        std::fprintf(stderr, "vntsa: %s\nTry 'vntsa --help'.\n",
                     args.error.empty() ? ("Unexpected argument '" + args.positional.front() + "'.").c_str()
                                        : args.error.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs(vncli::HelpText(vntsa::ServiceProgram()).c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("%s\n", vncli::VersionLine("vntsa").c_str());
        return 0;
    }
    int port = 0;
    if (args.has("port")) {
        const std::string text = args.value("port");
        char* end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        // Empty text needs its own test, since end then points at the terminator as after a good
        // number. "80x" fails on *end, and an overflowing number is clamped by strtol and fails
        // the range.
        if (text.empty() || *end || number < 0 || number > 65535) {
            std::fprintf(stderr, "vntsa: bad port \"%s\"\n", text.c_str());
            return 2;
        }
        port = int(number);
    }
    const std::string portFile = args.value("port-file"), caOut = args.value("ca-out"), keyFile = args.value("key"),
                      certFile = args.value("cert");
    long lifetime = 0;
    if (args.has("lifetime")) {
        const std::string text = args.value("lifetime");
        char* end = nullptr;
        const long number = std::strtol(text.c_str(), &end, 10);
        // Zero is refused because Authority takes it as the default of a year. The upper bound is
        // 3153600000 seconds, computed as long because it exceeds a 32-bit int.
        if (text.empty() || *end || number <= 0 || number > 100L * 365 * 24 * 3600) {
            std::fprintf(stderr, "vntsa: bad lifetime \"%s\" (seconds, at least 1)\n", text.c_str());
            return 2;
        }
        lifetime = number;
    }
    vntsa::Fault fault = vntsa::Fault::None;
    if (args.has("fault") && !vntsa::ParseFault(args.value("fault"), fault)) {
        std::fprintf(stderr, "vntsa: unknown fault \"%s\" (%s)\n", args.value("fault").c_str(), vntsa::FaultNames());
        return 2;
    }

    // Started by a test or a script: go with it, even when it could not stop us.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The signal is sent just for a parent that dies after the prctl call; a changed parent id
    // reveals one that died in between.
    if (getppid() != parent)
        return 0;
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<vntsa::Authority> authority;
    try {
        authority = std::make_unique<vntsa::Authority>(fault, keyFile, certFile, lifetime);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vntsa: %s\n", error.what());
        return 1;
    }
    // Written before the port is announced, so a script that waits for the port file finds the CA
    // already there.
    if (!caOut.empty()) {
        const std::string pem = authority->CaPem();
        if (pem.empty()) {
            std::fprintf(stderr, "vntsa: --ca-out: the signer was given as files, there is no test CA\n");
            return 1;
        }
        if (!WriteFileAtomically(caOut, pem)) {
            std::fprintf(stderr, "vntsa: cannot write %s\n", caOut.c_str());
            return 1;
        }
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a restart bind the same fixed port while old connections linger in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
    socklen_t length = sizeof address;
    // getsockname must follow bind: for port 0 it reads back the port the system picked, which is
    // then written and printed.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "vntsa: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    port = ntohs(address.sin_port);
    if (!portFile.empty() && !WriteFileAtomically(portFile, std::to_string(port) + "\n")) {
        std::fprintf(stderr, "vntsa: cannot write %s\n", portFile.c_str());
        return 1;
    }
    std::printf("vntsa: serving http://127.0.0.1:%d/\n", port);
    // Output to a pipe is buffered, so without the flush a waiting parent would not see the line.
    std::fflush(stdout);

    // One thread a connection: a silent or trickling answer must not hold up the next client.
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These errors pass. Without free descriptors the connection stays queued and accept
            // would fail again at once, so the pause avoids a busy loop while other threads close
            // theirs.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE)
                    usleep(100000);
                continue;
            }
            std::fprintf(stderr, "vntsa: accept: %s\n", std::strerror(errno));
            return 1;
        }
        // std::thread copies its arguments, and Authority cannot be copied because of its
        // unique_ptr, hence std::ref.
        std::thread(Serve, client, std::ref(*authority), fault).detach();
    }
}
