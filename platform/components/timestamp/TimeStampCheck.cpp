// Placeholder until the RFC 3161 client lands: nothing is contacted.
#include "TimeStampCheck.h"

namespace vntsp {

Settings LoadSettings() { return {}; }

Verdict CheckServer(const std::string& serverName, const Settings&) {
    Verdict verdict;
    verdict.reason = serverName.empty() ? "no server named" : "the time-stamp client is not built yet";
    return verdict;
}

}  // namespace vntsp
