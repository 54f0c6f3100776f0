// The components' data file (format: platform/components/README.md). Each store or catalogue
// object reads it once (DataSnapshot), so that the host's scripts see a change at the next object;
// the parsed file is kept while the file's identity, size and times stay the same.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vnwin32/windows.h>

namespace vncomp {

class ComponentData {
public:
    // A text field is cut to this many UTF-16 units when read (the first cut is reported): a
    // subject of megabytes would otherwise cost the dialog seconds of text layout.
    static constexpr qsizetype kMaxFieldChars = 1024;

    // The file as it is now: the data, or the message that its failure reports.
    struct Version {
        std::shared_ptr<const ComponentData> data;
        QString failure;
    };
    // The same data object comes back for as long as the file is unchanged, so callers may key
    // derived data on it.
    static Version Current(const char* component);

    ComponentData(const char* component, QString path, QJsonObject root, std::vector<QString> failNames)
        : m_component(component), m_path(std::move(path)), m_root(std::move(root)), m_failNames(std::move(failNames))
    {
    }

    const QJsonObject& Root() const { return m_root; }

    // A table that `build` makes of this data (the store's IDs): made once per data object and kept
    // with it, so that every object on this version shares it. One such table per data object.
    std::shared_ptr<const void> Derived(const std::function<std::shared_ptr<const void>()>& build) const;

    // One line on stderr for this component.
    void Report(const QString& text) const;
    // The text for a value of the wrong shape at `where` ("digitalIds[2].usable").
    QString Malformed(const QString& where, const char* expected) const;

    // True when the "fail" list names `method` (reported then).
    bool Fails(const char* method) const;

    // Typed reads of an entry field; false, with the text in `problem`, when present with another
    // type. Nothing is reported: the caller reports (and may keep the text for later calls).
    bool String(const QJsonObject& entry, const QString& where, const char* key, QString& out, QString& problem) const;
    bool Bool(const QJsonObject& entry, const QString& where, const char* key, bool& out, QString& problem) const;
    bool Int(const QJsonObject& entry, const QString& where, const char* key, qint64& out, QString& problem) const;
    // An array of objects under `key` of the root (absent: empty).
    bool Objects(const char* key, QJsonArray& out, QString& problem) const;

private:
    const char* m_component;
    QString m_path;
    QJsonObject m_root;
    std::vector<QString> m_failNames;  // the string entries of "fail"
    mutable std::mutex m_derivedMutex;  // held while the table is made
    mutable std::shared_ptr<const void> m_derived;
    mutable std::atomic<bool> m_cutReported{false};
};

// A counted string with the text of s (empty text when s is null).
BSTR AllocString(const QString& s);
// The text of a counted string; null stays null (isNull()).
QString FromString(BSTR s);
// Equal texts; a null string counts as the empty text.
bool SameString(BSTR a, BSTR b);

}  // namespace vncomp
