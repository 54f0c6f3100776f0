// The revocation tests' CA (revocation-ca.sh: openssl ca) in a folder of the test's, with its
// responder (revocation-responder.py: openssl ocsp behind a loopback listener, and the CRL) on a
// free port of 127.0.0.1. The responder stops when this goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <openssl/x509.h>

// A shell command's exit status (-1 when it did not end normally), its output and errors in `output`.
int RunShell(const std::string& command, std::string* output = nullptr);

class RevocationCa {
public:
    // skid: the issuing CA's subject key identifier (hex), for a look-alike of another CA.
    explicit RevocationCa(const std::filesystem::path& dir, const std::string& skid = {});
    ~RevocationCa();
    RevocationCa(const RevocationCa&) = delete;
    RevocationCa& operator=(const RevocationCa&) = delete;

    // revocation-ca.sh's commands; false (with its output) when one fails.
    bool Issue(const std::string& name, bool crlOnly = false);
    bool Revoke(const std::string& name, const std::string& date = {});
    bool Crl(const std::string& last = {}, const std::string& next = {});
    // The answer's signer: responder, ca, stranger or stale (see revocation-responder.py).
    void Mode(const std::string& mode);
    void StopResponder();
    bool StartResponder();  // again, on the same port

    std::string Database() const { return "sql:" + (m_dir / "nssdb").string(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    const std::filesystem::path& Dir() const { return m_dir; }
    // A certificate of the folder (NAME.pem, ca.pem, root.pem); the caller frees it.
    X509* Load(const std::string& pem) const;
    // YYYYMMDDHHMMSSZ, `offset` seconds from now.
    static std::string Date(long offset);
    const std::string& Output() const { return m_output; }

private:
    bool Run(const std::string& arguments);

    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_output;
};
