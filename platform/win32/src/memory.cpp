// Zeroing memory that held a secret, in a way the compiler may not drop as a dead store.
#include <atomic>
#include <cstring>

#include <vnwin32/accounting.h>
#include <vnwin32/winbase.h>

namespace {
std::atomic<VnWipeObserver> g_observer{nullptr};
}

extern "C" {

LPVOID WINAPI SecureZeroMemory(LPVOID ptr, SIZE_T cnt)
{
    if (ptr && cnt) {
        explicit_bzero(ptr, cnt);
        if (VnWipeObserver observer = g_observer.load(std::memory_order_acquire))
            observer(ptr, cnt);
    }
    return ptr;
}

void VnSetWipeObserver(VnWipeObserver observer)
{
    g_observer.store(observer, std::memory_order_release);
}

}  // extern "C"
