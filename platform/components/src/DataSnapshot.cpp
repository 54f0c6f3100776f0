#include "DataSnapshot.h"

#include <cstdio>

namespace vncomp {

DataSnapshot::DataSnapshot(const char* component) : m_component(component), m_version(ComponentData::Current(component))
{
}

bool DataSnapshot::RefusesCreation(const char* method) const
{
    return m_version.data && m_version.data->Fails(method);
}

std::shared_ptr<const ComponentData> DataSnapshot::Load(const char* method) const
{
    if (!m_version.data) {
        OutputDebugStringA((std::string(m_component) + ": " + m_version.failure.toStdString() + "\n").c_str());
        return nullptr;
    }
    if (m_version.data->Fails(method))
        return nullptr;
    return m_version.data;
}

}  // namespace vncomp
