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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <vnwin32/windows.h>

#include "RegText.h"
#include "Access.h"
#include "Commands.h"
#include "Options.h"

namespace vnreg {

// ---- .reg text ----

// The export goes to a new file beside FILE, renamed over it once complete: a failure leaves FILE
// as it was.
class ExportFile {
public:
    explicit ExportFile(const std::string& file) : m_file(file)
    {
        m_temp = file + ".XXXXXX";
        m_fd = mkstemp(m_temp.data());
        if (m_fd < 0)
            Fail("Cannot write the file " + file + ": " + std::strerror(errno) + ".");
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(m_fd, 0666 & ~mask);  // as a plainly created file would be
    }
    ~ExportFile()
    {
        if (m_fd >= 0) {
            close(m_fd);
            unlink(m_temp.c_str());
        }
    }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;

    void Write(const std::u16string& text)
    {
        std::string bytes = EncodeRegText(text);
        if (m_written)
            bytes.erase(0, 2);  // the byte-order mark only once
        m_written = true;
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("Cannot write the file " + m_file + ": " + std::strerror(errno) + ".");
            done += size_t(n);
        }
    }
    void Finish()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (close(fd) != 0 || rename(m_temp.c_str(), m_file.c_str()) != 0) {
            const int error = errno;
            unlink(m_temp.c_str());
            Fail("Cannot write the file " + m_file + ": " + std::strerror(error) + ".");
        }
    }

private:
    std::string m_file;
    std::string m_temp;
    int m_fd = -1;
    bool m_written = false;
};

// Each key written as it is read.
void ExportKey(const KeyPath& top, ExportFile& out)
{
    WalkDepthFirst(top, [&](const KeyPath& path, const Key& key, bool) {
        std::u16string text = KeyLine(path);
        for (const Value& v : Values(key))
            text += ExportLine(v) + u"\r\n";
        text += u"\r\n";
        out.Write(text);
        return Subkeys(key);
    });
}

bool FileExists(const std::string& file)
{
    struct stat st {};
    return stat(file.c_str(), &st) == 0;
}

int Export(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv, "export");
    if (options.positional.size() != 2)
        Fail("Invalid syntax: vnreg export KEY FILE [/y]");
    const KeyPath path = KeyArg(options.positional[0].c_str());
    const std::string& file = options.positional[1];
    {
        Key key;
        if (!key.Open(path, KEY_READ))
            Fail(kNotFound);
    }
    if (!options.has("/y") && FileExists(file) && !Confirm("File " + file + " already exists. Overwrite"))
        return Cancelled();
    ExportFile out(file);
    out.Write(RegTextHeader());
    ExportKey(path, out);
    out.Finish();
    std::cout << kSuccess << std::endl;
    return 0;
}

void ApplySections(const std::vector<Section>& sections)
{
    // One transaction for the whole file: a failure, or the end of the process, before its
    // commit leaves every hive as it was.
    Transaction transaction;
    for (const Section& section : sections) {
        if (section.remove) {
            HKEY root = nullptr;
            LSTATUS status = RegOpenKeyTransactedW(section.key.root, nullptr, 0, KEY_ALL_ACCESS, &root, transaction.get(),
                                                   nullptr);
            if (status == ERROR_SUCCESS) {
                status = RegDeleteTreeW(root, section.key.sub.c_str());
                RegCloseKey(root);
            }
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                FailStatus("Cannot delete the key " + Shortened(section.key.Full()), status, section.key.root);
            continue;
        }
        Key key;
        key.Create(section.key, transaction.get());
        for (const ValueOp& op : section.values) {
            const LSTATUS status =
                op.remove ? RegDeleteValueW(key.get(), op.name.c_str())
                          : RegSetValueExW(key.get(), op.name.c_str(), 0, op.type,
                                           op.data.empty() ? nullptr : op.data.data(), DWORD(op.data.size()));
            if (status != ERROR_SUCCESS && !(op.remove && status == ERROR_FILE_NOT_FOUND))
                FailStatus(op.remove ? "Cannot delete a value" : "Cannot write a value", status, section.key.root);
        }
    }
    transaction.Commit(sections.empty() ? HKEY_CURRENT_USER : sections[0].key.root);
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
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
        for (const Section& section : sections)
            if (section.key.root == root) {
                CheckHive(root);
                CheckWritable(root);
                break;
            }
    ApplySections(sections);
    std::cout << kSuccess << std::endl;
    return 0;
}

}  // namespace vnreg
