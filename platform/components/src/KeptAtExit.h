// A cache that a component library keeps for its whole life. Unloading the library frees it; the
// end of the process leaves it to the process's end, since taking a 100,000-ID table apart there
// costs the closing host tens of milliseconds for nothing.
#pragma once

#include <mutex>
#include <new>

#include <vnwin32/crt.h>

namespace vncomp {

template <class T>
class KeptAtExit {
public:
    KeptAtExit() : m_value() {}
    ~KeptAtExit()
    {
        if (!VnProcessExiting())
            m_value.~T();
    }
    KeptAtExit(const KeptAtExit&) = delete;
    KeptAtExit& operator=(const KeptAtExit&) = delete;

    // The watch is armed on first use, after this object's own exit handler was registered, so
    // that it runs first at exit.
    T& operator*()
    {
        std::call_once(m_watch, VnWatchProcessExit);
        return m_value;
    }
    T* operator->() { return &**this; }

private:
    union {
        T m_value;  // still reachable from here at exit, so leak checkers see no leak
    };
    std::once_flag m_watch;
};

}  // namespace vncomp
