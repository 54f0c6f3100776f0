// The drawing reader on any bytes: ZIP to parts to record, then the content unlocked with the seeds'
// password. Whatever opens must save and open again to the same drawing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <DrawingFile.h>

#include "DrawingSeeds.h"

using namespace vndrawing;

namespace {

// The constant is an array, so sizeof counts its terminating zero: 5 - 1 gives the four bytes of
// the password.
SecretBytes Password()
{
    return SecretBytes(vnfuzz::kPassword, sizeof vnfuzz::kPassword - 1);
}

// Saves one drawing under four settings, so the seeds differ in protection and security record but
// not in content.
void WriteSeeds(const std::string& dir)
{
    Drawing d;
    d.SetProperty("title", "Site plan");
    d.SetProperty("comments", "draft \xE2\x80\x94 do not build");
    // An empty entity and one with a two-byte UTF-8 letter put both cases into every seed.
    for (const char* e : {"LINE 0,0 10,10", "TEXT 1,1 \"N\xC3\xB6rth\"", "", "CIRCLE 5,5 2"})
        d.AddEntity(e);
    struct Seed {
        const char* name;
        uint32_t flags;
        const char* cipher;
    } seeds[] = {{"plain.vdw", 0, nullptr},
                 {"encrypted.vdw", SecuritySettings::kEncryptData, "AES-128-GCM"},
                 {"encrypted-props.vdw", SecuritySettings::kEncryptData | SecuritySettings::kEncryptProps, "AES-256-GCM"},
                 {"no-record.vdw", 0, nullptr}};
    for (const Seed& s : seeds) {
        SecuritySettings settings;
        // The table has no column for a missing record, so that seed is recognised by its file
        // name; renaming it there means changing this comparison too.
        settings.present = std::string(s.name) != "no-record.vdw";
        settings.flags = s.flags;
        // A null cipher leaves the provider name as SecuritySettings initialises it.
        if (s.cipher)
            settings.providerName = s.cipher;
        settings.comment = "reviewed";
        SaveOptions options;
        // The target skips only counts above the limit, so seeds made with exactly 1000 rounds
        // still get decrypted.
        options.iterations = int(vnfuzz::kMaxFuzzRounds);
        std::string why;
        if (DrawingFile::Save(dir + "/" + s.name, d, settings, Password(), why, options) != DrawingFile::Status::Ok)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vnfuzz::WriteSeedsIfAsked(WriteSeeds);
    return 0;
}

// Input that is refused at any stage returns quietly; only a drawing that has opened and then
// fails the round trip aborts, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DrawingFile file;
    std::string why;
    if (DrawingFile::Parse(std::string(reinterpret_cast<const char*>(data), size), file, why) != DrawingFile::Status::Ok)
        return 0;
    // This must come before Unlock, where the input's own round count would set the cost. A count
    // that can't be read becomes 0 and goes on to Unlock instead of being skipped.
    if (file.Encrypted() &&
        PasswordCms::Iterations(file.Parts().at(DrawingFile::kEncryptedContent)).value_or(0) > vnfuzz::kMaxFuzzRounds)
        return 0;
    const SecuritySettings settings = file.Settings();
    Drawing drawing;
    if (file.Unlock(Password(), drawing, why) != DrawingFile::Status::Ok)
        return 0;
    // What opened saves (unsigned: the signature is another target's) and opens to the same drawing.
    SecuritySettings again = settings;
    // Only the signing bit is cleared, so a drawing that was encrypted is encrypted again, with
    // the same password.
    again.flags &= ~SecuritySettings::kSignData;
    SaveOptions options;
    // The count need not match the input's, since only content and properties are compared; one
    // round keeps the second key derivation cheap.
    options.iterations = 1;
    std::string bytes;
    DrawingFile reread;
    Drawing back;
    // Each step uses the result of the one before, so the order matters and the first failure
    // stops the chain. The saved bytes themselves are not compared with the input.
    if (DrawingFile::Serialize(drawing, again, Password(), bytes, why, options) != DrawingFile::Status::Ok ||
        DrawingFile::Parse(bytes, reread, why) != DrawingFile::Status::Ok ||
        reread.Unlock(Password(), back, why) != DrawingFile::Status::Ok || back.ContentText() != drawing.ContentText() ||
        back.Properties() != drawing.Properties())
        std::abort();
    return 0;
}
