// The signing side of vntsa: its keys and certificates and the replies it makes, faults included.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace vntsa {

enum class Fault {
    None,
    Reject,        // status rejection
    WrongNonce,    // a signed token over another nonce
    WrongImprint,  // a signed token over another digest
    NoEku,         // signed by a certificate without the time-stamping usage
    Untrusted,     // signed under a CA that is not handed out
    Garbage,       // HTTP 200 with bytes that are no reply
    HttpError,     // HTTP 500
    Silent,        // the reply never comes
    Trickle,       // a good reply, one byte a second
    Oversize,      // more than 1 MiB, chunked, no length declared
};

// Names as the --fault switch takes them; false for an unknown name.
bool ParseFault(const std::string& name, Fault& fault);
const char* FaultNames();

class Authority {
public:
    // Generates a CA and a TSA certificate under it that expires `lifetime` seconds from now (0: in a
    // year), or takes the given key and certificate (PEM; certificates after the first are its chain,
    // sent in every token). Throws std::runtime_error with the reason when it cannot.
    Authority(Fault fault, const std::string& keyFile, const std::string& certFile, long lifetime = 0);
    ~Authority();

    // The CA certificate that clients trust (PEM); empty when the signer was given as files.
    std::string CaPem() const;

    // The DER of a TimeStampResp to the request bytes, as the fault wants it.
    std::string Respond(const std::string& request);

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    Fault m_fault;
};

}  // namespace vntsa
