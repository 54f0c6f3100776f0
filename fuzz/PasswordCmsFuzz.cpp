// The password recipient's parser on any bytes: the checks made before a password is asked for,
// then decryption with the seeds' password. Nothing of a content that fails its tag may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <PasswordCms.h>

#include "DrawingSeeds.h"

using namespace vndrawing;

namespace {

void WriteSeeds(const std::string& dir)
{
    for (const char* cipher : {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"}) {
        std::string der, why;
        if (!PasswordCms::Encrypt(cipher, SecretBytes(vnfuzz::kPassword, sizeof vnfuzz::kPassword - 1),
                                  {"{}\n", "LINE 0,0 10,10\n"}, int(vnfuzz::kMaxFuzzRounds), der, why))
            std::abort();
        vnfuzz::WriteFile(dir + "/" + cipher + ".p7m", der);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vnfuzz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string der(reinterpret_cast<const char*>(data), size);
    std::string why;
    const bool sound = PasswordCms::Inspect(der, why);
    const std::optional<long> rounds = PasswordCms::Iterations(der);
    if (sound && !rounds)
        std::abort();  // what passes the checks names its rounds
    if (!sound || *rounds > vnfuzz::kMaxFuzzRounds)
        return 0;
    std::string plain = "untouched";
    const PasswordCms::Result r =
        PasswordCms::Decrypt(der, SecretBytes(vnfuzz::kPassword, sizeof vnfuzz::kPassword - 1), plain, why);
    if (r != PasswordCms::Result::Ok && plain != "untouched")
        std::abort();
    return 0;
}
