#include "ComponentData.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include "ComServer.h"

namespace vncomp {
namespace {

const OLECHAR kDataKey[] = u"Software\\VnHost\\Components";

void Report(const char* component, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", component, text.toUtf8().constData());
}

// The DataFile value of one hive; nothing when absent or not text.
std::optional<QString> DataFileValue(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kDataKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<QString> result;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key, u"DataFile", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::u16string text(size / sizeof(OLECHAR) + 1, u'\0');
        DWORD read = size;
        if (RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read) ==
            ERROR_SUCCESS) {
            text.resize(read / sizeof(OLECHAR));
            while (!text.empty() && text.back() == u'\0') text.pop_back();
            if (type == REG_EXPAND_SZ) {
                OLECHAR expanded[4096] = {};
                const DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, 4096);
                if (n > 0 && n <= 4096) text = expanded;
            }
            result = QString::fromUtf16(text.data(), qsizetype(text.size()));
        }
    }
    RegCloseKey(key);
    return result;
}

// Without a DataFile value the demo data shipped beside the library is used, so that a person who
// starts the host without any set-up sees a few IDs and providers.
QString DefaultDataFile() {
    OLECHAR path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(LibraryInstance(), path, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) return QString();
    // The platform gives the path with backslashes.
    const QFileInfo library(QString::fromUtf16(path, n).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return QDir(library.absolutePath()).filePath(QStringLiteral("VnSecurityDemo.json"));
}

}  // namespace

std::optional<ComponentData> ComponentData::Parse(const char* component, bool report) {
    auto fail = [&](const QString& text) -> std::optional<ComponentData> {
        if (report) Report(component, text);
        return std::nullopt;
    };
    std::optional<QString> path = DataFileValue(HKEY_CURRENT_USER);
    if (!path) path = DataFileValue(HKEY_LOCAL_MACHINE);
    if (path) path->replace(QLatin1Char('\\'), QLatin1Char('/'));  // platform paths may use backslashes
    if (!path) path = DefaultDataFile();
    if (path->isEmpty())
        return fail(QStringLiteral("no data file is set (DataFile of HKCU or HKLM\\Software\\VnHost\\Components)"));

    QFile file(*path);
    if (!file.exists()) return fail(QStringLiteral("cannot read data file %1: no such file").arg(*path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read data file %1: %2").arg(*path, file.errorString()));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("malformed data file %1: %2 at offset %3")
                        .arg(*path, error.errorString())
                        .arg(QString::number(error.offset)));
    if (!document.isObject())
        return fail(QStringLiteral("malformed data file %1: the top level is not an object").arg(*path));

    ComponentData data(component, *path, document.object());
    const QJsonValue list = data.m_root.value(QStringLiteral("fail"));
    if (!list.isUndefined() && !list.isArray()) {
        if (report) data.Malformed(QStringLiteral("fail"), "an array of method names");
        return std::nullopt;
    }
    return data;
}

bool ComponentData::Names(const char* method) const {
    for (const QJsonValue& name : m_root.value(QStringLiteral("fail")).toArray()) {
        if (name.toString() == QLatin1String(method)) {
            Report(m_component, QStringLiteral("%1 fails as the data file %2 asks").arg(QLatin1String(method), m_path));
            return true;
        }
    }
    return false;
}

std::optional<ComponentData> ComponentData::Load(const char* component, const char* method) {
    std::optional<ComponentData> data = Parse(component, true);
    if (data && data->Names(method)) return std::nullopt;
    return data;
}

bool ComponentData::RefusesCreation(const char* component, const char* method) {
    const std::optional<ComponentData> data = Parse(component, false);
    return data && data->Names(method);
}

void ComponentData::Malformed(const QString& where, const char* expected) const {
    Report(m_component, QStringLiteral("malformed data file %1: %2 is not %3").arg(m_path, where, QLatin1String(expected)));
}

bool ComponentData::String(const QJsonObject& entry, const QString& where, const char* key, QString& out) const {
    const QJsonValue value = entry.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isString()) {
        Malformed(where + QLatin1Char('.') + QLatin1String(key), "a string");
        return false;
    }
    out = value.toString();
    return true;
}

bool ComponentData::Bool(const QJsonObject& entry, const QString& where, const char* key, bool& out) const {
    const QJsonValue value = entry.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    if (!value.isBool()) {
        Malformed(where + QLatin1Char('.') + QLatin1String(key), "true or false");
        return false;
    }
    out = value.toBool();
    return true;
}

bool ComponentData::Int(const QJsonObject& entry, const QString& where, const char* key, qint64& out) const {
    const QJsonValue value = entry.value(QLatin1String(key));
    if (value.isUndefined()) return true;
    const double number = value.toDouble();
    if (!value.isDouble() || number != double(qint64(number))) {
        Malformed(where + QLatin1Char('.') + QLatin1String(key), "a whole number");
        return false;
    }
    out = qint64(number);
    return true;
}

bool ComponentData::Objects(const char* key, QJsonArray& out) const {
    const QJsonValue value = m_root.value(QLatin1String(key));
    if (value.isUndefined()) {
        out = QJsonArray();
        return true;
    }
    if (!value.isArray()) {
        Malformed(QLatin1String(key), "an array");
        return false;
    }
    out = value.toArray();
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!out.at(i).isObject()) {
            Malformed(QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i), "an object");
            return false;
        }
    }
    return true;
}

BSTR AllocString(const QString& s) {
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
}

QString FromString(BSTR s) {
    if (!s) return QString();
    return QString::fromUtf16(s, SysStringLen(s));
}

bool SameString(BSTR a, BSTR b) {
    const UINT length = SysStringLen(a);
    return length == SysStringLen(b) && (length == 0 || std::memcmp(a, b, length * sizeof(OLECHAR)) == 0);
}

}  // namespace vncomp
