// Reading a large time-server list with TextLineReader, beside two baselines over the same bytes:
// iconv into UTF-16 split at LF, and the floor of any reader, read + memchr for the LF bytes.
// Counters: MB/s of each and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <TextLineReader.h>

namespace {

// Writes the same 600000 lines in four encodings and times three ways of going through each file.
// The encoding number picks the row of the table, the branch in Encode and the cached file, and it
// is the benchmark's argument. Each iteration runs the reader, iconv and memchr passes one after
// the other on the same file and stops with an error unless their line counts, and the character
// counts of the first two, agree. Only the reader's time goes to the runner; the others show up in
// the counters. The main function has to create the folder before a benchmark runs, as the lists
// are written there on first use.
struct EncodingSpec {
    const char* name;
    const char* iconvName;
    // Byte order mark, written at the head of the file and skipped by hand in the iconv pass;
    // empty for the 8-bit list.
    std::string mark;
};

// The order is fixed by the case numbers in Encode: 0 is CP1252, 1 UTF-8, 2 UTF-16LE, and the
// default branch UTF-16BE.
const EncodingSpec kEncodings[] = {
    {"ansi", "CP1252", ""},
    {"utf8", "UTF-8", "\xEF\xBB\xBF"},
    {"utf16le", "UTF-16LE", "\xFF\xFE"},
    {"utf16be", "UTF-16BE", "\xFE\xFF"},
};

// Indices up to 599999 fit the six digits of the format, so each line has 55 characters plus LF:
// 33.6 MB in CP1252, 67.2 MB in UTF-16 without the mark.
const int kLines = 600000;  // about 30 MB of 8-bit text
std::filesystem::path s_folder;

// One entry line; a non-ASCII letter in every line keeps the decoders honest.
std::u16string Line(int i) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Zeitstempeldienst Mxller %06d (ts%06d.example.test)", i, i);
    std::u16string line(buffer, buffer + std::char_traits<char>::length(buffer));
    // Index 19 is the x of "Mxller". The text is formatted in plain ASCII and widened byte by
    // byte, so the letter can only be put in afterwards.
    line[19] = u'\u00fc';
    return line;
}

std::string Encode(const std::u16string& text, int encoding) {
    std::string out;
    for (char16_t u : text) {
        switch (encoding) {
        case 0:
            out += static_cast<char>(u);  // below U+0100: CP1252 agrees with Latin-1 here
            break;
        case 1:
            if (u < 0x80) {
                out += static_cast<char>(u);
            } else {
                // Two bytes are enough below U+0800. U+00FC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C
                // = 0xBC.
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
            break;
        case 2:
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
            break;
        default:
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
            break;
        }
    }
    return out;
}

const std::filesystem::path& ListFile(int encoding) {
    static std::filesystem::path paths[4];
    // The runner may call the benchmark several times for one encoding; the list is written the
    // first time only. The stream closes at the end of this block, so the file is complete before
    // its path is returned.
    if (paths[encoding].empty()) {
        const std::filesystem::path path = s_folder / (std::string(kEncodings[encoding].name) + ".txt");
        std::ofstream out(path, std::ios::binary);
        out << kEncodings[encoding].mark;
        for (int i = 0; i < kLines; ++i) out << Encode(Line(i) + u"\n", encoding);
        paths[encoding] = path;
    }
    return paths[encoding];
}

// The lines and characters that the reader gives, as the time-server list reads them.
long ReadWithReader(const std::filesystem::path& path, long* characters) {
    const std::string narrow = path.string();
    // Widening byte by byte is right only for an ASCII path, which the folder and the table's
    // names give.
    const std::u16string wide(narrow.begin(), narrow.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    TextLineReader reader(file, TextEncoding::Ansi, true);
    // The mark has to be looked for before the first ReadLine, while the file is still at its
    // start.
    if (reader.DetectByteOrderMark()) reader.SetUnicodeEscapes(false);
    WCHAR line[TextLineReader::kLineBufferSize];
    long lines = 0;
    *characters = 0;
    // A result of zero or less ends the loop. If that happens early, the line count misses kLines
    // and the benchmark reports it.
    for (int n; (n = reader.ReadLine(line)) > 0;) {
        ++lines;
        *characters += n;
    }
    CloseHandle(file);
    return lines;
}

// Blocks of the file through iconv into UTF-16, then the LF positions of the result.
long ReadWithIconv(const std::filesystem::path& path, int encoding, long* characters) {
    // Naming the byte order keeps iconv from putting a mark of its own at the start of the output.
    iconv_t cd = iconv_open("UTF-16LE", kEncodings[encoding].iconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> in(64 * 1024 + 16);
    // In these encodings a byte yields at most one UTF-16 unit, and a block holds at most 65536
    // bytes with the carried ones, so the output cannot run out of room.
    std::vector<char16_t> out(64 * 1024 + 16);
    size_t carried = 0;
    bool first = true;
    long lines = 0;
    long units = 0;
    size_t lineStart = 0;
    std::vector<size_t> lineLengths;
    lineLengths.reserve(1024);
    for (;;) {
        ssize_t got = read(fd, in.data() + carried, in.size() - 16 - carried);
        if (got <= 0) break;
        char* src = in.data();
        size_t left = carried + static_cast<size_t>(got);
        if (first) {
            // Left in, the mark could be counted as a character of the first line, and the total
            // would no longer match the reader's.
            src += kEncodings[encoding].mark.size();
            left -= kEncodings[encoding].mark.size();
            first = false;
        }
        char* dst = reinterpret_cast<char*>(out.data());
        size_t room = out.size() * sizeof(char16_t);
        // The call moves src and dst and lowers left and room, so what it could not convert is
        // still described by src and left.
        iconv(cd, &src, &left, &dst, &room);
        const size_t produced = static_cast<size_t>(reinterpret_cast<char16_t*>(dst) - out.data());
        const char16_t* end = out.data() + produced;
        for (const char16_t* p = out.data(); p != end;) {
            const char16_t* lf = std::find(p, end, u'\n');
            if (lf == end) {
                // Holds the length so far of a line cut by the block's end, not a position. With
                // 20 units here and an LF after 35 more in the next block, the line counts as 55.
                lineStart += static_cast<size_t>(lf - p);
                break;
            }
            lineLengths.push_back(lineStart + static_cast<size_t>(lf - p));
            lineStart = 0;
            p = lf + 1;
        }
        for (size_t length : lineLengths) units += static_cast<long>(length);
        lines += static_cast<long>(lineLengths.size());
        lineLengths.clear();
        std::memmove(in.data(), src, left);  // an incomplete sequence waits for the next block
        carried = left;
    }
    close(fd);
    iconv_close(cd);
    *characters = units;
    return lines;
}

// The LF bytes of the file in 64 KiB reads: what reading and splitting alone cost.
long ReadWithMemchr(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    std::vector<char> block(64 * 1024);
    long lines = 0;
    for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) {
        const char* end = block.data() + got;
        // After an LF in the last byte, p equals end and memchr searches zero bytes, which gives
        // null and ends the loop. In the UTF-16 lists the byte 0x0A occurs only in the LF unit, so
        // counting bytes still counts lines.
        for (const char* p = block.data(); (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))));
             ++p)
            ++lines;
    }
    close(fd);
    return lines;
}

void BM_ReadServerList(benchmark::State& state) {
    const int encoding = static_cast<int>(state.range(0));
    const std::filesystem::path& path = ListFile(encoding);
    const double megabytes = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    double readerSeconds = 0;
    double iconvSeconds = 0;
    double memchrSeconds = 0;
    for (auto _ : state) {
        long readerChars = 0, iconvChars = 0;
        auto t0 = std::chrono::steady_clock::now();
        const long readerLines = ReadWithReader(path, &readerChars);
        auto t1 = std::chrono::steady_clock::now();
        const long iconvLines = ReadWithIconv(path, encoding, &iconvChars);
        auto t2 = std::chrono::steady_clock::now();
        const long memchrLines = ReadWithMemchr(path);
        auto t3 = std::chrono::steady_clock::now();
        // The comparison lies outside the timed spans. The -1 of a pass that could not open its
        // input fails here too.
        if (readerLines != kLines || iconvLines != kLines || memchrLines != kLines || readerChars != iconvChars) {
            state.SkipWithError("the reader and the baseline disagree");
            return;
        }
        const double r = std::chrono::duration<double>(t1 - t0).count();
        readerSeconds += r;
        iconvSeconds += std::chrono::duration<double>(t2 - t1).count();
        memchrSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(r);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["reader_MBps"] = megabytes * n / readerSeconds;
    state.counters["iconv_MBps"] = megabytes * n / iconvSeconds;
    state.counters["memchr_MBps"] = megabytes * n / memchrSeconds;
    // The two ratios run opposite ways: with 0.1 s for the reader, 0.3 s for iconv and 0.02 s for
    // memchr they are 3 and 5.
    state.counters["reader_vs_iconv"] = iconvSeconds / readerSeconds;  // above 1: the reader is faster
    state.counters["reader_vs_memchr"] = readerSeconds / memchrSeconds;  // how far above the floor
    state.SetLabel(kEncodings[encoding].name);
    state.SetBytesProcessed(static_cast<int64_t>(megabytes * 1e6) * state.iterations());
}
BENCHMARK(BM_ReadServerList)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // An array and not a pointer to a literal, because mkdtemp writes the real name over the X's.
    char folder[] = "/tmp/vn-bench-reader-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    s_folder = folder;
    // A registry of its own: the system code page is the default, 1252.
    setenv("VN_REGISTRY_DIR", (s_folder / "registry").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the exit code at 0.
    std::filesystem::remove_all(s_folder, ignored);
    return 0;
}
