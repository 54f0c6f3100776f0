#include "DrawingFile.h"

#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <openssl/evp.h>

#include "RegularFile.h"
#include "ZipParts.h"

namespace vndrawing {

namespace {

std::string Sha256Hex(const std::string& data)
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

std::string Compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

bool ParseObject(const std::string& json, QJsonObject& out)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    out = doc.object();
    return true;
}

}  // namespace

std::string DrawingFile::Manifest(const std::map<std::string, std::string>& parts)
{
    std::string out;
    for (const auto& [name, bytes] : parts)
        out += Sha256Hex(bytes) + "  " + name + "\n";
    return out;
}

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
        listed.erase(it);
    }
    if (!listed.empty()) {
        why = "the part " + listed.begin()->first + " is missing";
        return false;
    }
    return true;
}

DrawingFile::Status DrawingFile::Serialize(const Drawing& drawing, const SecuritySettings& settings,
                                           const SecretBytes& password, std::string& bytes, std::string& why,
                                           const SaveOptions& options)
{
    const bool encrypt = settings.present && (settings.flags & SecuritySettings::kEncryptData);
    std::map<std::string, std::string> parts;
    if (encrypt) {
        if (password.Empty()) {
            why = "encryption is requested but no password is set";
            return Status::Refused;
        }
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
        if (settings.keyLength != 0 && settings.keyLength != static_cast<uint32_t>(PasswordCms::KeyBits(cipher))) {
            why = cipher + " does not take a " + std::to_string(settings.keyLength) + "-bit key";
            return Status::Refused;
        }
        // With the properties encrypted, both go into the one encrypted part: one key derivation.
        QJsonObject inner;
        inner.insert("content", QString::fromStdString(drawing.ContentText()));
        if (settings.flags & SecuritySettings::kEncryptProps)
            inner.insert("properties", drawing.PropertiesJson());
        else
            parts[kProperties] = Compact(drawing.PropertiesJson());
        std::string der;
        if (!PasswordCms::Encrypt(cipher, password, Compact(inner), options.iterations, der, why))
            return Status::WriteFailed;
        parts[kEncryptedContent] = std::move(der);
    } else {
        parts[kContent] = drawing.ContentText();
        parts[kProperties] = Compact(drawing.PropertiesJson());
    }
    parts[kSecurity] = settings.ToJson();
    std::string manifest = Manifest(parts);
    std::string signature;
    if (options.sign && !options.sign(manifest, signature, why))
        return Status::Refused;

    ZipParts::Parts ordered(parts.begin(), parts.end());
    ordered.emplace_back(kManifest, std::move(manifest));
    if (!signature.empty())
        ordered.emplace_back(kSignature, std::move(signature));
    return ZipParts::Build(ordered, bytes, why) ? Status::Ok : Status::WriteFailed;
}

DrawingFile::Status DrawingFile::Save(const std::string& path, const Drawing& drawing, const SecuritySettings& settings,
                                      const SecretBytes& password, std::string& why, const SaveOptions& options)
{
    std::string bytes;
    Status s = Serialize(drawing, settings, password, bytes, why, options);
    if (s != Status::Ok)
        return s;
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return Status::WriteFailed;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == bytes.size() && fsync(fd) == 0;
    int savedErrno = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return Status::Ok;
    why = std::strerror(ok ? errno : savedErrno);
    unlink(temp.c_str());
    return Status::WriteFailed;
}

DrawingFile::Status DrawingFile::Read(const std::string& path, DrawingFile& file, std::string& why)
{
    std::string bytes;
    switch (RegularFile::Read(path, kMaxFileBytes, bytes, why)) {
    case RegularFile::Status::Ok:
        return Parse(bytes, file, why);
    case RegularFile::Status::TooLarge:
        return Status::TooLarge;
    case RegularFile::Status::ReadFailed:
        return Status::Damaged;
    default:
        return Status::Missing;
    }
}

DrawingFile::Status DrawingFile::Parse(const std::string& bytes, DrawingFile& file, std::string& why)
{
    std::map<std::string, std::string> parts;
    switch (ZipParts::Parse(bytes, parts, why, kMaxPartBytes, kMaxParts)) {
    case ZipParts::Status::Ok:
        break;
    case ZipParts::Status::NotZip:
        // A local file header at the start: an archive whose end is lost or garbled, not a foreign file.
        return bytes.compare(0, 4, "PK\x03\x04") == 0 ? Status::Damaged : Status::Foreign;
    case ZipParts::Status::TooLarge:
        return Status::TooLarge;
    case ZipParts::Status::Damaged:
        return Status::Damaged;
    }
    file.m_parts = parts;
    if (!parts.count(kManifest) && !parts.count(kSecurity)) {
        why = "it holds no drawing";
        return Status::Foreign;
    }
    if (!parts.count(kManifest)) {
        why = "the manifest is missing";
        return Status::Damaged;
    }
    for (const auto& [name, data] : parts)
        if (name != kContent && name != kEncryptedContent && name != kProperties && name != kSecurity &&
            name != kManifest && name != kSignature) {
            why = "it holds an unknown part " + name;
            return Status::Damaged;
        }
    if (!CheckManifest(parts, why))
        return Status::Damaged;
    SecuritySettings settings;
    if (!parts.count(kSecurity) || !SecuritySettings::FromJson(parts[kSecurity], settings, why)) {
        if (!parts.count(kSecurity))
            why = "security.json is missing";
        return Status::Damaged;
    }
    // The parts present must be the ones the settings call for.
    const bool encrypted = settings.present && (settings.flags & SecuritySettings::kEncryptData);
    const bool propsInside = encrypted && (settings.flags & SecuritySettings::kEncryptProps);
    if (parts.count(kEncryptedContent) != (encrypted ? 1u : 0u) || parts.count(kContent) != (encrypted ? 0u : 1u) ||
        parts.count(kProperties) != (propsInside ? 0u : 1u)) {
        why = "its parts do not match its security settings";
        return Status::Damaged;
    }
    file.m_parts = std::move(parts);
    file.m_settings = settings;
    return Status::Ok;
}

DrawingFile::Status DrawingFile::Unlock(const SecretBytes& password, Drawing& out, std::string& why) const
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
        QJsonObject inner;
        if (!ParseObject(plain, inner) || !inner.value("content").isString()) {
            why = "the encrypted content is not a drawing";
            return Status::Damaged;
        }
        content = inner.value("content").toString().toStdString();
        if (inner.contains("properties")) {
            props = inner.value("properties").toObject();
            haveProps = inner.value("properties").isObject();
            if (!haveProps) {
                why = "the encrypted properties are not an object";
                return Status::Damaged;
            }
        }
    } else {
        content = m_parts.at(kContent);
    }
    if (auto it = m_parts.find(kProperties); it != m_parts.end()) {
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
    if (!d.SetContentText(content)) {
        why = "the content is not lines of text";
        return Status::Damaged;
    }
    out = std::move(d);
    return Status::Ok;
}

}  // namespace vndrawing
