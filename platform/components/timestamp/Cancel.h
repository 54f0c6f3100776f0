// Ends a time-stamp exchange in progress from another thread: the transfer stops at once (its
// socket is shut down) and the check answers "cancelled".
#pragma once

#include <atomic>
#include <mutex>

namespace vntsp {

class Cancel {
public:
    void Now();
    bool Requested() const { return m_requested.load(); }

    // The exchange's socket, while it is open (called on the exchange's thread).
    void Opened(int fd);
    void Closing(int fd);

private:
    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    int m_fd = -1;
};

}  // namespace vntsp
