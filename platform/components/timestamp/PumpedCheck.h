// A time-server check for a caller that waits on the user-interface thread (the digital-ID store's
// CheckTimeServer): the exchange runs on a worker thread while the caller's thread keeps its
// windows painted through the message queue; Escape or a window's close request cancels it
// (reason "cancelled"). Each server's verdict is kept for a few minutes, so that a dialog opened
// again on the same server does not wait again.
#pragma once

#include <string>

#include "TimeStampCheck.h"

namespace vntsp {

class PumpedCheck {
public:
    static constexpr int kKeepSeconds = 180;
    static constexpr size_t kMaxKept = 64;

    static Verdict Run(const std::string& serverName, const Settings& settings);
};

}  // namespace vntsp
