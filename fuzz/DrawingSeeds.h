// Seeds for the drawing targets, written by the targets themselves when VN_WRITE_SEEDS names a
// folder (fuzz/make-seeds.sh): real saved drawings, made by the drawing library with few key-derivation
// rounds so that the fuzzer can decrypt them at speed.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace vnfuzz {

constexpr const char kPassword[] = "fuzz";
constexpr long kMaxFuzzRounds = 1000;  // more would make every run take seconds

// Calls write(dir) and ends the process when VN_WRITE_SEEDS is set.
template <typename Write>
void WriteSeedsIfAsked(Write write)
{
    if (const char* dir = std::getenv("VN_WRITE_SEEDS")) {
        write(std::string(dir));
        std::exit(0);
    }
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vnfuzz
