#include "Cancel.h"

#include <sys/socket.h>

namespace vntsp {

void Cancel::Now()
{
    m_requested = true;
    // The socket stays open until Closing, so the number cannot name another file meanwhile.
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        shutdown(m_fd, SHUT_RDWR);
}

void Cancel::Opened(int fd)
{
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    if (m_requested)
        shutdown(fd, SHUT_RDWR);
}

void Cancel::Closing(int fd)
{
    std::lock_guard lock(m_mutex);
    if (m_fd == fd)
        m_fd = -1;
}

}  // namespace vntsp
