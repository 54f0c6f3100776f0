// A drawing as the host keeps it: its properties and its content (entities, one line of text each).
// The content is kept as the one text the file holds, with a mark every kStride entities, so that an
// entity costs its own bytes and a line feed, whatever their number.
#pragma once

#include <QJsonObject>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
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

    // An entity is one line of text; false when it holds a line break or a NUL.
    bool AddEntity(std::string_view text);
    size_t EntityCount() const { return m_count; }
    std::string_view Entity(size_t index) const;  // index < EntityCount()
    std::vector<std::string> Entities() const;    // a copy of every entity, for small drawings

    // The content part: every entity followed by a line feed.
    const std::string& ContentText() const { return m_content; }
    bool SetContentText(std::string text);  // false when it is not such text; taken over, not copied
    QJsonObject PropertiesJson() const;
    bool SetPropertiesJson(const QJsonObject& json);  // false for unknown names or non-text values

private:
    static constexpr size_t kStride = 64;
    std::map<std::string, std::string> m_properties;
    std::string m_content;
    size_t m_count = 0;
    std::vector<size_t> m_marks;  // where entity k * kStride begins
};

}  // namespace vndrawing
