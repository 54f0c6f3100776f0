// The components' data file (format: platform/components/README.md), read afresh for every call:
// the host's scripts change it between calls.
#pragma once

#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vnwin32/windows.h>

namespace vncomp {

class ComponentData {
public:
    // Reads and parses the data file for `method` of `component` (e.g. "digital-ID store"). Fails,
    // with one line on stderr, when the file cannot be read or parsed or its "fail" list names
    // the method.
    static std::optional<ComponentData> Load(const char* component, const char* method);
    // True when a readable data file's "fail" list names the creation `method` (reported then).
    // An unreadable file does not stop a creation: the methods report it when called.
    static bool RefusesCreation(const char* component, const char* method);

    const QJsonObject& Root() const { return m_root; }

    // Reports a value of the wrong shape at `where` ("digitalIds[2].usable") as one line on
    // stderr; the call then fails.
    void Malformed(const QString& where, const char* expected) const;

    // Typed reads of an entry field; false (and a report) when present with another type.
    bool String(const QJsonObject& entry, const QString& where, const char* key, QString& out) const;
    bool Bool(const QJsonObject& entry, const QString& where, const char* key, bool& out) const;
    bool Int(const QJsonObject& entry, const QString& where, const char* key, qint64& out) const;
    // An array of objects under `key` of the root (absent: empty).
    bool Objects(const char* key, QJsonArray& out) const;

private:
    static std::optional<ComponentData> Parse(const char* component, bool report);
    bool Names(const char* method) const;

    ComponentData(const char* component, QString path, QJsonObject root)
        : m_component(component), m_path(std::move(path)), m_root(std::move(root)) {}

    const char* m_component;
    QString m_path;
    QJsonObject m_root;
};

// A counted string with the text of s (empty text when s is null).
BSTR AllocString(const QString& s);
// The text of a counted string; null stays null (isNull()).
QString FromString(BSTR s);
// Equal texts; a null string counts as the empty text.
bool SameString(BSTR a, BSTR b);

}  // namespace vncomp
