// A drawing as the host keeps it: its properties and its content (entities, one line of text each).
#pragma once

#include <QJsonObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vndrawing {

class Drawing {
public:
    // title, subject, author, keywords, comments
    static const std::vector<std::string>& PropertyNames();
    static bool IsPropertyName(const std::string& name);

    bool SetProperty(const std::string& name, std::string value);  // false for an unknown name
    std::string Property(const std::string& name) const;           // empty when unset
    const std::map<std::string, std::string>& Properties() const { return m_properties; }

    // An entity is one line of text; false when it holds a line break.
    bool AddEntity(std::string text);
    const std::vector<std::string>& Entities() const { return m_entities; }

    // The content part: every entity followed by a line feed.
    std::string ContentText() const;
    bool SetContentText(const std::string& text);  // false when it is not such text
    QJsonObject PropertiesJson() const;
    bool SetPropertiesJson(const QJsonObject& json);  // false for unknown names or non-text values

private:
    std::map<std::string, std::string> m_properties;
    std::vector<std::string> m_entities;
};

}  // namespace vndrawing
