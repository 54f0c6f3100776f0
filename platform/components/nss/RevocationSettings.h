// How far the components go to learn whether a certificate was revoked, as the user or the
// administrator set it under Software\VnHost\Components (the user's hive first, then the machine's).
#pragma once

#include <cstdint>
#include <string>

namespace vnnss {

enum class RevocationCheck {
    kOff,   // no revocation check at all
    kSoft,  // checked; an unreachable responder is reported, not fatal
    kHard,  // checked; no answer counts as a failure
};

constexpr uint32_t kDefaultOcspTimeoutMs = 5000;
constexpr uint32_t kMaxOcspTimeoutMs = 60000;

// RevocationCheck (REG_SZ "off", "soft" or "hard", any letter case); soft when missing or unknown.
RevocationCheck ReadRevocationCheck();
// OcspTimeout (REG_DWORD, milliseconds): 0 or missing is the default, larger values are cut to the maximum.
uint32_t ReadOcspTimeoutMs();

// The rules on a value already read, for the readers above and for tests.
RevocationCheck ParseRevocationCheck(const std::u16string& text);
uint32_t BoundOcspTimeoutMs(uint32_t value);

}  // namespace vnnss
