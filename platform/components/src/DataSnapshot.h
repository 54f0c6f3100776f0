// The data file as one store or catalogue object sees it: read when the object is made and kept for
// its life, so that an enumeration and the checks that follow it cost one look-up, and a file written
// within the clock's tick is compared again at most once per object. A change shows at the next
// object.
#pragma once

#include <memory>

#include "ComponentData.h"

namespace vncomp {

class DataSnapshot {
public:
    explicit DataSnapshot(const char* component);

    // True when a readable file's "fail" list names the creation `method` (reported then); an
    // unreadable file does not stop a creation.
    bool RefusesCreation(const char* method) const;
    // The data for `method`: null, with one line on stderr, when the file could not be read or
    // parsed or its "fail" list names the method. Every call reports its own failure.
    std::shared_ptr<const ComponentData> Load(const char* method) const;
    // The table that `build` makes of the data for `method`, built by the first call that needs it
    // and kept in `cache`; null when the data fails to load or the table has a problem (reported
    // then, by every call).
    template <class Table, class Build>
    std::shared_ptr<const Table> LoadTable(const char* method, std::shared_ptr<const Table>& cache, Build build) const
    {
        const std::shared_ptr<const ComponentData> data = Load(method);
        if (!data)
            return nullptr;
        if (!cache)
            cache = build(data);
        if (!cache->problem.isNull()) {
            data->Report(cache->problem);
            return nullptr;
        }
        return cache;
    }

private:
    const char* m_component;
    ComponentData::Version m_version;
};

}  // namespace vncomp
