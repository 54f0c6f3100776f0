// The drawing's security record as the file keeps it (security.json): every field but the password.
#pragma once

#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>

namespace vndrawing {

class SecuritySettings {
public:
    // The record's flag bits that the file format acts on.
    static constexpr uint32_t kEncryptData = 0x01;
    static constexpr uint32_t kEncryptProps = 0x02;
    static constexpr uint32_t kSignData = 0x10;
    static constexpr uint32_t kAddTimestamp = 0x20;

    // 2: the encrypted part holds a header line, then the content text. 1 (still read): one JSON
    // object holding both, which had to be parsed whole.
    static constexpr int kFormat = 2;
    static constexpr int kFormatJsonContent = 1;

    int format = kFormat;
    bool present = false;  // false: the drawing has no record
    uint32_t size = 80;
    uint32_t flags = 0;
    uint32_t providerType = 0;
    uint32_t algorithmId = 0;
    uint32_t keyLength = 0;
    // UTF-8; nullopt for a null string.
    std::optional<std::string> providerName, certSubject, certIssuer, certSerialNumber, comment, timeServer;

    // {"format": 2, "record": null | {...}}
    std::string ToJson() const;
    // False (with the reason) for anything but what ToJson writes.
    static bool FromJson(const std::string& json, SecuritySettings& out, std::string& why);
};

}  // namespace vndrawing
