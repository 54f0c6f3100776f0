// The components' data file (format: platform/components/README.md). Callers see it read afresh
// on every call (the host's scripts change it between calls); the parsed file is kept while the
// file's identity, size and times stay the same.
#pragma once

#include <memory>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vnwin32/windows.h>

namespace vncomp {

class ComponentData {
public:
    // The data file for `method` of `component` (e.g. "digital-ID store"). Null, with one line on
    // stderr, when the file cannot be read or parsed or its "fail" list names the method. The same
    // object comes back for as long as the file is unchanged, so callers may key derived data on it.
    static std::shared_ptr<const ComponentData> Load(const char* component, const char* method);
    // True when a readable data file's "fail" list names the creation `method` (reported then).
    // An unreadable file does not stop a creation: the methods report it when called.
    static bool RefusesCreation(const char* component, const char* method);

    ComponentData(const char* component, QString path, QJsonObject root, std::vector<QString> failNames)
        : m_component(component), m_path(std::move(path)), m_root(std::move(root)), m_failNames(std::move(failNames)) {}

    const QJsonObject& Root() const { return m_root; }

    // One line on stderr for this component.
    void Report(const QString& text) const;
    // The text for a value of the wrong shape at `where` ("digitalIds[2].usable").
    QString Malformed(const QString& where, const char* expected) const;

    // Typed reads of an entry field; false, with the text in `problem`, when present with another
    // type. Nothing is reported: the caller reports (and may keep the text for later calls).
    bool String(const QJsonObject& entry, const QString& where, const char* key, QString& out, QString& problem) const;
    bool Bool(const QJsonObject& entry, const QString& where, const char* key, bool& out, QString& problem) const;
    bool Int(const QJsonObject& entry, const QString& where, const char* key, qint64& out, QString& problem) const;
    // An array of objects under `key` of the root (absent: empty).
    bool Objects(const char* key, QJsonArray& out, QString& problem) const;

private:
    bool Names(const char* method) const;

    const char* m_component;
    QString m_path;
    QJsonObject m_root;
    std::vector<QString> m_failNames;  // the string entries of "fail"
};

// Both hives held open while a store or catalogue lives, so that the registry keeps its files open
// between the object's calls. Every call still looks DataFile up afresh.
class RegistryHold {
public:
    RegistryHold();
    ~RegistryHold();
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;

private:
    HKEY m_user = nullptr;
    HKEY m_machine = nullptr;
};

// A counted string with the text of s (empty text when s is null).
BSTR AllocString(const QString& s);
// The text of a counted string; null stays null (isNull()).
QString FromString(BSTR s);
// Equal texts; a null string counts as the empty text.
bool SameString(BSTR a, BSTR b);

}  // namespace vncomp
