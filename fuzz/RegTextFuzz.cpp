// The .reg reader on any bytes; what it accepts is applied to a model registry, exported, read
// back and applied again: both models must be equal (the writer's round trip is byte-exact).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "RegText.h"

namespace {

using namespace vnregtext;

struct ModelKey {
    std::map<std::u16string, Value> values;  // by upper-cased name
};
using Model = std::map<std::u16string, ModelKey>;  // by upper-cased full path

std::u16string Fold(const std::u16string& s) {
    std::u16string out = s;
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return out;
}

void Apply(const std::vector<Section>& sections, Model& model) {
    for (const Section& s : sections) {
        const std::u16string path = Fold(s.key.Full());
        if (s.remove) {
            for (auto it = model.lower_bound(path); it != model.end() && it->first.compare(0, path.size(), path) == 0;)
                it = (it->first.size() == path.size() || it->first[path.size()] == u'\\') ? model.erase(it) : ++it;
            continue;
        }
        ModelKey& key = model[path];
        for (const ValueOp& op : s.values) {
            if (op.remove)
                key.values.erase(Fold(op.name));
            else
                key.values[Fold(op.name)] = Value{op.name, op.type, op.data};
        }
    }
}

std::string Export(const Model& model) {
    std::u16string text = RegTextHeader();
    for (const auto& [path, key] : model) {
        const std::optional<KeyPath> parsed = ParseKey(path);
        if (!parsed) abort();  // every path in the model came from the reader
        text += KeyLine(*parsed);
        for (const auto& [fold, v] : key.values) text += ExportLine(v) + u"\r\n";
        text += u"\r\n";
    }
    return EncodeRegText(text);
}

bool Same(const Model& a, const Model& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.values.size() != j->second.values.size()) return false;
        for (auto v = i->second.values.begin(), w = j->second.values.begin(); v != i->second.values.end(); ++v, ++w)
            if (v->first != w->first || v->second.type != w->second.type || v->second.data != w->second.data)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Model first;
    try {
        Apply(ParseRegText("input.reg", std::string(reinterpret_cast<const char*>(data), size)), first);
    } catch (const Failure&) {
        return 0;
    }
    const std::string exported = Export(first);
    Model second;
    try {
        Apply(ParseRegText("exported.reg", exported), second);
    } catch (const Failure&) {
        abort();  // what was written must read back
    }
    if (!Same(first, second)) abort();
    return 0;
}
