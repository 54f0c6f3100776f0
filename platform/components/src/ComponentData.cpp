#include "ComponentData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include "ComServer.h"
#include "KeptAtExit.h"

namespace vncomp {
namespace {

const OLECHAR kDataKey[] = u"Software\\VnHost\\Components";

void Report(const char* component, const QString& text)
{
    OutputDebugStringA((std::string(component) + ": " + text.toStdString() + "\n").c_str());
}

// The DataFile value of one hive; nothing when absent or not text.
std::optional<QString> DataFileValue(HKEY root)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kDataKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<QString> result;
    DWORD type = REG_NONE;
    // One query in the usual case; a longer value is asked for again with the size it gave.
    std::u16string text(MAX_PATH, u'\0');
    DWORD read = DWORD(text.size() * sizeof(OLECHAR));
    LSTATUS status = RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read);
    for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
        text.assign(read / sizeof(OLECHAR) + 1, u'\0');
        read = DWORD(text.size() * sizeof(OLECHAR));
        status = RegQueryValueExW(key, u"DataFile", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &read);
    }
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        text.resize(read / sizeof(OLECHAR));
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        if (type == REG_EXPAND_SZ) {
            OLECHAR expanded[4096] = {};
            const DWORD n = ExpandEnvironmentStringsW(text.c_str(), expanded, 4096);
            if (n > 0 && n <= 4096)
                text = expanded;
        }
        result = QString::fromUtf16(text.data(), qsizetype(text.size()));
    }
    RegCloseKey(key);
    return result;
}

// Without a DataFile value the demo data shipped beside the library is used, so that a person who
// starts the host without any set-up sees a few IDs and providers.
QString DefaultDataFile()
{
    OLECHAR path[MAX_PATH * 4] = {};
    const DWORD n = GetModuleFileNameW(LibraryInstance(), path, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4)
        return QString();
    // The platform gives the path with backslashes.
    const QFileInfo library(QString::fromUtf16(path, n).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return QDir(library.absolutePath()).filePath(QStringLiteral("VnSecurityDemo.json"));
}

// A file version as the file system tells it apart: the same path may name another file (a
// replacement), and a rewrite changes the size or the times.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

qint64 Nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// Only regular files are kept: anything else takes the uncached way with its own messages.
std::optional<FileStamp> Stamp(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// A rewrite within the file system's time granularity (2 s on some) can keep every field of the
// stamp, so a file modified this shortly before it was last read is compared byte by byte.
constexpr qint64 kRacyNs = 3'000'000'000;

using Parsed = ComponentData::Version;

// The largest data file read: far above any real list (100,000 IDs take about 13 MB), low enough
// that a stray huge file cannot exhaust the host.
constexpr qint64 kMaxDataFileBytes = qint64(256) * 1024 * 1024;

// The bytes of the file, or the message for a file that cannot be read. Only a regular file is
// read: a FIFO would block the host in open, a device might never end.
QString ReadBytes(const QString& path, QByteArray& bytes)
{
    const auto cannot = [&](const QString& why) {
        return QStringLiteral("cannot read data file %1: %2").arg(path, why);
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return cannot(errno == ENOENT ? QStringLiteral("no such file") : QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return cannot(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return cannot(QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than %1 bytes").arg(kMaxDataFileBytes);
    if (st.st_size > kMaxDataFileBytes)
        return cannot(tooLarge);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The file may grow while it is read: the bound holds for what is read, not for what stat said.
    bytes.resize(qsizetype(st.st_size));
    qint64 done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > kMaxDataFileBytes)
                return cannot(tooLarge);
            bytes.resize(qsizetype(std::min(kMaxDataFileBytes + 1, done + 65536)));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannot(QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        done += n;
    }
    if (done > kMaxDataFileBytes)
        return cannot(tooLarge);
    bytes.resize(qsizetype(done));
    return QString();
}

Parsed ParseBytes(const char* component, const QString& path, const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {nullptr, QStringLiteral("malformed data file %1: %2 at offset %3")
                             .arg(path, error.errorString())
                             .arg(QString::number(error.offset))};
    if (!document.isObject())
        return {nullptr, QStringLiteral("malformed data file %1: the top level is not an object").arg(path)};
    QJsonObject root = document.object();
    const QJsonValue list = root.value(QStringLiteral("fail"));
    if (!list.isUndefined() && !list.isArray())
        return {nullptr, QStringLiteral("malformed data file %1: fail is not an array of method names").arg(path)};
    std::vector<QString> failNames;
    for (const QJsonValue& name : list.toArray())
        if (name.isString())
            failNames.push_back(name.toString());
    return {std::make_shared<const ComponentData>(component, path, std::move(root), std::move(failNames)), QString()};
}

struct Cached {
    const char* component = nullptr;
    QString path;
    FileStamp stamp;
    QByteArray bytes;
    Parsed parsed;
    qint64 readNs = 0;  // when the bytes were last known to be the file's
};

std::mutex s_mutex;
vncomp::KeptAtExit<std::optional<Cached>> s_cached;

// The path that DataFile names (or the demo data); empty when none can be made out.
QString DataFilePath()
{
    std::optional<QString> path = DataFileValue(HKEY_CURRENT_USER);
    if (!path)
        path = DataFileValue(HKEY_LOCAL_MACHINE);
    if (path)
        path->replace(QLatin1Char('\\'), QLatin1Char('/'));  // platform paths may use backslashes
    if (!path)
        path = DefaultDataFile();
    return *path;
}

}  // namespace

ComponentData::Version ComponentData::Current(const char* component)
{
    const QString path = DataFilePath();
    if (path.isEmpty())
        return {nullptr,
                QStringLiteral("no data file is set (DataFile of HKCU or HKLM\\Software\\VnHost\\Components)")};

    const qint64 now = NowNs();  // before the stamp, so that a later rewrite counts as recent
    const std::optional<FileStamp> stamp = Stamp(path);
    std::lock_guard lock(s_mutex);
    std::optional<Cached>& cached = *s_cached;
    const bool same =
        stamp && cached && cached->component == component && cached->path == path && cached->stamp == *stamp;
    if (same && cached->readNs - stamp->modifiedNs >= kRacyNs)
        return cached->parsed;

    QByteArray bytes;
    const QString unreadable = ReadBytes(path, bytes);
    if (!unreadable.isNull()) {
        cached.reset();
        return {nullptr, unreadable};
    }
    // The bytes are kept only while a rewrite could hide behind an unchanged stamp: a large list
    // would otherwise be held twice for the process's life.
    const auto racy = [&] { return now - stamp->modifiedNs < kRacyNs; };
    if (same && bytes == cached->bytes) {
        cached->readNs = now;
        if (!racy())
            cached->bytes = QByteArray();
        return cached->parsed;
    }
    Parsed parsed = ParseBytes(component, path, bytes);
    if (stamp)
        cached = Cached{component, path, *stamp, racy() ? std::move(bytes) : QByteArray(), parsed, now};
    else
        cached.reset();
    return parsed;
}

void ComponentData::Report(const QString& text) const
{
    vncomp::Report(m_component, text);
}

bool ComponentData::Fails(const char* method) const
{
    for (const QString& name : m_failNames) {
        if (name == QLatin1String(method)) {
            Report(QStringLiteral("%1 fails as the data file %2 asks").arg(QLatin1String(method), m_path));
            return true;
        }
    }
    return false;
}

QString ComponentData::Malformed(const QString& where, const char* expected) const
{
    return QStringLiteral("malformed data file %1: %2 is not %3").arg(m_path, where, QLatin1String(expected));
}

bool ComponentData::String(const QJsonObject& entry, const QString& where, const char* key, QString& out,
                           QString& problem) const
{
    // Through the entry's own slot: a QJsonValue copy per field is measurable on a long list.
    const auto found = entry.constFind(QLatin1String(key));
    if (found == entry.constEnd())
        return true;
    const QJsonValueConstRef value = *found;
    if (!value.isString()) {
        problem = Malformed(where + QLatin1Char('.') + QLatin1String(key), "a string");
        return false;
    }
    out = value.toString();
    if (out.size() > kMaxFieldChars) {
        // Never between the two halves of a surrogate pair.
        out.truncate(out[kMaxFieldChars - 1].isHighSurrogate() ? kMaxFieldChars - 1 : kMaxFieldChars);
        if (!m_cutReported.exchange(true))
            Report(QStringLiteral("data file %1: %2 is longer than %3 characters; cut there (and any other such text)")
                       .arg(m_path, where.isEmpty() ? QLatin1String(key) : where + QLatin1Char('.') + QLatin1String(key))
                       .arg(kMaxFieldChars));
    }
    return true;
}

bool ComponentData::Bool(const QJsonObject& entry, const QString& where, const char* key, bool& out,
                         QString& problem) const
{
    // Through the entry's own slot: a QJsonValue copy per field is measurable on a long list.
    const auto found = entry.constFind(QLatin1String(key));
    if (found == entry.constEnd())
        return true;
    const QJsonValueConstRef value = *found;
    if (!value.isBool()) {
        problem = Malformed(where + QLatin1Char('.') + QLatin1String(key), "true or false");
        return false;
    }
    out = value.toBool();
    return true;
}

bool ComponentData::Int(const QJsonObject& entry, const QString& where, const char* key, qint64& out,
                        QString& problem) const
{
    const QJsonValue value = entry.value(QLatin1String(key));
    if (value.isUndefined())
        return true;
    // Only a whole number that a qint64 holds: converting any other double is undefined.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double number = value.toDouble();
    if (!value.isDouble() || !(number >= -kTwoTo63 && number < kTwoTo63) || std::trunc(number) != number) {
        problem = Malformed(where + QLatin1Char('.') + QLatin1String(key), "a whole number");
        return false;
    }
    out = value.toInteger();  // exact also for integers beyond a double's precision
    return true;
}

std::shared_ptr<const void> ComponentData::Derived(const std::function<std::shared_ptr<const void>()>& build) const
{
    std::lock_guard lock(m_derivedMutex);
    if (!m_derived)
        m_derived = build();
    return m_derived;
}

bool ComponentData::Objects(const char* key, QJsonArray& out, QString& problem) const
{
    const QJsonValue value = m_root.value(QLatin1String(key));
    if (value.isUndefined()) {
        out = QJsonArray();
        return true;
    }
    if (!value.isArray()) {
        problem = Malformed(QLatin1String(key), "an array");
        return false;
    }
    out = value.toArray();
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!out.at(i).isObject()) {
            problem = Malformed(QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i), "an object");
            return false;
        }
    }
    return true;
}

BSTR AllocString(const QString& s)
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
}

QString FromString(BSTR s)
{
    if (!s)
        return QString();
    return QString::fromUtf16(s, SysStringLen(s));
}

bool SameString(BSTR a, BSTR b)
{
    const UINT length = SysStringLen(a);
    return length == SysStringLen(b) && (length == 0 || std::memcmp(a, b, length * sizeof(OLECHAR)) == 0);
}

}  // namespace vncomp
