// The signature report of an opened drawing, for a person: who signed (with the e-mail address and the
// certificate's fingerprint), who vouches for the signer, whether the ID was valid and not revoked,
// when, the time stamp and the comment, each on a line of its own.
#pragma once

#include <string>

#include <SignatureCheck.h>

namespace vnapp {

class SignatureDialog {
public:
    // Modal over the active window; returns when it is closed.
    static void Show(const std::string& fileName, const vndrawing::SignatureReport& report);
};

}  // namespace vnapp
