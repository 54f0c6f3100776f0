#include "PumpedCheck.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <vnwin32/windows.h>

#include "Cancel.h"

namespace vntsp {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    Verdict verdict;
    Clock::time_point at;
};

std::mutex s_keptMutex;
// Freed with the library: a component library may be unloaded long before the process ends.
std::map<std::string, Kept> s_kept;

// A verdict holds for the server under the same timeout and anchors.
std::string KeptKey(const std::string& serverName, const Settings& settings)
{
    return serverName + '\n' + std::to_string(settings.timeoutMs) + '\n' + settings.anchors;
}

bool Recall(const std::string& key, Verdict& verdict)
{
    std::lock_guard lock(s_keptMutex);
    const auto it = s_kept.find(key);
    if (it == s_kept.end())
        return false;
    if (Clock::now() - it->second.at > std::chrono::seconds(PumpedCheck::kKeepSeconds)) {
        s_kept.erase(it);
        return false;
    }
    verdict = it->second.verdict;
    return true;
}

void Keep(const std::string& key, const Verdict& verdict)
{
    std::lock_guard lock(s_keptMutex);
    if (s_kept.size() >= PumpedCheck::kMaxKept && !s_kept.count(key)) {
        auto oldest = s_kept.begin();
        for (auto it = s_kept.begin(); it != s_kept.end(); ++it)
            if (it->second.at < oldest->second.at)
                oldest = it;
        s_kept.erase(oldest);
    }
    s_kept[key] = {verdict, Clock::now()};
}

// What the worker and the waiting thread share.
struct Exchange {
    Settings settings;
    Cancel cancel;
    Verdict verdict;
};

}  // namespace

Verdict PumpedCheck::Run(const std::string& serverName, const Settings& settings)
{
    if (serverName.empty())
        return CheckServer(serverName, settings);
    const std::string key = KeptKey(serverName, settings);
    Verdict verdict;
    if (Recall(key, verdict))
        return verdict;

    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done)
        return CheckServer(serverName, settings);
    auto exchange = std::make_shared<Exchange>();
    exchange->settings = settings;
    exchange->settings.cancel = &exchange->cancel;
    std::thread worker([exchange, serverName, done] {
        exchange->verdict = CheckServer(serverName, exchange->settings);
        SetEvent(done);
    });
    // Paint and timer messages go on; of the user's input only Escape and a close request are
    // taken (both cancel), the rest waits for the end of the check.
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_PAINT | QS_TIMER, 0);
        if (r != WAIT_OBJECT_0 + 1)
            break;
        MSG msg;
        if (PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) && msg.wParam == VK_ESCAPE) {
            PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE);
            exchange->cancel.Now();
        }
        if (PeekMessageW(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            exchange->cancel.Now();
        // One message each: a range from WM_PAINT to WM_TIMER would take the user's keys too.
        PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE);
        PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
    }
    worker.join();
    CloseHandle(done);
    verdict = exchange->verdict;
    if (!exchange->cancel.Requested())
        Keep(key, verdict);
    return verdict;
}

}  // namespace vntsp
