// A drawing file: the parts of the container (docs/drawing-format.md), written from a drawing and
// its settings, and read back with every check done before anything of the content is handed out.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Drawing.h"
#include "PasswordCms.h"
#include "SecretBytes.h"
#include "SecuritySettings.h"

namespace vndrawing {

struct SaveOptions {
    int iterations = PasswordCms::kIterations;  // lower only in tests
    // Makes signature.p7s over manifest.txt; left empty, the drawing is saved unsigned.
    std::function<bool(const std::string& manifest, std::string& signature, std::string& why)> sign;
};

class DrawingFile {
public:
    // The most a drawing's parts may unpack to together, for save and open alike: what vnhost saves,
    // it opens. Opening needs about twice this in memory (the file, then the decrypted content).
    static constexpr size_t kMaxBytes = size_t(1) << 30;
    static constexpr size_t kMaxPartBytes = kMaxBytes;
    // What is read of a file at most: the parts plus the archive's headers and deflate's worst growth.
    static constexpr size_t kMaxFileBytes = kMaxBytes + (kMaxBytes >> 10) + (1u << 20);
    static constexpr size_t kMaxParts = 16;
    // The message of a drawing over kMaxBytes, the same for a refused save and a refused open.
    static std::string TooLargeText();

    static constexpr const char* kContent = "content.txt";
    static constexpr const char* kEncryptedContent = "content.p7m";
    static constexpr const char* kProperties = "properties.json";
    static constexpr const char* kSecurity = "security.json";
    static constexpr const char* kManifest = "manifest.txt";
    static constexpr const char* kSignature = "signature.p7s";
    static constexpr const char* kTemporaryPrefix = ".vdwsave.";

    enum class Status { Ok, Missing, TooLarge, Foreign, Damaged, WrongPassword, Refused, WriteFailed };

    // The container's bytes. Refused when the settings cannot be carried out (why says what to change).
    static Status Serialize(const Drawing& drawing, const SecuritySettings& settings, const SecretBytes& password,
                            std::string& bytes, std::string& why, const SaveOptions& options = SaveOptions());
    // Serialize, then replace the file at path as a whole (a failed save leaves the old file). A
    // symbolic link at path is followed: the file it names is replaced and the link kept; a link to
    // nothing is refused. The temporary file is .vdwsave.XXXXXX beside the file, locked while it is
    // written; unlocked ones of earlier saves killed half-way are removed.
    static Status Save(const std::string& path, const Drawing& drawing, const SecuritySettings& settings,
                       const SecretBytes& password, std::string& why, const SaveOptions& options = SaveOptions());

    // Reads and checks the container, the manifest and security.json; the content stays locked.
    // Anything but a regular file counts as missing.
    static Status Read(const std::string& path, DrawingFile& file, std::string& why);
    static Status Parse(const std::string& bytes, DrawingFile& file, std::string& why);

    const SecuritySettings& Settings() const { return m_settings; }
    bool Encrypted() const { return m_parts.count(kEncryptedContent) > 0; }
    // signature.p7s is there (SignatureCheck judges it).
    bool HasSignature() const { return m_parts.count(kSignature) > 0; }
    // Every part read, kept even when a later check failed, so that a signed file's report can say
    // what changed after signing.
    const std::map<std::string, std::string>& Parts() const { return m_parts; }

    // The drawing, decrypted in memory first when it is encrypted (the password is ignored otherwise).
    // On success the content part is handed over to the drawing (moved, not copied), so a file is
    // unlocked once.
    Status Unlock(const SecretBytes& password, Drawing& drawing, std::string& why);

    // The manifest of these parts: "<sha256>  <name>\n" for each, sorted by name.
    static std::string Manifest(const std::map<std::string, std::string>& parts);
    // The manifest lists exactly the parts beside it and the signature, each with its hash.
    static bool CheckManifest(const std::map<std::string, std::string>& parts, std::string& why);

private:
    std::map<std::string, std::string> m_parts;
    SecuritySettings m_settings;
};

}  // namespace vndrawing
