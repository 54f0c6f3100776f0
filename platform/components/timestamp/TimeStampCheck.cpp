/*
 * Obtains time-stamp tokens from a server and judges them with OpenSSL. CheckServer stamps the
 * digest of random data through RequestToken, the same path a real digest takes, and keeps only
 * the verdict. A fresh reply is judged against the request it answers, nonce and imprint included;
 * a stored token has no request any more, so it is judged against the caller's digest and at the
 * time it states. Both ways need one signer with the time-stamping usage and a chain to OpenSSL's
 * default certificates or the configured anchors. OpenSSL queues errors per thread, so the queue
 * is cleared between steps to keep old errors out of later reasons.
 */
#include "TimeStampCheck.h"

#include "HttpExchange.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ComponentsSettings.h>
#include <vnwin32/owned.h>
#include <vnwin32/utf.h>
#include <vnwin32/windows.h>

namespace vntsp {
namespace {

constexpr size_t kMaxReply = 1024 * 1024;
constexpr size_t kMaxAnchorFile = 16 * 1024 * 1024;
constexpr long kDefaultTimeoutMs = 5000;

using vnwin32::Owned;

using Request = Owned<TS_REQ, TS_REQ_free>;
using Response = Owned<TS_RESP, TS_RESP_free>;

// ---- settings ----

// The shipped bundle lies beside whichever library (or program) this code is linked into.
std::string DefaultAnchors()
{
    Dl_info info{};
    // With an empty path no anchor file is loaded, and only OpenSSL's default certificate paths
    // count.
    if (!dladdr(reinterpret_cast<void*>(&DefaultAnchors), &info) || !info.dli_fname)
        return {};
    std::error_code error;
    const std::filesystem::path self = std::filesystem::absolute(info.dli_fname, error);
    if (error)
        return {};
    return (self.parent_path() / "VnTimeStampAnchors.pem").string();
}

// ---- trust anchors ----

// The certificates of one PEM file go into the store. Only a regular file is read: a FIFO or a
// device named by mistake must not block or flood the check.
bool LoadPemFile(const std::string& path, X509_STORE* store)
{
    // O_NONBLOCK lets the open of a FIFO return although nobody writes to it, so that the check
    // below can refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the answer is about the very file that
    // is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxAnchorFile) {
        close(fd);
        return false;
    }
    std::string data;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            close(fd);
            return false;
        }
        // Counted again while reading, since the file may grow after fstat. The cap also keeps the
        // size within the int that BIO_new_mem_buf takes.
        if (n == 0 || data.size() + size_t(n) > kMaxAnchorFile)
            break;
        data.append(chunk, size_t(n));
    }
    close(fd);
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(data.data(), int(data.size())));
    if (!bio)
        return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (infos) {
        for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
            X509_INFO* item = sk_X509_INFO_value(infos, i);
            // A PEM file may mix keys and revocation lists with certificates; such items have no
            // x509 and are passed over. The store takes its own reference, so the whole list can
            // be freed afterwards.
            if (item->x509)
                X509_STORE_add_cert(store, item->x509);
        }
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    ERR_clear_error();  // a file without certificates is not a fault
    return true;
}

bool HasAnchorSuffix(const std::filesystem::path& path)
{
    // The case is levelled, so "Root.PEM" counts. Only the last suffix does, so "root.pem.bak" is
    // left out.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pem" || ext == ".crt";
}

// Loads the anchors; false when the path names nothing readable.
bool LoadAnchors(const std::string& path, X509_STORE* store)
{
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        bool any = false;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (HasAnchorSuffix(entry.path()) && LoadPemFile(entry.path().string(), store))
                any = true;
        }
        // A directory that could be listed counts as loaded even when it gave no certificate file.
        return any || !error;
    }
    return LoadPemFile(path, store);
}

// ---- the exchange ----

// OpenSSL's queued errors as one text; the queue is left empty.
std::string OpenSslErrors()
{
    // Turns the queue into text, oldest error first, and thereby empties it. Errors A, B and A
    // again give "A; B".
    std::string text;
    const char* data = nullptr;
    int flags = 0;
    while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
        const char* reason = ERR_reason_error_string(code);
        // Codes without a registered text are given by their number.
        std::string item = reason ? reason : "error " + std::to_string(ERR_GET_REASON(code));
        // The extra data is printable text only when the flag says so. For a failed chain it holds
        // the verification error that VerifyReply searches for.
        if (data && *data && (flags & ERR_TXT_STRING))
            item += std::string(" (") + data + ")";
        if (text.find(item) != std::string::npos)
            continue;
        if (!text.empty())
            text += "; ";
        text += item;
    }
    return text.empty() ? "unknown error" : text;
}

// The reasons name the server; a cancelled check is "cancelled" alone.
std::optional<std::string> Post(const std::string& url, const std::string& query, long timeoutMs, Cancel* cancel,
                                std::string& reason)
{
    HttpRequest request;
    request.url = url;
    // Passed by pointer, so the query has to outlive the exchange; HttpExchange has finished with
    // it when it returns.
    request.post = &query;
    request.headers = {"Content-Type: application/timestamp-query", "Accept: application/timestamp-reply"};
    request.timeoutMs = timeoutMs;
    request.maxBytes = kMaxReply;
    request.cancel = cancel;
    HttpAnswer answer = HttpExchange(request);
    if (answer.ok)
        return std::move(answer.body);
    reason = answer.cancelled ? std::string(kCancelled) : url + ": " + answer.reason;
    return std::nullopt;
}

// Builds a version 1 request over a SHA-256 digest with a random nonce, or returns null when a
// step fails. RequestToken has checked the digest's length before.
Request MakeRequest(const std::vector<unsigned char>& digest)
{
    Request request(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    unsigned char nonceBytes[8];
    if (!request || !imprint || !algorithm || RAND_bytes(nonceBytes, sizeof nonceBytes) != 1)
        return nullptr;
    // The first byte ends between 0x01 and 0x7f: 0x80 becomes 0x01 and 0xff becomes 0x7f. DER then
    // needs all eight bytes and no zero byte in front.
    nonceBytes[0] = (nonceBytes[0] & 0x7f) | 0x01;  // positive, and a full 64 bits wide
    Owned<BIGNUM, BN_free> nonceNumber(BN_bin2bn(nonceBytes, sizeof nonceBytes, nullptr));
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(nonceNumber ? BN_to_ASN1_INTEGER(nonceNumber.get(), nullptr)
                                                             : nullptr);
    // The setters copy what they are given, so the local owners may free their objects on return.
    // The last call asks the server to put its certificate into the token, which SignerProblem
    // relies on.
    if (!nonce || !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest.data()), int(digest.size())) ||
        !TS_REQ_set_version(request.get(), 1) || !TS_REQ_set_msg_imprint(request.get(), imprint.get()) ||
        !TS_REQ_set_nonce(request.get(), nonce.get()) || !TS_REQ_set_cert_req(request.get(), 1))
        return nullptr;
    return request;
}

std::string StatusText(TS_STATUS_INFO* info)
{
    static const char* const kNames[] = {"granted", "granted with modifications", "rejection",
                                         "waiting", "revocation warning",         "revocation notification"};
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    // Status 2 gives "rejection" and an unlisted 7 gives "status 7".
    std::string text = status >= 0 && status < 6 ? kNames[status] : "status " + std::to_string(status);
    const STACK_OF(ASN1_UTF8STRING)* texts = TS_STATUS_INFO_get0_text(info);
    for (int i = 0; texts && i < sk_ASN1_UTF8STRING_num(texts); ++i) {
        const ASN1_UTF8STRING* item = sk_ASN1_UTF8STRING_value(texts, i);
        // A rejection with the texts "busy" and "retry" reads "rejection: busy; retry".
        text += i == 0 ? ": " : "; ";
        text.append(reinterpret_cast<const char*>(ASN1_STRING_get0_data(item)), size_t(ASN1_STRING_length(item)));
    }
    return text;
}

// The signer must be a time-stamping certificate: checked here too, so that the reason names it.
std::string SignerProblem(PKCS7* token)
{
    // With no certificates passed in, the signer is looked for only among those the token carries.
    STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
    std::string problem;
    if (!signers || sk_X509_num(signers) != 1) {
        problem = "the token does not carry its signer's certificate";
    } else {
        X509* signer = sk_X509_value(signers, 0);
        const int index = X509_get_ext_by_NID(signer, NID_ext_key_usage, -1);
        // The flag has to be asked first: without the extension, X509_get_extended_key_usage
        // returns all bits set and the usage test alone would pass.
        const bool timeStamping = (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
                                  (X509_get_extended_key_usage(signer) & XKU_TIMESTAMP);
        if (index < 0 || !timeStamping || !X509_EXTENSION_get_critical(X509_get_ext(signer, index)))
            problem = "the signing certificate lacks the critical extended key usage time stamping";
    }
    // Frees the list but not the certificates in it, which belong to the token.
    sk_X509_free(signers);
    ERR_clear_error();
    return problem;
}

Verdict Refuse(std::string reason)
{
    return {false, std::move(reason)};
}

// Judges the reply step by step so that the reason names the first thing that is wrong. OpenSSL
// checks the nonce and the imprint again below, but its texts are less plain. The token is written
// to der only after everything else has passed.
Verdict VerifyReply(TS_REQ* request, const std::string& body, const Settings& settings, std::vector<unsigned char>* der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    Response response(d2i_TS_RESP(nullptr, &p, long(body.size())));
    ERR_clear_error();
    if (!response)
        return Refuse("the reply is not a time-stamp response");
    TS_STATUS_INFO* info = TS_RESP_get_status_info(response.get());
    const long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    if (status != TS_STATUS_GRANTED && status != TS_STATUS_GRANTED_WITH_MODS)
        return Refuse("the server did not grant the time stamp (" + StatusText(info) + ")");
    // Both pointers belong to the response and are not freed here.
    PKCS7* token = TS_RESP_get_token(response.get());
    TS_TST_INFO* tst = TS_RESP_get_tst_info(response.get());
    if (!token || !tst)
        return Refuse("the reply holds no time-stamp token");

    const ASN1_INTEGER* nonce = TS_TST_INFO_get_nonce(tst);
    // The nonce ties the token to this one request: a reply made for an earlier request would
    // carry a different one.
    if (!nonce)
        return Refuse("the token carries no nonce");
    if (ASN1_INTEGER_cmp(nonce, TS_REQ_get_nonce(request)) != 0)
        return Refuse("the token's nonce is not the request's");

    TS_MSG_IMPRINT* asked = TS_REQ_get_msg_imprint(request);
    TS_MSG_IMPRINT* given = TS_TST_INFO_get_msg_imprint(tst);
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(given));
    // The algorithm is compared as well as the bytes, since a digest means nothing without the
    // function that made it.
    if (OBJ_obj2nid(algorithm) != NID_sha256 ||
        ASN1_STRING_cmp(TS_MSG_IMPRINT_get_msg(given), TS_MSG_IMPRINT_get_msg(asked)) != 0)
        return Refuse("the token's message imprint is not the request's");

    if (std::string problem = SignerProblem(token); !problem.empty())
        return Refuse(problem);

    // A plain pointer, because the context takes the store over later; until then a return has to
    // free it.
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return Refuse("out of memory");
    X509_STORE_set_default_paths(store);
    std::string anchorNote;
    // Anchors are added to the default certificates, which may be enough alone. A failed load
    // therefore does not end the check but is only mentioned if the chain or signature then fails.
    if (!settings.anchors.empty() && !LoadAnchors(settings.anchors, store))
        anchorNote = " (the time-stamp anchors " + settings.anchors + " cannot be read)";
    ERR_clear_error();
    // The request's own checks (version, imprint, nonce) plus the signature and chain; no policy
    // check is asked for, since the request names none.
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
    if (!context) {
        X509_STORE_free(store);
        return Refuse("cannot set up the verification: " + OpenSslErrors());
    }
    // A context made from a request leaves this flag out; without it the signature and the chain
    // would go unexamined.
    TS_VERIFY_CTX_add_flags(context.get(), TS_VFY_SIGNATURE);
    TS_VERIFY_CTX_set_store(context.get(), store);  // the context owns it now
    if (TS_RESP_verify_response(context.get(), response.get()) != 1) {
        const std::string errors = OpenSslErrors();
        // These are pieces of OpenSSL's own texts, so "self-signed certificate in certificate
        // chain" matches the last one. They mark a missing anchor, which settings can mend, as
        // against a damaged token.
        for (const char* untrusted :
             {"unable to get local issuer", "unable to get issuer", "self-signed certificate"}) {
            if (errors.find(untrusted) != std::string::npos)
                return Refuse("the token does not verify: its signer does not chain to a trusted anchor (" + errors +
                              ")" + anchorNote);
        }
        return Refuse("the token does not verify: " + errors + anchorNote);
    }

    if (der) {
        // A null pointer makes OpenSSL allocate the buffer, which must go back through
        // OPENSSL_free. Only the token is encoded, not the response around it; that is the form
        // VerifyToken reads.
        unsigned char* out = nullptr;
        const int n = i2d_PKCS7(token, &out);
        if (n <= 0)
            return Refuse("cannot encode the token");
        der->assign(out, out + n);
        OPENSSL_free(out);
    }
    return {true, {}};
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // Only the text is lowered, so the prefix has to be given in lower case. A text shorter than
    // the prefix does not match.
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

}  // namespace

// Post gives this as the whole reason, without the server's URL, so that callers can tell a cancel
// from a failure.
const char kCancelled[] = "cancelled";

Settings LoadSettings()
{
    Settings settings;
    // A missing value leaves the default that Settings starts with. The upper limit is applied
    // while the number is still unsigned, so a huge value cannot turn negative where long has 32
    // bits.
    const std::optional<uint32_t> timeout = vncomp::ComponentsDword(u"TimeServerTimeout");
    // 0 would mean "no limit" to libcurl: the check must never hang, so it means the default.
    if (timeout && *timeout > 0)
        settings.timeoutMs = long(std::min<uint32_t>(*timeout, uint32_t(kMaxTimeoutMs)));
    // Only an absent setting falls back to the shipped bundle. An empty text stays empty, and then
    // no anchors are loaded besides the default certificates.
    if (const std::optional<std::u16string> anchors = vncomp::ComponentsText(u"TimeStampAnchors")) {
        settings.anchors = vnwin32::toUtf8(*anchors);
        // Platform paths may use backslashes.
        std::replace(settings.anchors.begin(), settings.anchors.end(), '\\', '/');
    } else {
        settings.anchors = DefaultAnchors();
    }
    return settings;
}

std::string ServerUrl(const std::string& serverName)
{
    if (StartsWithNoCase(serverName, "http://") || StartsWithNoCase(serverName, "https://")) {
        // A scheme with nothing behind it is refused; the rest of a full URL is left to libcurl.
        const size_t host = serverName.find("//") + 2;
        return host < serverName.size() ? serverName : std::string();
    }
    // host[:port]: a name, an IPv4 address or a bracketed IPv6 address, and digits after the colon.
    size_t end = serverName.size();
    const size_t colon = serverName.rfind(':');
    const size_t bracket = serverName.rfind(']');
    // The last colon of a bracketed IPv6 address lies before its closing bracket and so begins no
    // port. Without brackets such an address is refused, because a colon is left over in the host.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        // The colon itself counts, so 6 characters allow five digits: ":65535" passes and
        // ":123456" does not.
        if (colon + 1 == serverName.size() || serverName.size() - colon > 6)
            return {};
        for (size_t i = colon + 1; i < serverName.size(); ++i)
            if (!std::isdigit(static_cast<unsigned char>(serverName[i])))
                return {};
        end = colon;
    }
    // Refuses an empty name and a port alone such as ":80", and makes the index end - 1 below
    // valid.
    if (end == 0)
        return {};
    const bool bracketed = serverName[0] == '[';
    if (bracketed && serverName[end - 1] != ']')
        return {};
    // Characters such as a slash, a question mark, an at sign or a space are refused, since they
    // would change how the finished URL is split into its parts.
    for (size_t i = bracketed ? 1 : 0; i < (bracketed ? end - 1 : end); ++i) {
        const unsigned char c = static_cast<unsigned char>(serverName[i]);
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || (bracketed && c == ':')))
            return {};
    }
    return "http://" + serverName + "/";
}

// Everything that can be judged locally comes before the exchange, so a bad name or digest costs
// no waiting. On failure the verdict holds the reason.
Token RequestToken(const std::string& serverName, const std::vector<unsigned char>& sha256, const Settings& settings)
{
    Token token;
    if (serverName.empty()) {
        token.verdict.reason = "no server named";
        return token;
    }
    const std::string url = ServerUrl(serverName);
    if (url.empty()) {
        token.verdict.reason = "\"" + serverName + "\" is neither an http:// or https:// URL nor host[:port]";
        return token;
    }
    // MakeRequest names SHA-256 as the algorithm, and that digest is 32 bytes long.
    if (sha256.size() != 32) {
        token.verdict.reason = "the data to time-stamp is not a SHA-256 digest";
        return token;
    }
    Request request = MakeRequest(sha256);
    unsigned char* query = nullptr;
    const int queryLength = request ? i2d_TS_REQ(request.get(), &query) : 0;
    if (queryLength <= 0) {
        ERR_clear_error();
        token.verdict.reason = "cannot make the time-stamp request";
        return token;
    }
    // Copied with its length, since DER may contain zero bytes.
    const std::string queryBytes(reinterpret_cast<const char*>(query), size_t(queryLength));
    OPENSSL_free(query);
    // Bounded again here, because a caller may fill Settings without LoadSettings: 0 or -1 becomes
    // 5000, and a value above kMaxTimeoutMs is cut to it.
    const long timeoutMs = settings.timeoutMs > 0 ? std::min(settings.timeoutMs, kMaxTimeoutMs) : kDefaultTimeoutMs;
    std::string reason;
    const std::optional<std::string> body = Post(url, queryBytes, timeoutMs, settings.cancel, reason);
    if (!body) {
        // Post has already named the server, or the reason is "cancelled" alone, so no URL is put
        // before it.
        token.verdict.reason = reason;
        return token;
    }
    token.verdict = VerifyReply(request.get(), *body, settings, &token.der);
    // VerifyReply does not know the server, so its reasons get the URL here.
    if (!token.verdict.usable)
        token.verdict.reason = url + ": " + token.verdict.reason;
    return token;
}

Verdict CheckServer(const std::string& serverName, const Settings& settings)
{
    if (serverName.empty())
        return Refuse("no server named");
    unsigned char data[32];
    std::vector<unsigned char> digest(32);
    unsigned int length = 0;
    // Fresh random data gives each check its own digest to stamp.
    if (RAND_bytes(data, sizeof data) != 1 ||
        EVP_Digest(data, sizeof data, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
        ERR_clear_error();
        return Refuse("cannot make random data to time-stamp");
    }
    return RequestToken(serverName, digest, settings).verdict;
}

// Judges a stored token. The signer's subject and the time are filled in before the verdict is
// reached, so they may be present on a refused token too; callers have to look at the verdict
// first.
TokenCheck VerifyToken(const std::vector<unsigned char>& der, const std::vector<unsigned char>& sha256,
                       const Settings& settings)
{
    TokenCheck check;
    const unsigned char* p = der.data();
    Owned<PKCS7, PKCS7_free> token(d2i_PKCS7(nullptr, &p, long(der.size())));
    // Unlike the pointer VerifyReply gets from a response, this is a new object that has to be
    // freed.
    Owned<TS_TST_INFO, TS_TST_INFO_free> tst(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    ERR_clear_error();
    if (!tst) {
        check.verdict = Refuse("it is not a time-stamp token");
        return check;
    }
    if (STACK_OF(X509)* signers = PKCS7_get0_signers(token.get(), nullptr, 0)) {
        // With no signer or several the subject stays unset; SignerProblem refuses such a token
        // below.
        if (sk_X509_num(signers) == 1) {
            if (BIO* bio = BIO_new(BIO_s_mem())) {
                if (X509_NAME_print_ex(bio, X509_get_subject_name(sk_X509_value(signers, 0)), 0, XN_FLAG_RFC2253) >=
                    0) {
                    char* data = nullptr;
                    const long n = BIO_get_mem_data(bio, &data);
                    // data points into the BIO's own memory, so it is copied before the BIO is
                    // freed.
                    if (n > 0)
                        check.tsaSubject.assign(data, size_t(n));
                }
                BIO_free(bio);
            }
        }
        sk_X509_free(signers);
    }
    ERR_clear_error();
    struct tm when {};
    // The token states its time in UTC, hence timegm; mktime would shift it by the local zone.
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(tst.get()), &when) == 1)
        check.time = timegm(&when);

    TS_MSG_IMPRINT* given = TS_TST_INFO_get_msg_imprint(tst.get());
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(given));
    const ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(given);
    // The lengths are compared first, so that memcmp does not read past the end of the shorter
    // one.
    if (OBJ_obj2nid(algorithm) != NID_sha256 || size_t(ASN1_STRING_length(imprint)) != sha256.size() ||
        std::memcmp(ASN1_STRING_get0_data(imprint), sha256.data(), sha256.size()) != 0) {
        check.verdict = Refuse("the token is not over this signature");
        return check;
    }
    if (std::string problem = SignerProblem(token.get()); !problem.empty()) {
        check.verdict = Refuse(problem);
        return check;
    }
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        check.verdict = Refuse("out of memory");
        return check;
    }
    X509_STORE_set_default_paths(store);
    // If the anchors cannot be read, the token is still judged against the default certificates.
    if (!settings.anchors.empty())
        LoadAnchors(settings.anchors, store);
    ERR_clear_error();
    // There is no request to derive the context from, so the checks wanted are named one by one
    // below.
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(TS_VERIFY_CTX_new());
    if (!context) {
        X509_STORE_free(store);
        check.verdict = Refuse("out of memory");
        return check;
    }
    // The imprint is compared above; the context checks the version, the signature and the chain.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE);
    // The TSA's certificate is judged when the token was made: one that has expired since does not
    // void a token made while it was valid.
    if (check.time)
        X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store), time_t(check.time));
    TS_VERIFY_CTX_set_store(context.get(), store);
    // Takes the bare token; there is no response status to look at, as there is for a fresh reply.
    if (TS_RESP_verify_token(context.get(), token.get()) != 1) {
        check.verdict = Refuse("the token does not verify: " + OpenSslErrors());
        return check;
    }
    check.verdict = {true, {}};
    return check;
}

// Adds the certificates between the signer and the root to the token, so that a later verifier
// needs only the root. They lie outside the signed content, so the signature stays valid. When a
// step fails, the input comes back unchanged.
std::vector<unsigned char> WithTsaChain(const std::vector<unsigned char>& der, const Settings& settings)
{
    const unsigned char* p = der.data();
    Owned<PKCS7, PKCS7_free> token(d2i_PKCS7(nullptr, &p, long(der.size())));
    // The type is asked first because d.sign, used below, exists only in a signed token. A
    // non-null list therefore also proves that d.sign may be read.
    STACK_OF(X509)* signers = token && PKCS7_type_is_signed(token.get()) ? PKCS7_get0_signers(token.get(), nullptr, 0)
                                                                          : nullptr;
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    Owned<X509_STORE_CTX, X509_STORE_CTX_free> context(X509_STORE_CTX_new());
    std::vector<unsigned char> out = der;
    if (signers && sk_X509_num(signers) == 1 && store && context) {
        X509_STORE_set_default_paths(store.get());
        if (!settings.anchors.empty())
            LoadAnchors(settings.anchors, store.get());
        STACK_OF(X509)* carried = token->d.sign->cert;
        // Nothing is added unless the chain verifies for time stamping. No time is set here, so
        // the certificates have to be valid at present.
        if (X509_STORE_CTX_init(context.get(), store.get(), sk_X509_value(signers, 0), carried) == 1 &&
            X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_TIMESTAMP_SIGN) == 1 &&
            X509_verify_cert(context.get()) == 1) {
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
            bool added = false;
            // Index 0 is the signer, which the token already carries. A chain of signer, A, B and
            // root adds A and B and stops at the root.
            for (int i = 1; i < sk_X509_num(chain); ++i) {
                X509* c = sk_X509_value(chain, i);
                if (X509_get_extension_flags(c) & EXFLAG_SS)
                    break;  // the root is the verifier's to have
                bool present = false;
                // carried is the token's own list, so certificates added in earlier rounds are
                // compared too.
                for (int j = 0; j < sk_X509_num(carried) && !present; ++j)
                    present = X509_cmp(sk_X509_value(carried, j), c) == 0;
                if (!present && PKCS7_add_certificate(token.get(), c) == 1)
                    added = true;
            }
            unsigned char* encoded = nullptr;
            // Encoded again only if something was added; otherwise the caller gets back the very
            // bytes it passed in.
            const int n = added ? i2d_PKCS7(token.get(), &encoded) : 0;
            if (n > 0)
                out.assign(encoded, encoded + n);
            OPENSSL_free(encoded);
        }
    }
    sk_X509_free(signers);
    ERR_clear_error();
    return out;
}

}  // namespace vntsp
