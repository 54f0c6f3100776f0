/*
 * Writes named parts into a ZIP archive held in memory and unpacks such an archive again under
 * limits on names, counts and sizes. The Build overloads end in the one with a sink, which lets
 * libzip write into a memory buffer, closes the archive and then reads the buffer back in pieces.
 * The short Parse turns its two numbers into Limits for the full one. That one makes two passes:
 * the first judges the directory alone and gives a verdict, and the second allocates and unpacks
 * only if it is Ok. Much of the order here follows from who owns a libzip source at each moment.
 */
#include "ZipParts.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <set>

namespace vndrawing {

namespace {

// The text belongs to the error object, so it is copied out before the caller calls
// zip_error_fini.
std::string ErrorText(zip_error_t* e)
{
    std::string s = zip_error_strerror(e);
    return s;
}

// Copied for the same reason: the message goes away with the archive, so callers take it before
// zip_discard.
std::string ArchiveError(zip_t* z)
{
    return zip_strerror(z);
}

// A declared size its data can reach: what is allocated for a part is never more than a real file
// of this compressed size could unpack to (stored: the same; deflate: at most 1032 to 1).
bool Plausible(const zip_stat_t& st)
{
    if (!(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_COMP_METHOD))
        return false;
    if (st.comp_method == ZIP_CM_STORE)
        return st.size == st.comp_size;
    // Dividing the size avoids the overflow that multiplying comp_size could cause. It rounds down
    // in the part's favour: with 10 compressed bytes, up to 11351 declared bytes pass (11351 /
    // 1032 = 10) and 11352 fail. Methods other than store and deflate are refused.
    return st.comp_method == ZIP_CM_DEFLATE && st.size / 1032 <= st.comp_size;
}

}  // namespace

bool ZipParts::Build(const Parts& parts, std::string& zip, std::string& why)
{
    std::vector<Entry> entries;
    entries.reserve(parts.size());
    // The entries only view the bytes in parts, which outlives the call.
    for (const auto& [name, bytes] : parts)
        entries.push_back({name, bytes, false});
    return Build(entries, zip, why);
}

bool ZipParts::Build(const std::vector<Entry>& entries, std::string& zip, std::string& why)
{
    zip.clear();
    return Build(entries, [&zip](const char* data, size_t size) {
        zip.append(data, size);
        return true;
    }, why);
}

bool ZipParts::Build(const std::vector<Entry>& entries, const Sink& sink, std::string& why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        why = ErrorText(&error);
        zip_error_fini(&error);
        return false;
    }
    // A successful open hands the source to the archive; after a failed one it is still ours to
    // free.
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!z) {
        why = ErrorText(&error);
        zip_error_fini(&error);
        zip_source_free(buffer);
        return false;
    }
    zip_error_fini(&error);
    // Takes a second reference, because closing or discarding the archive gives up its own. Each
    // path below therefore ends with one zip_source_free for this one.
    zip_source_keep(buffer);  // read back after the archive is closed
    for (const Entry& entry : entries) {
        // The source refers to the entry's bytes without copying them, and libzip reads them only
        // in zip_close, so they must stay valid until then.
        zip_source_t* s = zip_source_buffer(z, entry.bytes.data(), entry.bytes.size(), 0);
        zip_int64_t index = s ? zip_file_add(z, entry.name.c_str(), s, ZIP_FL_ENC_UTF_8) : -1;
        if (index >= 0 && entry.store && zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            index = -1, s = nullptr;  // the archive owns the source once it is added
        if (index < 0) {
            why = ArchiveError(z);
            if (s)
                zip_source_free(s);
            zip_discard(z);
            zip_source_free(buffer);
            return false;
        }
        // A constant time keeps the moment of building out of the archive.
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), 0, 0);
    }
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    if (zip_close(z) != 0) {
        why = ArchiveError(z);
        zip_discard(z);
        zip_source_free(buffer);
        return false;
    }
    // Handed on in pieces, so that the archive is not copied whole once more.
    bool ok = zip_source_open(buffer) == 0;
    bool sunk = true;
    if (ok) {
        std::vector<char> chunk(size_t(1) << 20);
        // Passes at most 1 MiB at a time; 0 marks the end and a negative value an error. sunk is
        // tested first, so nothing more is read once the sink has refused.
        for (zip_int64_t n; sunk && (n = zip_source_read(buffer, chunk.data(), chunk.size())) != 0;) {
            if (n < 0) {
                ok = false;
                break;
            }
            sunk = sink(chunk.data(), size_t(n));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (!ok)
        why = "cannot read the archive back";
    else if (!sunk)
        why = "cannot write the archive";
    return ok && sunk;
}

ZipParts::Status ZipParts::Parse(const std::string& bytes, std::map<std::string, std::string>& parts, std::string& why,
                                 size_t maxPartBytes, size_t maxParts)
{
    Limits limits;
    limits.maxParts = maxParts;
    limits.maxPartBytes = maxPartBytes;
    // With 10 MB a part and 4 parts the total is 40 MB, which parts within the other two limits
    // cannot exceed. The name list stays empty, so names are not restricted.
    limits.maxTotalBytes = maxPartBytes * maxParts;
    return Parse(bytes, parts, why, limits);
}

ZipParts::Status ZipParts::Parse(const std::string& bytes, std::map<std::string, std::string>& parts, std::string& why,
                                 const Limits& limits, std::vector<std::string>* names)
{
    parts.clear();
    if (names)
        names->clear();
    zip_error_t error;
    zip_error_init(&error);
    // The archive reads straight from bytes without a copy, so both must live until z is discarded
    // at the end of this call.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!z) {
        // The code is read before zip_error_fini resets it. Only ZIP_ER_NOZIP means the input is
        // no archive; other failures to open count as damage.
        int code = zip_error_code_zip(&error);
        why = ErrorText(&error);
        zip_error_fini(&error);
        if (src)
            zip_source_free(src);
        return code == ZIP_ER_NOZIP ? Status::NotZip : Status::Damaged;
    }
    zip_error_fini(&error);
    // Discards on every return below; nothing is to be written back.
    auto close = std::unique_ptr<zip_t, void (*)(zip_t*)>(z, [](zip_t* a) { zip_discard(a); });
    zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || static_cast<size_t>(count) > limits.maxParts) {
        why = "the archive holds " + std::to_string(count) + " entries";
        return Status::Damaged;
    }
    // The central directory first: names, duplicates and declared sizes, nothing unpacked yet.
    std::vector<std::pair<std::string, zip_uint64_t>> entries;
    std::set<std::string> seen;
    // The first problem found decides the verdict and its message. Later entries then add only
    // their names.
    Status verdict = Status::Ok;
    std::string implausible;
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE)) {
            why = ArchiveError(z);
            return Status::Damaged;
        }
        std::string name = st.name;
        if (names)
            names->push_back(name);
        if (verdict != Status::Ok)
            continue;  // the names are still listed for the caller
        if (!limits.names.empty() &&
            std::find(limits.names.begin(), limits.names.end(), name) == limits.names.end()) {
            why = "it holds an unknown part " + name;
            verdict = Status::UnknownName;
        } else if (!seen.insert(name).second) {
            why = "the archive holds " + name + " twice";
            // total never exceeds maxTotalBytes, because a size is added only after this test, so
            // the subtraction cannot wrap. With a limit of 100 and 70 used, 30 more fits and 31 is
            // TooLarge.
            verdict = Status::Damaged;
        } else if (st.size > limits.maxPartBytes || st.size > limits.maxTotalBytes - total) {
            why = "larger than " + std::to_string(limits.maxTotalBytes >> 20) + " MB unpacked";
            verdict = Status::TooLarge;
        } else {
            // Told after the sizes, which say more (a drawing over the maximum).
            if (implausible.empty() && !Plausible(st))
                implausible = name + " declares more than its data can unpack to";
            total += st.size;
            entries.emplace_back(std::move(name), st.size);
        }
    }
    if (verdict == Status::Ok && !implausible.empty()) {
        why = implausible;
        verdict = Status::Damaged;
    }
    if (verdict != Status::Ok)
        return verdict;
    // An Ok verdict means that each directory entry was appended in order, so i is also the
    // entry's index in the archive.
    for (zip_uint64_t i = 0; i < entries.size(); ++i) {
        auto& [name, size] = entries[i];
        zip_file_t* f = zip_fopen_index(z, i, 0);
        if (!f) {
            why = name + ": " + ArchiveError(z);
            return Status::Damaged;
        }
        // This allocation relies on the first pass, which has bounded the size by the limits and
        // by the compressed data.
        std::string data(static_cast<size_t>(size), '\0');
        zip_int64_t got = data.empty() ? 0 : zip_fread(f, data.data(), size);
        // One byte more than declared must not be there; reading to the end checks the CRC.
        char extra;
        // A short first read sets more to -1 without reading on. If 5 bytes are declared and the
        // data holds 6, got is 5 and more is 1, which is Damaged.
        zip_int64_t more = got == static_cast<zip_int64_t>(size) ? zip_fread(f, &extra, 1) : -1;
        // Taken before zip_fclose, which frees f and its message.
        std::string fileError = zip_file_strerror(f);
        int closed = zip_fclose(f);
        if (got != static_cast<zip_int64_t>(size) || more != 0 || closed != 0) {
            why = name + ": " + fileError;
            // Parts unpacked earlier are dropped, so the caller does not mistake them for a whole
            // drawing.
            parts.clear();
            return Status::Damaged;
        }
        // Names were checked for duplicates in the first pass, so emplace does not meet an
        // existing key.
        parts.emplace(std::move(name), std::move(data));
    }
    return Status::Ok;
}

}  // namespace vndrawing
