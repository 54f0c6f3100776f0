/*
 * Turns a drawing into a zip archive of named parts and back. Prepare picks the cipher and makes
 * the parts, manifest and signature for both Serialize, which fills a string, and Save, which
 * writes a temporary file and renames it over the target. On the way in, Read fetches the bytes,
 * Parse checks archive, manifest and settings without a password, and Unlock builds the Drawing
 * from the parts Parse kept. Unlock needs a Parse or Read that returned Ok on the same object, and
 * a successful Unlock uses the content up.
 */
#include "DrawingFile.h"

#include <QJsonDocument>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include <openssl/evp.h>

#include "RegularFile.h"
#include "ZipParts.h"

namespace vndrawing {

namespace {

// Two lower-case digits for each byte, 64 in all: the byte 0x3f gives "3f". CheckManifest compares
// these strings directly and accepts no upper-case digits.
std::string Sha256Hex(std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Compact JSON has no line breaks, which the encrypted content depends on: its header must be a
// single line.
std::string Compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// Accepts an object only, not an array; out is left alone on failure.
bool ParseObject(const std::string& json, QJsonObject& out)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

// The manifest over views of the parts, so that the drawing's content is not copied to be hashed.
std::string ManifestOf(const std::map<std::string, std::string_view>& parts)
{
    // The map is sorted by name, so the same parts give the same manifest text whatever order they
    // were added in.
    std::string out;
    for (const auto& [name, bytes] : parts)
        out += Sha256Hex(bytes) + "  " + name + "\n";
    return out;
}

}  // namespace

std::string DrawingFile::TooLargeText()
{
    // Shifting by 20 divides by 1048576, so 268435456 bytes would read as 256 MB.
    return "the drawing is larger than " + std::to_string(kMaxBytes >> 20) + " MB unpacked, the most vnhost opens";
}

// Lists whatever it is given, so the map must not hold the manifest or the signature:
// CheckManifest passes over those two parts and would then report their lines as missing parts.
std::string DrawingFile::Manifest(const std::map<std::string, std::string>& parts)
{
    return ManifestOf(std::map<std::string, std::string_view>(parts.begin(), parts.end()));
}

// Compares both ways: each part needs a line with its hash, and each line needs a part. The
// manifest must be among the parts, as at() throws otherwise.
bool DrawingFile::CheckManifest(const std::map<std::string, std::string>& parts, std::string& why)
{
    const std::string& manifest = parts.at(kManifest);
    std::map<std::string, std::string> listed;
    size_t start = 0;
    while (start < manifest.size()) {
        size_t end = manifest.find('\n', start);
        if (end == std::string::npos) {
            why = "the manifest does not end with a line break";
            return false;
        }
        std::string line = manifest.substr(start, end - start);
        start = end + 1;
        // 64 digits, two spaces and at least one character of name make 67. The first character
        // that is no hex digit must not come before position 64.
        if (line.size() < 67 || line.compare(64, 2, "  ") != 0 || line.find_first_not_of("0123456789abcdef") < 64) {
            why = "the manifest has a line that is not \"<sha256>  <name>\"";
            return false;
        }
        std::string name = line.substr(66);
        if (!listed.emplace(name, line.substr(0, 64)).second) {
            why = "the manifest lists " + name + " twice";
            return false;
        }
    }
    for (const auto& [name, bytes] : parts) {
        // The manifest cannot contain its own hash, and the signature is made over the finished
        // manifest, so neither can be listed.
        if (name == kManifest || name == kSignature)
            continue;
        auto it = listed.find(name);
        if (it == listed.end()) {
            why = "the part " + name + " is not in the manifest";
            return false;
        }
        if (it->second != Sha256Hex(bytes)) {
            why = "the part " + name + " does not match the manifest";
            return false;
        }
        // Matched lines are struck off, so whatever is left after the loop names a part the
        // archive lacks.
        listed.erase(it);
    }
    if (!listed.empty()) {
        why = "the part " + listed.begin()->first + " is missing";
        return false;
    }
    return true;
}


namespace {

// A drawing's parts as they go into the archive: the ones made for it, and views of every part (the
// drawing's own content among them, not copied).
struct Prepared {
    std::map<std::string, std::string> owned;
    // The views point into owned and into the drawing's content. Adding to a std::map does not
    // move its other entries, but assigning a new text to an owned part makes its view stale, and
    // the drawing must outlive this object.
    std::map<std::string, std::string_view> parts;
    // Kept out of parts because the manifest is computed over parts and the signature over the
    // manifest.
    std::string manifest, signature;

    std::vector<ZipParts::Entry> Entries() const
    {
        std::vector<ZipParts::Entry> entries;
        for (const auto& [name, data] : parts)
            entries.push_back({name, data, name == DrawingFile::kEncryptedContent});  // ciphertext does not deflate
        entries.push_back({DrawingFile::kManifest, manifest, false});
        if (!signature.empty())
            entries.push_back({DrawingFile::kSignature, signature, false});
        return entries;
    }
};

// Everything of a save but the archive: every refusal comes from here, before anything is written.
DrawingFile::Status Prepare(const Drawing& drawing, const SecuritySettings& settings, const SecretBytes& password,
                            std::string& why, const SaveOptions& options, Prepared& out)
{
    using Status = DrawingFile::Status;
    constexpr const char* kContent = DrawingFile::kContent;
    constexpr const char* kEncryptedContent = DrawingFile::kEncryptedContent;
    constexpr const char* kProperties = DrawingFile::kProperties;
    constexpr const char* kSecurity = DrawingFile::kSecurity;
    constexpr size_t kMaxBytes = DrawingFile::kMaxBytes;
    auto TooLargeText = DrawingFile::TooLargeText;
    // The flags count only when settings are present at all.
    const bool encrypt = settings.present && (settings.flags & SecuritySettings::kEncryptData);
    const std::string properties = Compact(drawing.PropertiesJson());
    // Refused before any work when the content alone is over what opening takes.
    if (drawing.ContentText().size() + properties.size() > kMaxBytes) {
        why = TooLargeText();
        return Status::TooLarge;
    }
    std::map<std::string, std::string>& owned = out.owned;
    std::map<std::string, std::string_view>& parts = out.parts;
    if (encrypt) {
        if (password.Empty()) {
            why = "encryption is requested but no password is set";
            return Status::Refused;
        }
        // The default when neither provider nor key length says otherwise. A provider name goes
        // first; without one, a length of 128 or 192 selects the matching AES-GCM cipher.
        std::string cipher = "AES-256-GCM";
        if (settings.providerName && !settings.providerName->empty()) {
            auto known = PasswordCms::CanonicalCipher(*settings.providerName);
            if (!known) {
                why = "the encryption provider \"" + *settings.providerName + "\" is not available here";
                return Status::Refused;
            }
            cipher = *known;
        } else if (settings.keyLength == 128 || settings.keyLength == 192) {
            cipher = "AES-" + std::to_string(settings.keyLength) + "-GCM";
        }
        // Catches a length that contradicts the cipher, for example 256 with a provider that names
        // a 128-bit cipher, and a length such as 512 that matched none of the choices above. A
        // length of 0 means no demand.
        if (settings.keyLength != 0 && settings.keyLength != static_cast<uint32_t>(PasswordCms::KeyBits(cipher))) {
            why = cipher + " does not take a " + std::to_string(settings.keyLength) + "-bit key";
            return Status::Refused;
        }
        // A header line (the properties when they are encrypted too: one key derivation), then the
        // content as content.txt would hold it, so that reading needs no parse of the whole text.
        QJsonObject header;
        // The properties go to exactly one place, the encrypted header or a readable part of their
        // own. Parse and Unlock refuse a file that has them in both.
        if (settings.flags & SecuritySettings::kEncryptProps)
            header.insert("properties", drawing.PropertiesJson());
        else
            owned[kProperties] = properties;
        // Without encrypted properties the header is "{}", so the line is there in either case and
        // Unlock can cut at the first line feed.
        const std::string head = Compact(header) + "\n";
        std::string der;
        if (!PasswordCms::Encrypt(cipher, password, {head, drawing.ContentText()}, options.iterations, der, why))
            return Status::WriteFailed;
        owned[kEncryptedContent] = std::move(der);
    } else {
        parts[kContent] = drawing.ContentText();
        owned[kProperties] = properties;
    }
    // Works on a copy, so the caller's settings stay as they are. The format is set anew because
    // settings taken from a file may carry the other layout, and Unlock picks its way of reading
    // by this field.
    SecuritySettings written = settings;
    written.format = SecuritySettings::kFormat;
    owned[kSecurity] = written.ToJson();
    // The views are taken once the owned texts are complete; ManifestOf needs them all in place.
    for (const auto& [name, data] : owned)
        parts[name] = data;
    std::string& manifest = out.manifest;
    std::string& signature = out.signature;
    manifest = ManifestOf(parts);
    // The callback has two ways not to sign: false abandons the save, while true with an empty
    // signature goes on unsigned.
    if (options.sign && !options.sign(manifest, signature, why))
        return Status::Refused;
    // Saved unsigned after all (the user chose to): the file must not ask for the signature it
    // lacks, or opening it would report the signature as removed.
    if (signature.empty() && written.present && (written.flags & SecuritySettings::kSignData)) {
        written.flags &= ~SecuritySettings::kSignData;
        owned[kSecurity] = written.ToJson();
        // The text behind the old view was replaced, so the view is renewed, and the manifest is
        // computed again because the settings part now has another hash.
        parts[kSecurity] = owned[kSecurity];
        manifest = ManifestOf(parts);
    }
    // The early check saw only content and properties. This one counts what really goes in, with
    // the encrypted form, settings, manifest and signature.
    size_t total = manifest.size() + signature.size();
    for (const auto& [name, data] : parts)
        total += data.size();
    if (total > kMaxBytes) {
        why = TooLargeText();
        return Status::TooLarge;
    }
    return Status::Ok;
}

}  // namespace

// The in-memory counterpart of Save, with the same refusals; bytes is not touched unless Prepare
// succeeds.
DrawingFile::Status DrawingFile::Serialize(const Drawing& drawing, const SecuritySettings& settings,
                                           const SecretBytes& password, std::string& bytes, std::string& why,
                                           const SaveOptions& options)
{
    Prepared prepared;
    const Status s = Prepare(drawing, settings, password, why, options, prepared);
    if (s != Status::Ok)
        return s;
    return ZipParts::Build(prepared.Entries(), bytes, why) ? Status::Ok : Status::WriteFailed;
}

namespace {

// The age a leftover must reach before it is removed. It also covers the moment in which another
// save has created its file but not locked it yet.
constexpr int kStaleSeconds = 60;

// The file a save replaces: path itself, or the file a symbolic link at path names (the link is kept).
bool SaveTarget(const std::string& path, std::string& target, std::string& why)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        // A path that does not exist yet is a new file and fine as it is; other errors, such as a
        // folder that may not be searched, end the save.
        if (errno != ENOENT) {
            why = std::strerror(errno);
            return false;
        }
        target = path;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        // With a null buffer realpath allocates the result, which is why it is freed here.
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            why = "it is a symbolic link to a file that does not exist";
            return false;
        }
        target = resolved;
        free(resolved);
        if (stat(target.c_str(), &st) != 0) {
            why = std::strerror(errno);
            return false;
        }
    } else {
        target = path;
    }
    // After a link was followed, st describes its target. Without this test the rename would put a
    // plain file in the place of a device or a named pipe.
    if (!S_ISREG(st.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Temporary files of saves that were killed: ours (owner, name), old, and locked by no live save.
void RemoveStale(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const size_t prefix = std::strlen(DrawingFile::kTemporaryPrefix);
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        // The six characters after the prefix are the ones mkostemp fills in for XXXXXX in Save;
        // the two places must agree.
        if (std::strncmp(entry->d_name, DrawingFile::kTemporaryPrefix, prefix) != 0 ||
            std::strlen(entry->d_name) != prefix + 6)
            continue;
        // Opened without following links and without blocking, since a named pipe under such a
        // name would otherwise hold up the save. The tests then look at the opened file, not at
        // the name again.
        int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // The lock is tried last and without waiting. Getting it shows that no running save holds
        // the file; closing the descriptor lets it go again.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            now - st.st_mtime >= kStaleSeconds && flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirfd(dir), entry->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

// write may take fewer bytes than offered or be interrupted by a signal, so it goes on from where
// the last call stopped.
bool WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The target keeps its old content until the rename, so a save that fails before then leaves the
// earlier drawing in place. Everything that can refuse the save comes before the temporary file is
// created.
DrawingFile::Status DrawingFile::Save(const std::string& path, const Drawing& drawing, const SecuritySettings& settings,
                                      const SecretBytes& password, std::string& why, const SaveOptions& options)
{
    std::string target;
    if (!SaveTarget(path, target, why))
        return Status::WriteFailed;
    Prepared prepared;
    Status s = Prepare(drawing, settings, password, why, options, prepared);
    if (s != Status::Ok)
        return s;
    const std::string folder = FolderOf(target);
    RemoveStale(folder);
    // Short and hidden: a long file name still leaves room, and a file browser does not show it.
    std::string temp = folder + "/" + kTemporaryPrefix + "XXXXXX";
    // Created in the target's own folder because rename works only within one file system.
    // mkostemp replaces the X characters in temp, which then holds the real name.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return Status::WriteFailed;
    }
    // Locked while it is written, so that another save's clean-up leaves it alone.
    flock(fd, LOCK_EX);
    // The archive goes to the file as libzip hands it over, not first into one more copy.
    int writeErrno = 0;
    std::string zipWhy;
    bool ok = ZipParts::Build(prepared.Entries(), [&](const char* data, size_t size) {
        if (WriteAll(fd, data, size))
            return true;
        writeErrno = errno;
        return false;
    }, zipWhy);
    // Building may go on to other calls after the failed write, so the errno noted at the write is
    // put back for the message.
    if (!ok && writeErrno)
        errno = writeErrno;
    // The data must be on disk before the rename; otherwise a power failure could leave the new
    // name on an incomplete file.
    ok = ok && fsync(fd) == 0;
    int savedErrno = errno;
    if (ok && rename(temp.c_str(), target.c_str()) == 0) {
        close(fd);
        // The rename itself is on disk only once the folder is.
        int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dirFd >= 0 && fsync(dirFd) == 0;
        savedErrno = errno;
        if (dirFd >= 0)
            close(dirFd);
        if (ok)
            return Status::Ok;
        // The rename has already happened here, so the target holds the new drawing and there is
        // no temporary file to remove; the failure concerns only whether the folder entry has
        // reached the disk.
        why = std::string("the folder was not written to disk: ") + std::strerror(savedErrno);
        return Status::WriteFailed;
    }
    // The archive's own message is used when no write failed. Otherwise it is the system's reason:
    // with ok still true the rename failed and errno is current, else the value saved before it
    // applies.
    why = !zipWhy.empty() && !writeErrno ? zipWhy : std::strerror(ok ? errno : savedErrno);
    unlink(temp.c_str());
    close(fd);
    return Status::WriteFailed;
}

DrawingFile::Status DrawingFile::Read(const std::string& path, DrawingFile& file, std::string& why)
{
    std::string bytes;
    // The limit here is on the packed file; the unpacked sizes are limited in Parse.
    switch (RegularFile::Read(path, kMaxFileBytes, bytes, why)) {
    case RegularFile::Status::Ok:
        return Parse(bytes, file, why);
    case RegularFile::Status::TooLarge:
        why = TooLargeText();
        return Status::TooLarge;
    case RegularFile::Status::ReadFailed:
        return Status::Damaged;
    default:
        return Status::Missing;
    }
}

// Judges everything that can be judged without the password and keeps the parts for Unlock. The
// order matters: the manifest is checked before the settings are read, and the settings decide
// which parts have to be present. The settings are stored last, so a failed parse does not change
// them.
DrawingFile::Status DrawingFile::Parse(const std::string& bytes, DrawingFile& file, std::string& why)
{
    ZipParts::Limits limits;
    limits.maxParts = kMaxParts;
    limits.maxPartBytes = kMaxPartBytes;
    limits.maxTotalBytes = kMaxBytes;
    limits.names = {kContent, kEncryptedContent, kProperties, kSecurity, kManifest, kSignature};
    std::vector<std::string> names;
    file.m_parts.clear();
    switch (ZipParts::Parse(bytes, file.m_parts, why, limits, &names)) {
    case ZipParts::Status::Ok:
        break;
    case ZipParts::Status::NotZip:
        // A local file header at the start: an archive whose end is lost or garbled, not a foreign file.
        return bytes.compare(0, 4, "PK\x03\x04") == 0 ? Status::Damaged : Status::Foreign;
    case ZipParts::Status::TooLarge:
        why = TooLargeText();
        return Status::TooLarge;
    case ZipParts::Status::UnknownName:
        // Unexpected names alone do not show whose file it is. An archive with neither manifest
        // nor settings is some other kind of zip; with one of them it is a drawing with a part too
        // many.
        if (std::find(names.begin(), names.end(), kManifest) == names.end() &&
            std::find(names.begin(), names.end(), kSecurity) == names.end()) {
            why = "it holds no drawing";
            return Status::Foreign;
        }
        return Status::Damaged;
    case ZipParts::Status::Damaged:
        return Status::Damaged;
    }
    // Kept even when a check below fails, for a signed file's report.
    const std::map<std::string, std::string>& parts = file.m_parts;
    if (!parts.count(kManifest) && !parts.count(kSecurity)) {
        why = "it holds no drawing";
        return Status::Foreign;
    }
    if (!parts.count(kManifest)) {
        why = "the manifest is missing";
        return Status::Damaged;
    }
    if (!CheckManifest(parts, why))
        return Status::Damaged;
    SecuritySettings settings;
    if (!parts.count(kSecurity) || !SecuritySettings::FromJson(parts.at(kSecurity), settings, why)) {
        if (!parts.count(kSecurity))
            why = "security.json is missing";
        return Status::Damaged;
    }
    // The parts present must be the ones the settings call for.
    const bool encrypted = settings.present && (settings.flags & SecuritySettings::kEncryptData);
    const bool propsInside = encrypted && (settings.flags & SecuritySettings::kEncryptProps);
    // count gives 0 or 1, so each test demands presence or absence. With encrypted data but
    // readable properties, for example, the encrypted content and the properties must be there and
    // the plain content must not.
    if (parts.count(kEncryptedContent) != (encrypted ? 1u : 0u) || parts.count(kContent) != (encrypted ? 0u : 1u) ||
        parts.count(kProperties) != (propsInside ? 0u : 1u) ||
        parts.count(kSignature) != (settings.present && (settings.flags & SecuritySettings::kSignData) ? 1u : 0u)) {
        why = "its parts do not match its security settings";
        return Status::Damaged;
    }
    // What can be judged without the password is judged before it is asked for.
    if (encrypted && !PasswordCms::Inspect(parts.at(kEncryptedContent), why))
        return Status::Damaged;
    file.m_settings = settings;
    return Status::Ok;
}

// A wrong password leaves the parts as they were, so another can be tried. Once decryption
// succeeds the encrypted part is emptied, and plain content is moved out, so the call cannot be
// repeated after that. The drawing is built aside and out is assigned only on success.
DrawingFile::Status DrawingFile::Unlock(const SecretBytes& password, Drawing& out, std::string& why)
{
    Drawing d;
    std::string content;
    QJsonObject props;
    bool haveProps = false;
    if (Encrypted()) {
        std::string plain;
        switch (PasswordCms::Decrypt(m_parts.at(kEncryptedContent), password, plain, why)) {
        case PasswordCms::Result::Ok:
            break;
        case PasswordCms::Result::WrongPassword:
            return Status::WrongPassword;
        case PasswordCms::Result::Damaged:
            return Status::Damaged;
        }
        // Not needed again: freed before the content is taken apart, which bounds the memory an open takes.
        std::string().swap(m_parts[kEncryptedContent]);
        QJsonObject inner;
        // Two layouts exist. In this one the whole plaintext is a JSON object with the entity text
        // as its "content" string; in the other a header line is followed by the raw text.
        if (m_settings.format == SecuritySettings::kFormatJsonContent) {
            if (!ParseObject(plain, inner) || !inner.value("content").isString()) {
                why = "the encrypted content is not a drawing";
                return Status::Damaged;
            }
            content = inner.value("content").toString().toStdString();
        } else {
            // From "{}\nA\nB\n" the header is "{}" and the content "A\nB\n". The size test allows
            // no key but "properties", so an unknown header entry is refused and not silently
            // dropped.
            const size_t eol = plain.find('\n');
            if (eol == std::string::npos || !ParseObject(plain.substr(0, eol), inner) ||
                inner.size() != (inner.contains("properties") ? 1 : 0)) {
                why = "the encrypted content is not a drawing";
                return Status::Damaged;
            }
            // Cut off in place and then moved, so a large content is not held twice.
            plain.erase(0, eol + 1);
            content = std::move(plain);
        }
        if (inner.contains("properties")) {
            props = inner.value("properties").toObject();
            haveProps = inner.value("properties").isObject();
            if (!haveProps) {
                why = "the encrypted properties are not an object";
                return Status::Damaged;
            }
        }
    } else {
        content = std::move(m_parts.at(kContent));
    }
    if (auto it = m_parts.find(kProperties); it != m_parts.end()) {
        // Properties that already came from the encrypted header must not appear a second time as
        // a readable part.
        if (haveProps || !ParseObject(it->second, props)) {
            why = "properties.json is not a JSON object";
            return Status::Damaged;
        }
        haveProps = true;
    }
    if (!haveProps || !d.SetPropertiesJson(props)) {
        why = "the properties are not a drawing's";
        return Status::Damaged;
    }
    // Runs last because it takes the content over; it also checks that each line is complete and
    // free of carriage returns and NUL characters.
    if (!d.SetContentText(std::move(content))) {
        why = "the content is not lines of text";
        return Status::Damaged;
    }
    out = std::move(d);
    return Status::Ok;
}

}  // namespace vndrawing
