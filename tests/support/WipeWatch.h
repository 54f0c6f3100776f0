// Records what SecureZeroMemory zeroes while it is alive, so that a test can tell that a buffer was
// wiped before it went back, without reading freed memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include <vnwin32/accounting.h>

class WipeWatch {
public:
    WipeWatch()
    {
        Blocks().clear();
        VnSetWipeObserver(&Observe);
    }
    ~WipeWatch() { VnSetWipeObserver(nullptr); }
    WipeWatch(const WipeWatch&) = delete;
    WipeWatch& operator=(const WipeWatch&) = delete;

    // Some wipe covered [block, block + bytes) and left it all zero.
    bool Wiped(const void* block, size_t bytes) const
    {
        const auto* from = static_cast<const unsigned char*>(block);
        for (const Block& b : Blocks()) {
            if (from < b.start || from + bytes > b.start + b.bytes.size())
                continue;
            const size_t at = size_t(from - b.start);
            if (std::all_of(b.bytes.begin() + long(at), b.bytes.begin() + long(at + bytes),
                            [](unsigned char c) { return c == 0; }))
                return true;
        }
        return false;
    }

private:
    struct Block {
        const unsigned char* start;
        std::vector<unsigned char> bytes;  // as the wipe left them
    };
    static std::vector<Block>& Blocks()
    {
        static std::vector<Block> blocks;
        return blocks;
    }
    static void Observe(const void* block, size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(block);
        Blocks().push_back({p, std::vector<unsigned char>(p, p + bytes)});
    }
};
