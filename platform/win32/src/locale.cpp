// Short dates and collation through QtCore (locale data, ICU collation).
#include <QCollator>
#include <QDate>
#include <QLocale>
#include <QString>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vnwin32/winbase.h>
#include <vnwin32/winreg.h>

#include "internal.h"

namespace {

// Only the invariant locale is told apart. Any other LCID, whatever language it names, gets the
// system locale.
QLocale localeFor(LCID lcid)
{
    return lcid == LOCALE_INVARIANT ? QLocale::c() : QLocale::system();
}

// Qt's date format letters and the platform's picture share d/M/y and quoting; other Qt letters
// that a date picture does not know are dropped.
std::u16string pictureFromQtFormat(const QString& qt)
{
    std::u16string out;
    bool quoted = false;
    for (QChar qc : qt) {
        const char16_t c = qc.unicode();
        // The quotes are kept because formatDate interprets them later. A doubled quote flips the
        // state twice and so leaves it unchanged.
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
        } else if (quoted || c == u'd' || c == u'M' || c == u'y' || !qc.isLetter()) {
            // Outside quotes a letter other than d, M or y is skipped, while separators, spaces
            // and digits pass through. "dddd, d MMMM yyyy" therefore comes out unchanged.
            out += c;
        }
    }
    return out;
}

// The user's picture (sShortDate or sLongDate), read again only when the user's hive may have
// changed, in this process or another. Kept per thread, so that the caller may use it in place
// until its next call.
const std::optional<std::u16string>& userPicture(bool longDate)
{
    struct Cached {
        bool valid = false;
        uint64_t stamp = 0;
        std::optional<std::u16string> picture;
    };
    thread_local Cached cache[2];
    const uint64_t stamp = vnwin32::registryChangeStamp(HKEY_CURRENT_USER);
    Cached& c = cache[longDate ? 1 : 0];
    if (!c.valid || c.stamp != stamp) {
        c.picture = vnwin32::registryReadText(HKEY_CURRENT_USER, u"Control Panel\\International",
                                              longDate ? u"sLongDate" : u"sShortDate");
        c.stamp = stamp;
        c.valid = true;
    }
    return c.picture;
}

// The locale's own picture, converted once: the system locale does not change under a process.
const std::u16string& qtPicture(LCID lcid, bool longDate)
{
    static std::once_flag once;
    static std::u16string pictures[2][2];  // [invariant][long]
    // Fills all four pictures at once. They are not modified afterwards, which is why callers may
    // hold the returned reference without a lock.
    std::call_once(once, [] {
        for (int invariant = 0; invariant < 2; ++invariant)
            for (int isLong = 0; isLong < 2; ++isLong)
                pictures[invariant][isLong] =
                    pictureFromQtFormat(localeFor(invariant ? LOCALE_INVARIANT : LOCALE_USER_DEFAULT)
                                            .dateFormat(isLong ? QLocale::LongFormat : QLocale::ShortFormat));
    });
    return pictures[lcid == LOCALE_INVARIANT ? 1 : 0][longDate ? 1 : 0];
}

// Valid until the thread's next call.
std::u16string_view datePicture(LCID lcid, bool longDate)
{
    if (lcid != LOCALE_INVARIANT) {
        if (const auto& user = userPicture(longDate); user && !user->empty())
            return *user;
    }
    return qtPicture(lcid, longDate);
}

std::u16string fromQString(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Pads with zeros up to width digits, the sign not counted: 5 with width 2 gives "05", and 2024
// with width 1 is written in full.
void appendNumber(std::u16string& out, int v, int width)
{
    char16_t digits[16];
    int n = 0;
    // Negating in unsigned arithmetic also works for the smallest int, whose positive value does
    // not fit in an int.
    unsigned u = v < 0 ? 0u - unsigned(v) : unsigned(v);
    // Digits come out lowest first and are appended in reverse below. The body runs at least once,
    // so zero prints as "0".
    do {
        digits[n++] = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        out += u'-';
    for (int pad = n; pad < width; ++pad)
        out += u'0';
    while (n)
        out += digits[--n];
}

// The locale's day and month names, made once: the system locale does not change under a process,
// and asking QLocale per call costs more than the whole rest of a date.
struct Names {
    std::u16string days[2][7];     // [long][Monday first]
    std::u16string months[2][12];  // [long][January first]
};

const Names& namesFor(LCID lcid)
{
    static std::once_flag once;
    static Names names[2];  // [invariant]
    // Built on first use for both locales. The tables stay fixed from then on, so threads can
    // share the reference.
    std::call_once(once, [] {
        for (int invariant = 0; invariant < 2; ++invariant) {
            const QLocale locale = localeFor(invariant ? LOCALE_INVARIANT : LOCALE_USER_DEFAULT);
            for (int isLong = 0; isLong < 2; ++isLong) {
                const QLocale::FormatType type = isLong ? QLocale::LongFormat : QLocale::ShortFormat;
                // Qt numbers days and months from 1, with Monday as day 1, while the arrays start
                // at 0.
                for (int d = 0; d < 7; ++d)
                    names[invariant].days[isLong][d] = fromQString(locale.dayName(d + 1, type));
                for (int m = 0; m < 12; ++m)
                    names[invariant].months[isLong][m] = fromQString(locale.monthName(m + 1, type));
            }
        }
    });
    return names[lcid == LOCALE_INVARIANT ? 1 : 0];
}

// A valid calendar date as its parts; the day of the week only when a picture asks for it.
struct DateParts {
    int year;
    int month;
    int day;
    int dayOfWeek() const { return QDate(year, month, day).dayOfWeek(); }
};

void formatDate(std::u16string& out, const DateParts& date, std::u16string_view picture, LCID lcid)
{
    out.clear();
    size_t i = 0;
    while (i < picture.size()) {
        const char16_t c = picture[i];
        if (c == u'\'' && i + 1 < picture.size() && picture[i + 1] == u'\'') {
            out += u'\'';  // two quotes stand for one
            i += 2;
            continue;
        }
        if (c == u'\'') {
            // Quoted literal text; two quotes inside stand for one too.
            ++i;
            while (i < picture.size()) {
                if (picture[i] == u'\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
                        out += u'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        switch (c) {
        case u'd':
            if (run == 1)
                appendNumber(out, date.day, 1);
            else if (run == 2)
                appendNumber(out, date.day, 2);
            else
                out += namesFor(lcid).days[run == 3 ? 0 : 1][date.dayOfWeek() - 1];
            break;
        case u'M':
            if (run == 1)
                appendNumber(out, date.month, 1);
            else if (run == 2)
                appendNumber(out, date.month, 2);
            else
                out += namesFor(lcid).months[run == 3 ? 0 : 1][date.month - 1];
            break;
        case u'y':
            if (run == 1)
                appendNumber(out, date.year % 100, 1);
            else if (run == 2)
                appendNumber(out, date.year % 100, 2);
            else
                appendNumber(out, date.year, 1);
            break;
        case u'g':
            out += u"A.D.";
            break;
        default:
            out.append(run, c);
            break;
        }
        i += run;
    }
}

// One collator per flag set and thread, made once and reused for every comparison.
QCollator& collatorFor(DWORD flags)
{
    // Each thread owns its collators, so no lock is needed around a comparison, and a returned
    // reference stays good because entries are never removed.
    thread_local std::map<DWORD, std::unique_ptr<QCollator>> collators;
    // The lookup inserts an empty pointer for a new flag set, which the test below then fills.
    auto& slot = collators[flags];
    if (!slot) {
        slot = std::make_unique<QCollator>(QLocale::system());
        slot->setCaseSensitivity((flags & NORM_IGNORECASE) ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    return *slot;
}

}  // namespace

extern "C" {

int WINAPI GetDateFormatW(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCWSTR lpFormat, LPWSTR lpDateStr,
                          int cchDate)
{
    if (cchDate < 0 || (cchDate > 0 && !lpDateStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpFormat && (dwFlags & (DATE_SHORTDATE | DATE_LONGDATE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Today only when no date is given: asking the clock reads the time zone each time.
    DateParts date{};
    if (lpDate) {
        if (!QDate::isValid(lpDate->wYear, lpDate->wMonth, lpDate->wDay) || lpDate->wYear < 1601) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        date = {lpDate->wYear, lpDate->wMonth, lpDate->wDay};
    } else {
        const QDate today = QDate::currentDate();
        date = {today.year(), today.month(), today.day()};
    }
    // Formatted into one buffer per thread: a list of many dates allocates nothing per date.
    thread_local std::u16string text;
    const std::u16string_view picture =
        lpFormat ? vnwin32::wideView(lpFormat) : datePicture(Locale, dwFlags & DATE_LONGDATE);
    formatDate(text, date, picture, Locale);
    const int needed = int(text.size() + 1);
    if (cchDate == 0)
        return needed;
    if (cchDate < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpDateStr, text.data(), text.size() * sizeof(WCHAR));
    lpDateStr[text.size()] = 0;
    return needed;
}

int WINAPI CompareStringW(LCID, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2)
{
    if (!lpString1 || !lpString2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any negative count means a terminated string.
    const qsizetype n1 = cchCount1 < 0 ? qsizetype(vnwin32::wideLength(lpString1)) : cchCount1;
    const qsizetype n2 = cchCount2 < 0 ? qsizetype(vnwin32::wideLength(lpString2)) : cchCount2;
    // Other comparison flags are masked off and have no effect, which also limits each thread to
    // two collators.
    const int r =
        collatorFor(dwCmpFlags & NORM_IGNORECASE).compare(QStringView(lpString1, n1), QStringView(lpString2, n2));
    // The three results are 1, 2 and 3, leaving 0 free to mean failure.
    return r < 0 ? CSTR_LESS_THAN : r > 0 ? CSTR_GREATER_THAN : CSTR_EQUAL;
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2)
{
    // Null is settled here because CompareStringW would reject it. Null sorts before any string,
    // and two nulls are equal.
    if (!lpString1 || !lpString2)
        return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    // Subtracting CSTR_EQUAL, which is 2, turns 1, 2 and 3 into the usual -1, 0 and 1.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, lpString1, -1, lpString2, -1) - CSTR_EQUAL;
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2)
{
    if (!lpString1 || !lpString2)
        return (lpString1 ? 1 : 0) - (lpString2 ? 1 : 0);
    // Differs from lstrcmpiW only in the flags: 0 selects the case-sensitive collator. The order
    // is still the locale's, not that of the code units.
    return CompareStringW(LOCALE_USER_DEFAULT, 0, lpString1, -1, lpString2, -1) - CSTR_EQUAL;
}

int WINAPI lstrlenW(LPCWSTR lpString)
{
    return int(vnwin32::wideLength(lpString));
}

}  // extern "C"
