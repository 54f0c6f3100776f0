/*
 * Keeps OCSP responses as files in one folder and judges them for a certificate, its issuer and a
 * given time. Store only makes sure that the bytes parse as one whole response before writing
 * them; signature, certificate match and dates are left to Check, at each use. Lookup finds the
 * file through FileName, reads it and passes the bytes to Check, which also takes bytes that were
 * never on disk. A refusal is an Answer whose status is kNone and whose problem gives the reason.
 * The object holds just the folder path, so the files are what carries over from one call to the
 * next.
 */
#include "OcspCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace vnnss {
namespace {

constexpr int64_t kLifeWithoutNextUpdate = 24 * 60 * 60;

// The free function is part of the type, so an Owned releases its OpenSSL object on every early
// return without storing a function pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Check pushes the issuer onto its stack without taking a reference. sk_X509_pop_free would
// release a reference that belongs to the caller.
void FreeCertStack(STACK_OF(X509) * s)
{
    sk_X509_free(s);  // the certificates are the caller's
}

// The null test matters: ASN1_TIME_to_tm reads a null time as the current time, so a missing field
// would pass as "now".
bool TimeOf(const ASN1_GENERALIZEDTIME* t, int64_t& out)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return false;
    // The fields are in UTC; mktime would shift them by the local time zone.
    out = int64_t(timegm(&tm));
    return true;
}

// The status keeps its default, kNone, and the times stay 0.
OcspCache::Answer Refused(const std::string& why)
{
    OcspCache::Answer answer;
    answer.problem = why;
    return answer;
}

// mkdir -p with mode 0700 for what it makes.
bool MakeFolders(const std::string& folder)
{
    std::string path;
    size_t from = 0;
    // For "/a/b" the first pass gives an empty path, which is skipped, then "/a" and "/a/b" are
    // made; from is then 5, past the size of 4, and the loop ends.
    while (from <= folder.size()) {
        size_t slash = folder.find('/', from);
        if (slash == std::string::npos)
            slash = folder.size();
        path = folder.substr(0, slash);
        from = slash + 1;
        if (path.empty())
            continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // mkdir reports EEXIST for a plain file as well, so the last word is whether the whole path is
    // a directory.
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string OcspCache::DefaultFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/')  // a relative value is to be ignored
        return std::string(xdg) + "/vnsecopt/ocsp";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.cache/vnsecopt/ocsp";
    // Store and Lookup refuse an empty folder; without that test their paths would start at the
    // file system's root.
    return {};
}

OcspCache::OcspCache(std::string folder) : m_folder(std::move(folder)) {}

std::string OcspCache::FileName(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), digest, &length) != 1)
        return {};
    return FileNameOfSha256(std::string(reinterpret_cast<const char*>(digest), length));
}

// Takes the raw digest bytes, not hex text: 32 bytes become 64 digits and ".der".
std::string OcspCache::FileNameOfSha256(const std::string& digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string name;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xA7 gives
    // hex[10] and hex[7], "a7".
    for (unsigned char c : digest) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name + ".der";
}

bool OcspCache::Store(X509* cert, const unsigned char* der, size_t length, std::string* problem) const
{
    const auto fail = [problem](const std::string& why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (m_folder.empty())
        return fail("no cache folder (neither XDG_CACHE_HOME nor HOME is set)");
    const unsigned char* p = der;
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> parsed(d2i_OCSP_RESPONSE(nullptr, &p, long(length)));
    // d2i moves p past what it parsed, so p short of the end means extra bytes after the response.
    if (!parsed || p != der + length)
        return fail("not an OCSP response");
    const std::string name = FileName(cert);
    if (name.empty())
        return fail("no certificate");
    if (!MakeFolders(m_folder))
        return fail("cannot make " + m_folder + ": " + std::strerror(errno));

    // Made in the target folder so that the rename stays within one file system, where it replaces
    // the old file in a single step. Lookup never opens this name.
    std::string temporary = m_folder + "/.answer-XXXXXX";
    const int fd = ::mkstemp(temporary.data());  // 0600
    if (fd < 0)
        return fail("cannot write in " + m_folder + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, der + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose contents never reached the disk.
    const bool complete = written == length && ::fsync(fd) == 0;
    // Saved now because close may change errno.
    const int error = errno;
    ::close(fd);
    if (!complete || ::rename(temporary.c_str(), (m_folder + "/" + name).c_str()) != 0) {
        // With complete data the failure was the rename's and errno is still its own; otherwise
        // the saved value applies. Read before unlink can overwrite it.
        const int why = complete ? errno : error;
        ::unlink(temporary.c_str());
        return fail("cannot write " + m_folder + "/" + name + ": " + std::strerror(why));
    }
    return true;
}

OcspCache::Answer OcspCache::Lookup(X509* cert, X509* issuer, int64_t when) const
{
    const std::string name = FileName(cert);
    if (m_folder.empty() || name.empty())
        return Refused("no cache folder");
    const std::string path = m_folder + "/" + name;
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; the test for a regular
    // file then turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Refused(errno == ENOENT ? "no answer kept" : "cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::vector<unsigned char> data;
    // Asks the open descriptor, not the path, so the file measured is the file read. The size is
    // bounded before memory is taken for it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kMaxAnswerBytes) {
        data.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank meanwhile ends the loop early; only the bytes read are kept, and
            // Check refuses a response cut short.
            if (n <= 0)
                break;
            got += size_t(n);
        }
        data.resize(got);
    }
    ::close(fd);
    if (data.empty())
        return Refused(path + ": not a regular file of at most 1 MiB");
    Answer answer = Check(data.data(), data.size(), cert, issuer, when);
    if (answer.status == Status::kNone)
        answer.problem = path + ": " + answer.problem;
    return answer;
}

// Works from the outside in: the response parses, its signature holds, one entry names this
// certificate, and the dates fit. The status is looked at last, so neither a "good" nor a
// "revoked" counts from an answer that failed an earlier step.
OcspCache::Answer OcspCache::Check(const unsigned char* der, size_t length, X509* cert, X509* issuer, int64_t when)
{
    if (!cert || !issuer)
        return Refused("no certificate or issuer");
    const unsigned char* p = der;
    Owned<OCSP_RESPONSE, OCSP_RESPONSE_free> response(d2i_OCSP_RESPONSE(nullptr, &p, long(length)));
    if (!response || p != der + length)
        return Refused("not an OCSP response");
    // An error response, such as "try later", has no signed body to examine.
    if (OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return Refused(std::string("the responder answered ") +
                       OCSP_response_status_str(OCSP_response_status(response.get())));
    Owned<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_response_get1_basic(response.get()));
    if (!basic)
        return Refused("not a basic OCSP response");

    // The issuer is the only anchor: the answer is its own or its delegated responder's.
    Owned<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    Owned<STACK_OF(X509), FreeCertStack> known(sk_X509_new_null());
    // The store takes its own reference to the issuer, the stack does not, hence the different
    // ways of freeing them.
    if (!store || !known || X509_STORE_add_cert(store.get(), issuer) != 1 || !sk_X509_push(known.get(), issuer))
        return Refused("out of memory");
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    // PARTIAL_CHAIN lets an intermediate CA be the anchor; without it the chain would have to
    // reach a self-signed root. The check time makes certificate validity count at `when`, not
    // today.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_USE_CHECK_TIME);
    X509_VERIFY_PARAM_set_time(param, time_t(when));
    // OCSP_NOEXPLICIT leaves out the fallback that accepts a signer because its root is marked as
    // trusted for OCSP signing. The call can return 0 or a negative value on failure, so only 1
    // passes.
    if (OCSP_basic_verify(basic.get(), known.get(), store.get(), OCSP_NOEXPLICIT) != 1)
        return Refused("the answer is not signed by the issuer or a responder it authorised");

    // The single response for this certificate, whichever digest the responder named it by.
    OCSP_SINGLERESP* single = nullptr;
    for (int k = 0; k < OCSP_resp_count(basic.get()) && !single; ++k) {
        OCSP_SINGLERESP* candidate = OCSP_resp_get0(basic.get(), k);
        ASN1_OBJECT* digestOid = nullptr;
        if (OCSP_id_get0_info(nullptr, &digestOid, nullptr, nullptr,
                              const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(candidate))) != 1)
            continue;
        // An unknown digest rules out this entry only; a later one may still match.
        const EVP_MD* digest = EVP_get_digestbyobj(digestOid);
        if (!digest)
            continue;
        // The ID contains hashes of the issuer's name and key, so it is rebuilt with the entry's
        // own digest: a SHA-1 ID and a SHA-256 ID of the same certificate never compare equal.
        Owned<OCSP_CERTID, OCSP_CERTID_free> mine(OCSP_cert_to_id(digest, cert, issuer));
        if (mine && OCSP_id_cmp(mine.get(), OCSP_SINGLERESP_get0_id(candidate)) == 0)
            single = candidate;
    }
    if (!single)
        return Refused("the answer is about another certificate");

    int reason = 0;
    ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
    // The times returned point into the response and must not be freed here; nextUpdate stays null
    // when the responder gave none.
    const int status = OCSP_single_get0_status(single, &reason, &revoked, &thisUpdate, &nextUpdate);
    Answer answer;
    if (!TimeOf(thisUpdate, answer.thisUpdate))
        return Refused("the answer has no thisUpdate");
    if (nextUpdate && !TimeOf(nextUpdate, answer.nextUpdate))
        return Refused("the answer's nextUpdate is unreadable");
    // Measured against the clock, not `when`: `when` may lie in the past, and an answer newer than
    // it is acceptable.
    if (answer.thisUpdate > int64_t(std::time(nullptr)) + kSkewSeconds)
        return Refused("the answer claims to be from the future");
    // An answer made after `when` speaks for `when` too: a later "good" holds then as well, and a
    // "revoked" gives its time. One made before must still be current at `when`.
    const int64_t until = nextUpdate ? answer.nextUpdate : answer.thisUpdate + kLifeWithoutNextUpdate;
    // Without a nextUpdate, a thisUpdate of 1000000 gives until = 1086400; with 300 seconds of
    // skew the answer holds for `when` up to 1086700 and is stale from 1086701.
    if (answer.thisUpdate < when && when > until + kSkewSeconds)
        return Refused("the answer is stale (its nextUpdate has passed)");
    switch (status) {
    case V_OCSP_CERTSTATUS_GOOD:
        answer.status = Status::kGood;
        break;
    case V_OCSP_CERTSTATUS_REVOKED:
        answer.status = Status::kRevoked;
        if (!TimeOf(revoked, answer.revokedAt))
            return Refused("the answer's revocation time is unreadable");
        break;
    default:
        answer.status = Status::kUnknown;
        break;
    }
    return answer;
}

}  // namespace vnnss
