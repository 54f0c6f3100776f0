/*
 * Turns the words after print and expect into results, and finds dialog controls by name for the
 * rest of the host. Both instructions take the target's name, then pass the remaining arguments to
 * Evaluate, which returns a Target holding the printable text beside the value, number and marks
 * that a comparison needs. The order matters: a target's reader takes its own words first, and
 * expect treats what is left as the expected value. Problems of every kind checked here, a failed
 * expectation included, leave as ScriptError. The counter check bypasses Evaluate and compares
 * with the marks kept in the session.
 */
#include "Inspect.h"

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "InspectTargets.h"
#include "RecordFields.h"

namespace vnapp {

// Quoting touches only the printed form; value keeps the bare text, so comparisons never see the
// quotes.
Target TextTarget(const std::u16string& text, bool quoted)
{
    Target t;
    t.value = text;
    t.printed = quoted ? Quote(text) : U8(text);
    return t;
}

// A null pointer leaves value empty but sets isNull, which keeps null and "" apart both in print
// and in expect.
Target NullableTarget(const WCHAR* text)
{
    Target t;
    t.nullable = true;
    t.isNull = text == nullptr;
    t.value = text ? std::u16string(text) : std::u16string();
    t.printed = text ? Quote(t.value) : "null";
    return t;
}

// The decimal text is stored as value too, because "contains" searches text: 120 contains 20,
// while a plain expect compares the number.
Target NumberTarget(long long n)
{
    Target t;
    t.number = n;
    t.printed = std::to_string(n);
    t.value = U16(t.printed);
    return t;
}

Target BoolTarget(bool b)
{
    return TextTarget(b ? u"true" : u"false");
}

// The raw mark makes expect take the rest of the line literally, so JSON or several words need no
// quoting.
Target RawTarget(const std::string& text)
{
    Target t = TextTarget(U16(text));
    t.raw = true;
    return t;
}

HWND InnermostDialog()
{
    return vnui::ActiveModalDialog();
}

// A bare id searches the whole dialog, while "130/1001" searches only the page made from template
// 130 for control 1001. Does not return null: every failure throws.
HWND ResolveControl(Session& session, const std::string& name)
{
    HWND dialog = InnermostDialog();
    if (!dialog)
        throw ScriptError("no dialog is open");
    std::string idText = name;
    HWND scope = dialog;
    if (auto slash = name.find('/'); slash != std::string::npos) {
        auto page = ParseInteger(name.substr(0, slash));
        if (!page)
            throw ScriptError("bad control \"" + name + "\" (write <id> or <page template>/<id>)");
        scope = session.PageByTemplate(static_cast<UINT>(*page));
        if (!scope)
            throw ScriptError("page " + std::to_string(*page) + " has not been shown");
        idText = name.substr(slash + 1);
    }
    auto id = ParseInteger(idText);
    if (!id)
        throw ScriptError("bad control \"" + name + "\" (write <id> or <page template>/<id>)");
    HWND h = vnui::FindControl(scope, static_cast<int>(*id));
    // Only a bare id gets this second search; a page named in the script is searched alone.
    if (!h && scope == dialog) {
        // Pages of this dialog that the search did not reach, the one on show first.
        std::vector<HWND> pages;
        for (HWND page : session.LivePages()) {
            CWnd* w = CWnd::FromHandle(page);
            // Climbing the parents keeps only pages that sit inside this dialog, so a page of
            // another open dialog cannot answer for it.
            for (CWnd* p = w ? w->GetParent() : nullptr; p; p = p->GetParent())
                if (p->GetSafeHwnd() == dialog) {
                    // Pages may share control ids, so a visible page goes to the front and its
                    // control wins over one on a hidden page.
                    pages.insert(vnui::GetControlState(page).visible ? pages.begin() : pages.end(), page);
                    break;
                }
        }
        for (HWND page : pages)
            if ((h = vnui::FindControl(page, static_cast<int>(*id))) != nullptr)
                break;
    }
    if (!h)
        throw ScriptError("dialog " + std::to_string(vnui::DialogTemplateId(scope)) + " has no control " +
                          std::to_string(*id));
    return h;
}

std::string CountsText()
{
    std::string out;
    // VN_COUNT_HOSTSTRING is itself a counter, hence the inclusive bound.
    for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i) {
        const char* n = VnAccountingName(i);
        out += (i ? ", " : "") + std::string(n ? n : "?") + " " + std::to_string(VnAccountingGet(i));
    }
    return out;
}

std::string RecordJson(const SecurityParams* r)
{
    if (!r)
        return "null";
    // A null string becomes a bare JSON null, distinct from the quoted empty string.
    auto str = [](const WCHAR* s) { return s ? JsonString(s) : std::string("null"); };
    std::string j = "{\"size\": " + std::to_string(r->size) + ", \"flags\": " + std::to_string(r->flags);
    j += ", \"password\": {\"set\": " + std::string(r->password ? "true" : "false") +
         ", \"length\": " + std::to_string(r->password ? std::char_traits<char16_t>::length(r->password) : 0) + "}";
    j += ", \"providerType\": " + std::to_string(r->providerType) + ", \"providerName\": " + str(r->providerName);
    j += ", \"algorithmId\": " + std::to_string(r->algorithmId) + ", \"keyLength\": " + std::to_string(r->keyLength);
    j += ", \"certSubject\": " + str(r->certSubject) + ", \"certIssuer\": " + str(r->certIssuer);
    j += ", \"certSerialNumber\": " + str(r->certSerialNumber) + ", \"comment\": " + str(r->comment);
    j += ", \"timeServer\": " + str(r->timeServer) + "}";
    return j;
}

void PrintInstruction(Session& session, Args& args)
{
    std::string what = args.Word("what to print");
    Target t = Evaluate(session, args, what);
    args.End();
    // The check comes before any output, so a secret target reaches neither the session's output
    // nor the error text.
    if (t.secret)
        throw ScriptError("a password is never printed; use expect password <text>");
    session.Out(t.printed);
}

void ExpectInstruction(Session& session, Args& args)
{
    std::string what = args.Word("what to check");
    // Both words must match; "counts" followed by anything else goes on to Evaluate as an ordinary
    // target.
    if (EqualsNoCase(what, "counts") && EqualsNoCase(args.PeekWord(), "unchanged")) {
        args.Word("unchanged");
        args.End();
        if (session.countMark.empty())
            throw ScriptError("\"expect counts unchanged\" needs an earlier \"counts mark\"");
        std::string diff;
        for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i) {
            long now = VnAccountingGet(i);
            // countMark is indexed by counter number and so needs an entry for each one up to
            // VN_COUNT_HOSTSTRING. A counter that went from 3 to 5 adds "<name> 3 -> 5".
            if (now != session.countMark[static_cast<size_t>(i)])
                diff += (diff.empty() ? "" : ", ") + std::string(VnAccountingName(i)) + " " +
                        std::to_string(session.countMark[static_cast<size_t>(i)]) + " -> " + std::to_string(now);
        }
        if (!diff.empty())
            throw ScriptError("expected the counts unchanged, but " + diff);
        return;
    }
    size_t from = args.Pos();
    Target t = Evaluate(session, args, what);
    // Adds the words the reader consumed, so a failure names the full target, such as "control
    // 1001 text".
    what += " " + args.Slice(from, args.Pos());
    what = Trim(what);
    bool contains = false;
    if (EqualsNoCase(args.PeekWord(), "contains")) {
        args.Word("contains");
        contains = true;
    }
    // A password compares only whole: a search would give it away piece by piece.
    if (contains && t.secret)
        throw ScriptError("a password is never searched, only compared whole (expect password <text>)");
    std::string rawExpected = args.Raw();
    Args rest(rawExpected);
    // An empty optional stands for an expected null. Raw targets always have a value here, so the
    // word null is plain text for them.
    std::optional<std::u16string> expected =
        t.raw ? std::optional<std::u16string>(U16(rawExpected)) : rest.TextOrNull("expected value");
    bool ok;
    if (!expected) {
        // A target that cannot be null still matches an expected null if its text is the word
        // "null".
        ok = t.nullable ? t.isNull : t.value == u"null";
    } else if (t.nullable && t.isNull) {
        // Null matches no text, not even an empty one, and contains nothing.
        ok = false;
    } else if (t.number && !contains) {
        // Numbers are compared by value and not by spelling; a target marked flags has its
        // expected text read by ParseFlags instead.
        auto n = t.flags ? ParseFlags(U8(*expected)) : ParseInteger(U8(*expected));
        if (!n)
            throw ScriptError("expected a number, not \"" + U8(*expected) + "\"");
        ok = *n == *t.number;
    } else if (contains) {
        ok = t.value.find(*expected) != std::u16string::npos;
    } else {
        ok = t.value == *expected;
    }
    if (ok)
        return;
    std::string shown = expected ? (t.raw ? U8(*expected) : Quote(*expected)) : "null";
    std::string got;
    // For a secret the message tells only that it is null, or how many characters it has.
    if (t.secret)
        got = t.isNull ? "it is null" : "it differs (" + std::to_string(t.value.size()) + " characters)";
    else
        got = "got " + (t.printed.find('\n') != std::string::npos ? "\n" + t.printed : t.printed);
    throw ScriptError("expected " + what + (contains ? " to contain " : " ") + shown + ", " + got);
}

}  // namespace vnapp
