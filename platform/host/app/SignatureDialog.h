// The signature report of an opened drawing, for a person: who signed, who vouches for the signer,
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
