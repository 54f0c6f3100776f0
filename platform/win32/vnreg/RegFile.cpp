// vnreg's import and export of .reg files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <vnwin32/windows.h>

#include "RegText.h"
#include "Access.h"
#include "Commands.h"
#include "Options.h"

namespace vnreg {

// ---- .reg text ----

void ExportKey(const KeyPath& path, std::u16string& out)
{
    Key key;
    if (!key.Open(path, KEY_READ))
        Fail(kNotFound);
    out += KeyLine(path);
    for (const Value& v : Values(key.get()))
        out += ExportLine(v) + u"\r\n";
    out += u"\r\n";
    for (const std::u16string& name : Subkeys(key.get()))
        ExportKey(ChildOf(path, name), out);
}

bool FileExists(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return in.good();
}

int Export(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "export");
    if (options.positional.size() != 2)
        Fail("Invalid syntax: vnreg export KEY FILE [/y]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    const std::string& file = options.positional[1];
    std::u16string text = RegTextHeader();
    ExportKey(path, text);
    if (!options.has("/y") && FileExists(file) && !Confirm("File " + file + " already exists. Overwrite"))
        return Cancelled();

    const std::string bytes = EncodeRegText(text);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        Fail("Cannot write the file " + file + ".");
    std::cout << kSuccess << std::endl;
    return 0;
}

int Import(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "import");
    if (options.positional.size() != 1)
        Fail("Invalid syntax: vnreg import FILE");
    const std::string& file = options.positional[0];
    std::ifstream in(file, std::ios::binary);
    if (!in)
        Fail("Cannot open the file " + file + ".");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The whole file is checked, and every hive it names found writable, before the first write,
    // so a bad line or a hive this user may not change changes nothing.
    const std::vector<Section> sections = ParseRegText(file, bytes);
    for (const Section& section : sections)
        CheckHive(section.key.root);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const Section& section : sections)
            if (section.key.root == root) {
                CheckWritable(root);
                break;
            }
    for (const Section& section : sections) {
        if (section.remove) {
            CheckStatus(RegDeleteTreeW(section.key.root, section.key.sub.c_str()), section.key.root);
            continue;
        }
        Key key;
        key.Create(section.key);
        for (const ValueOp& op : section.values) {
            if (op.remove) {
                CheckStatus(RegDeleteValueW(key.get(), op.name.c_str()), section.key.root);
                continue;
            }
            const LSTATUS status = RegSetValueExW(key.get(), op.name.c_str(), 0, op.type,
                                                  op.data.empty() ? nullptr : op.data.data(), DWORD(op.data.size()));
            CheckStatus(status, section.key.root);
            if (status != ERROR_SUCCESS)
                Fail("Cannot write a value (error " + std::to_string(status) + ").");
        }
    }
    std::cout << kSuccess << std::endl;
    return 0;
}

}  // namespace vnreg
