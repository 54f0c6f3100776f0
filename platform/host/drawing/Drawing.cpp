/*
 * Keeps a drawing's properties and its entity text. AddEntity appends to the one content string
 * and SetContentText replaces it; both keep the count and the marks in step with it, which Entity
 * relies on to find a line without scanning from the start. Input that is refused leaves the
 * drawing as it was.
 */
#include "Drawing.h"

#include <algorithm>
#include <cstring>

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
    // An empty value removes the entry, so unset and empty are the same state.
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

bool Drawing::AddEntity(std::string_view text)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return false;
    // Noted before the text is appended, so it is the offset where entity 0, 64, 128 and so on
    // begins.
    if (m_count % kStride == 0)
        m_marks.push_back(m_content.size());
    m_content.append(text);
    m_content += '\n';
    ++m_count;
    return true;
}

std::string_view Drawing::Entity(size_t index) const
{
    // Index 130 starts at mark 2, which is entity 128, and skips two line feeds. The returned view
    // is valid until the content changes.
    size_t at = m_marks[index / kStride];
    for (size_t skip = index % kStride; skip > 0; --skip)
        at = m_content.find('\n', at) + 1;
    return std::string_view(m_content).substr(at, m_content.find('\n', at) - at);
}

std::vector<std::string> Drawing::Entities() const
{
    std::vector<std::string> out;
    out.reserve(m_count);
    for (size_t at = 0; at < m_content.size();) {
        const size_t end = m_content.find('\n', at);
        out.emplace_back(m_content, at, end - at);
        at = end + 1;
    }
    return out;
}

bool Drawing::SetContentText(std::string text)
{
    if (!text.empty() && text.back() != '\n')
        return false;
    // memchr rather than find_first_of: this runs over the whole content of a large drawing.
    if (std::memchr(text.data(), '\r', text.size()) || std::memchr(text.data(), '\0', text.size()))
        return false;
    std::vector<size_t> marks;
    size_t count = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin; p < end; ++count) {
        if (count % kStride == 0)
            marks.push_back(size_t(p - begin));
        // memchr finds a line feed each time because the text was checked to end in one.
        p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))) + 1;
    }
    m_content = std::move(text);
    m_count = count;
    m_marks = std::move(marks);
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
    // Collected aside first, so that a bad entry halfway through changes nothing.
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
