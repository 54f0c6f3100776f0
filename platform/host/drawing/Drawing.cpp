/*
 * Holds a drawing's named text properties and its one-line entities, and converts both to and from
 * the forms stored in a container. Names are checked against one fixed list and empty values are
 * dropped, so the map holds known names with non-empty text only. The two bulk setters build a
 * full replacement first and assign it last, so rejected input leaves the old state as it was.
 */
#include "Drawing.h"

#include <algorithm>

namespace vndrawing {

const std::vector<std::string>& Drawing::PropertyNames()
{
    static const std::vector<std::string> names = {"title", "subject", "author", "keywords", "comments"};
    return names;
}

bool Drawing::IsPropertyName(const std::string& name)
{
    const auto& names = PropertyNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Drawing::SetProperty(const std::string& name, std::string value)
{
    if (!IsPropertyName(name))
        return false;
    if (value.empty())
        m_properties.erase(name);
    else
        m_properties[name] = std::move(value);
    return true;
}

std::string Drawing::Property(const std::string& name) const
{
    auto it = m_properties.find(name);
    return it == m_properties.end() ? std::string() : it->second;
}

bool Drawing::AddEntity(std::string text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        return false;
    m_entities.push_back(std::move(text));
    return true;
}

std::string Drawing::ContentText() const
{
    std::string out;
    for (const std::string& e : m_entities)
        out += e + "\n";
    return out;
}

bool Drawing::SetContentText(const std::string& text)
{
    // Empty text is valid and gives no entities. Requiring the final line feed also means that
    // each find in the loop below succeeds.
    if (!text.empty() && text.back() != '\n')
        return false;
    if (text.find('\r') != std::string::npos || text.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> entities;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // "a\n\nb\n" gives "a", "" and "b": a blank line is an empty entity, so ContentText
        // returns the same text again.
        entities.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    m_entities = std::move(entities);
    return true;
}

QJsonObject Drawing::PropertiesJson() const
{
    QJsonObject o;
    for (const std::string& name : PropertyNames())
        o.insert(QString::fromStdString(name), QString::fromStdString(Property(name)));
    return o;
}

bool Drawing::SetPropertiesJson(const QJsonObject& json)
{
    std::map<std::string, std::string> props;
    for (auto it = json.begin(); it != json.end(); ++it) {
        std::string name = it.key().toStdString();
        if (!IsPropertyName(name) || !it.value().isString())
            return false;
        std::string value = it.value().toString().toStdString();
        if (!value.empty())
            props[name] = value;
    }
    m_properties = std::move(props);
    return true;
}

}  // namespace vndrawing
