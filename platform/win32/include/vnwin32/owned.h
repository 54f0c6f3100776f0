// A unique_ptr that frees through a C library's free function, for the stand-ins that hold
// OpenSSL, NSS or similar handles: Owned<X509, X509_free>.
#pragma once

#include <memory>

namespace vnwin32 {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* p) const
    {
        Free(p);
    }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace vnwin32
