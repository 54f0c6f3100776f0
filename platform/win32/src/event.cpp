// Events on eventfd, the waits on them, and the message-queue calls that the class library serves.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include <vnwin32/windows.h>

#include "internal.h"

namespace {

// Implements waitable events on eventfd and forwards the message calls to a registered queue. A
// HANDLE is the address of an EventObject, and it counts as valid only while that address is in
// s_events, so the calls look it up there before using its descriptor. A nonzero eventfd counter
// means signalled, which makes the descriptor readable to poll; the waits poll the descriptors
// and, for an auto-reset event, read the counter back to zero. Without a registered queue, a
// message wait becomes a plain wait on the handles and a peek finds nothing.
struct EventObject {
    int fd = -1;
    bool manualReset = false;
};

std::mutex s_eventsMutex;
// Allocated and never deleted, so the set outlives static destructors that may still close or
// signal events at exit.
std::set<EventObject*>& s_events = *new std::set<EventObject*>;
std::atomic<const VnMessageQueue*> s_queue{nullptr};

EventObject* Find(HANDLE h)
{
    std::lock_guard lock(s_eventsMutex);
    // The cast pointer is only compared as a key here, so a handle of another kind is not
    // dereferenced.
    auto* e = static_cast<EventObject*>(h);
    return s_events.count(e) ? e : nullptr;
}

EventObject* FindOrFail(HANDLE h)
{
    EventObject* e = Find(h);
    if (!e)
        SetLastError(ERROR_INVALID_HANDLE);
    return e;
}

int64_t NowMs()
{
    timespec ts{};
    // The monotonic clock keeps a timeout's length unchanged when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// An auto-reset event is reset by the wait it ends; of several waiters only one gets it.
bool Consume(EventObject* e)
{
    if (e->manualReset)
        return true;
    // The read takes the whole counter and does not block; a waiter that lost the race gets an
    // error and hence false.
    uint64_t value = 0;
    return read(e->fd, &value, sizeof value) == sizeof value;
}

}  // namespace

namespace vnwin32 {
bool closeEvent(void* handle)
{
    EventObject* e = nullptr;
    {
        std::lock_guard lock(s_eventsMutex);
        auto* candidate = static_cast<EventObject*>(handle);
        // Erasing under the lock lets just one of several closers reach the close and delete; the
        // others get false.
        if (!s_events.erase(candidate))
            return false;
        e = candidate;
    }
    close(e->fd);
    delete e;
    return true;
}
}  // namespace vnwin32

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR)
{
    // EFD_NONBLOCK is required: Consume and ResetEvent read counters that may already be zero and
    // would hang otherwise.
    const int fd = eventfd(bInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* e = new EventObject{fd, bManualReset != FALSE};
    std::lock_guard lock(s_eventsMutex);
    s_events.insert(e);
    return e;
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    EventObject* e = FindOrFail(hEvent);
    if (!e)
        return FALSE;
    // A signalled event stays at 1: poll sees it, one read resets it.
    uint64_t value = 0;
    pollfd p{e->fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1)
        return TRUE;
    value = 1;
    return write(e->fd, &value, sizeof value) == sizeof value ? TRUE : FALSE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    EventObject* e = FindOrFail(hEvent);
    if (!e)
        return FALSE;
    uint64_t value = 0;
    while (read(e->fd, &value, sizeof value) == sizeof value) {
    }
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (bWaitAll || (nCount > 0 && !lpHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<EventObject*> events;
    std::vector<pollfd> fds;
    for (DWORD i = 0; i < nCount; ++i) {
        EventObject* e = FindOrFail(lpHandles[i]);
        if (!e)
            return WAIT_FAILED;
        events.push_back(e);
        fds.push_back({e->fd, POLLIN, 0});
    }
    const int64_t deadline = dwMilliseconds == INFINITE ? -1 : NowMs() + dwMilliseconds;
    for (;;) {
        const int64_t left = deadline < 0 ? -1 : std::max<int64_t>(0, deadline - NowMs());
        // The cap keeps the value within poll's int and -1 still waits without limit. With
        // 2,500,000 ms left, the loop polls for 1,000,000 twice, then 500,000.
        const int n = poll(fds.data(), fds.size(), int(std::min<int64_t>(left, 1'000'000)));
        if (n < 0 && errno != EINTR)
            return WAIT_FAILED;
        // The lowest signalled index wins. If another waiter consumed the event first, the loop
        // polls again.
        for (DWORD i = 0; n > 0 && i < nCount; ++i)
            if ((fds[i].revents & POLLIN) && Consume(events[i]))
                return WAIT_OBJECT_0 + i;
        // Checked after the handles, so a timeout of 0 still tests them once.
        if (deadline >= 0 && NowMs() >= deadline)
            return WAIT_TIMEOUT;
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags)
{
    if (const VnMessageQueue* queue = s_queue.load())
        return queue->wait(nCount, pHandles, dwMilliseconds, dwWakeMask, dwFlags);
    return WaitForMultipleObjects(nCount, pHandles, FALSE, dwMilliseconds);
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (const VnMessageQueue* queue = s_queue.load())
        return queue->peek(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg);
    return FALSE;
}

void WINAPI VnSetMessageQueue(const VnMessageQueue* queue)
{
    // Only the pointer is stored, so the queue must outlive its registration; null restores the
    // fallbacks.
    s_queue.store(queue);
}

}  // extern "C"
