/*
 * Writes the security record as JSON and reads it back, with one table of names and member
 * pointers serving both directions so that they cannot drift apart. Reading is strict: a record
 * with a missing, extra or wrongly typed field is refused with a reason. The result is built in a
 * local object and copied out at the end, so a failed read leaves the caller's settings as they
 * were.
 */
#include "SecuritySettings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>
#include <vector>

namespace vndrawing {

namespace {


struct Fields {
    std::vector<std::pair<const char*, uint32_t*>> numbers;
    std::vector<std::pair<const char*, std::optional<std::string>*>> texts;
};

// The pointers lead into s, so the table must not outlive it. A field added here is both written
// and required: records saved without it then fail the count check in FromJson.
Fields FieldsOf(SecuritySettings& s)
{
    return {{{"size", &s.size},
             {"flags", &s.flags},
             {"providerType", &s.providerType},
             {"algorithmId", &s.algorithmId},
             {"keyLength", &s.keyLength}},
            {{"providerName", &s.providerName},
             {"certSubject", &s.certSubject},
             {"certIssuer", &s.certIssuer},
             {"certSerialNumber", &s.certSerialNumber},
             {"comment", &s.comment},
             {"timeServer", &s.timeServer}}};
}

}  // namespace

std::string SecuritySettings::ToJson() const
{
    QJsonObject top;
    top.insert("format", format);
    if (!present) {
        top.insert("record", QJsonValue::Null);
    } else {
        QJsonObject rec;
        // The cast lets the one table serve a const object; the pointers are only read through
        // here.
        Fields f = FieldsOf(const_cast<SecuritySettings&>(*this));
        for (auto& [name, value] : f.numbers)
            rec.insert(name, static_cast<qint64>(*value));
        // A null string is written as null and an empty one as "", so the two stay apart when read
        // back.
        for (auto& [name, value] : f.texts)
            rec.insert(name, *value ? QJsonValue(QString::fromStdString(**value)) : QJsonValue(QJsonValue::Null));
        top.insert("record", rec);
    }
    return QJsonDocument(top).toJson(QJsonDocument::Indented).toStdString();
}

bool SecuritySettings::FromJson(const std::string& json, SecuritySettings& out, std::string& why)
{
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = "security.json is not a JSON object";
        return false;
    }
    QJsonObject top = doc.object();
    // A format that is missing or not an integer becomes -1, which matches neither known format.
    const int format = top.value("format").toInt(-1);
    if (format != kFormatJsonContent && format != kFormat) {
        why = "security.json has an unknown format";
        return false;
    }
    SecuritySettings s;
    s.format = format;
    QJsonValue rec = top.value("record");
    // Only an explicit null means "no record". A missing key reads as undefined, which is not
    // null, and falls to the error below.
    if (rec.isNull()) {
        out = s;
        return true;
    }
    if (!rec.isObject()) {
        why = "security.json has no record";
        return false;
    }
    QJsonObject o = rec.toObject();
    s.present = true;
    Fields f = FieldsOf(s);
    // Together with the lookups below this demands exactly the 11 known names: if an unknown name
    // takes the place of a known one the count still fits, but the known one then reads as
    // undefined and is refused.
    if (static_cast<size_t>(o.size()) != f.numbers.size() + f.texts.size()) {
        why = "security.json has other fields than a record's";
        return false;
    }
    for (auto& [name, value] : f.numbers) {
        QJsonValue v = o.value(name);
        double d = v.toDouble(-1);
        // The range is tested before the cast, since converting a double outside uint32_t is
        // undefined. The round trip refuses fractions: 80.5 becomes 80, which differs.
        if (!v.isDouble() || d < 0 || d > 4294967295.0 || d != static_cast<double>(static_cast<uint32_t>(d))) {
            why = std::string("security.json: ") + name + " is not a 32-bit number";
            return false;
        }
        *value = static_cast<uint32_t>(d);
    }
    for (auto& [name, value] : f.texts) {
        QJsonValue v = o.value(name);
        if (v.isNull()) {
            value->reset();
        } else if (v.isString()) {
            *value = v.toString().toStdString();
        } else {
            why = std::string("security.json: ") + name + " is not a text";
            return false;
        }
    }
    out = s;
    return true;
}

}  // namespace vndrawing
