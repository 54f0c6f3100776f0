// The .reg reader on any bytes; what it accepts is applied to a model registry, exported, read
// back and applied again: both models must be equal (the writer's round trip is byte-exact).
// Then vnreg imports it into a registry of its own, and queries, exports (which must read back)
// and deletes the keys it named, emptying both hives at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "Commands.h"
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

// A registry folder of the fuzzer's own, and vnreg's printing kept out of the fuzzer's output.
struct Registry {
    std::string folder;
    std::ostringstream sink;
    Registry() {
        folder = (std::filesystem::temp_directory_path() / "vn-fuzz-regtext-XXXXXX").string();
        if (!mkdtemp(folder.data())) abort();
        setenv("VN_REGISTRY_DIR", folder.c_str(), 1);
        std::cout.rdbuf(sink.rdbuf());
    }
    ~Registry() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// vnreg's own command line for one operation; false when it failed.
bool Vnreg(std::vector<std::string> args, int (*operation)(int, char**)) {
    args.insert(args.begin(), "vnreg");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    try {
        operation(int(argv.size()), argv.data());
        return true;
    } catch (const Failure&) {
        return false;
    }
}

void ThroughTheRegistry(const std::vector<Section>& sections) {
    static Registry registry;
    registry.sink.str(std::string());
    try {
        vnreg::ApplySections(sections);
    } catch (const Failure&) {
        abort();  // everything the reader accepts can be imported
    }
    const std::string exported = registry.folder + "/export.reg";
    size_t walked = 0;
    for (const Section& s : sections) {
        if (s.remove || s.key.sub.empty() || ++walked > 8) continue;
        const std::string key = toUtf8(s.key.Full());
        Vnreg({"query", key, "/s"}, vnreg::Query);  // missing once a section before deleted it
        if (Vnreg({"export", key, exported, "/y"}, vnreg::Export)) {
            std::ifstream in(exported, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            try {
                ParseRegText("export.reg", bytes);
            } catch (const Failure&) {
                abort();  // what was exported must read back
            }
        }
        Vnreg({"delete", key, "/f"}, vnreg::Delete);
    }
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (RegDeleteTreeW(root, nullptr) != ERROR_SUCCESS) abort();
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) abort();
    }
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
    ThroughTheRegistry(ParseRegText("input.reg", std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
