// The print targets: what each shows and how expect compares it.
#include "InspectTargets.h"

#include <QFile>

#include <map>

#include <cstdio>
#include <sys/prctl.h>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "RecordFields.h"
#include "Registry.h"

namespace vnapp {

namespace {

// The kernel's dumpable setting of this process (0: no core file, no ptrace by the same user).
// /proc/self/status does not show it; the kernel tells it only through prctl.
long long ProcessDumpable()
{
    // The setting is the call's return value, not something written through a pointer, so the
    // remaining arguments are unused and passed as 0.
    return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
}

// The separator goes before each item but the first, so an empty list gives "[]" and no comma is
// left at the end. Each text goes through JsonString, as it may hold quotes or line breaks.
std::string JsonArray(const std::vector<std::u16string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

// Same layout for plain numbers, which need no quoting: 3 and 7 give "[3, 7]".
std::string JsonArray(const std::vector<int>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + std::to_string(items[i]);
    return out + "]";
}

// A COLORREF keeps red in its lowest byte, so the bytes are taken out one by one instead of
// printing the number: 0x000080FF is red 255, green 128, blue 0 and prints as "#FF8000". That is
// seven characters and the terminator, well within the buffer.
std::string ColorText(COLORREF c)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// Any state other than the two named ones, so also 0, reads as "unchecked".
const char* CheckText(int checked)
{
    return checked == BST_CHECKED ? "checked" : checked == BST_INDETERMINATE ? "indeterminate" : "unchecked";
}

// The comparison is exact, upper and lower case included, so these spellings must be the ones that
// ControlState::windowClass carries. A class left out here loses "items" and "selection" in
// ControlJson.
bool IsListClass(const std::u16string& c)
{
    return c == u"COMBOBOX" || c == u"LISTBOX" || c == u"SysListView32" || c == u"SysTabControl32";
}

// Builds the object by hand in a fixed order: fields common to all controls first, then those of
// the window class, and the colour last because it also closes the brace. Each added field must
// therefore start with ", " and stand before the colour.
std::string ControlJson(int id, const vnui::ControlState& s)
{
    std::string j = "{\"id\": " + std::to_string(id) + ", \"class\": " + JsonString(s.windowClass);
    // A password control shows only how long its text is, under another key, so that the text
    // itself does not get into the printed line or a log.
    if (s.password)
        j += ", \"textLength\": " + std::to_string(s.text.size());
    else
        j += ", \"text\": " + JsonString(s.text);
    j += std::string(", \"enabled\": ") + (s.enabled ? "true" : "false");
    j += std::string(", \"visible\": ") + (s.visible ? "true" : "false");
    j += std::string(", \"focused\": ") + (s.focused ? "true" : "false");
    if (s.windowClass == u"BUTTON")
        j += std::string(", \"checked\": \"") + CheckText(s.checked) + "\"";
    if (s.windowClass == u"EDIT") {
        j += ", \"limit\": " + std::to_string(s.limit);
        j += std::string(", \"password\": ") + (s.password ? "true" : "false");
    }
    if (IsListClass(s.windowClass)) {
        j += ", \"items\": " + JsonArray(s.items);
        j += ", \"selection\": " + JsonArray(s.selection);
    }
    if (s.windowClass == u"SysListView32") {
        j += ", \"columns\": " + JsonArray(s.columns);
        j += ", \"widths\": " + JsonArray(s.columnWidths);
    }
    j += ", \"color\": \"" + ColorText(s.textColor) + "\"}";
    return j;
}

// Turns "last" or a number into a position counted from 1; callers subtract 1 to index. With three
// records, "last" and "3" both give 3, while "0" and "4" throw. For an empty list "last" has an
// error of its own, since returning 0 would make the caller read before the first record.
int ParseIndex(const std::string& word, size_t size, const char* what)
{
    if (EqualsNoCase(word, "last")) {
        if (size == 0)
            throw ScriptError(std::string("there is no ") + what + " yet");
        return static_cast<int>(size);
    }
    auto n = ParseInteger(word);
    if (!n || *n < 1)
        throw ScriptError(std::string(what) + " number must be 1 or more, or last");
    if (static_cast<size_t>(*n) > size)
        throw ScriptError("there is no " + std::string(what) + " " + word + " (" + std::to_string(size) + " so far)");
    // Narrowing is harmless here, because the number was just checked to lie between 1 and the
    // list's size.
    return static_cast<int>(*n);
}

// The icon is one value inside the type word, not a set of separate bits, so it is masked out and
// compared whole. For 0x134 the mask leaves 0x30, the exclamation icon, which gives "warning".
const char* IconName(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONEXCLAMATION:
        return "warning";
    case MB_ICONASTERISK:
        return "information";
    default:
        return "none";
    }
}

// Works like IconName on the lowest digit of the type: 0x134 leaves 4, which gives "yesno". The
// default-button part, 0x100 here, belongs to neither mask and shows only in the hexadecimal type
// of MessageBoxLine.
const char* ButtonsName(UINT type)
{
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        return "ok";
    case MB_OKCANCEL:
        return "okcancel";
    case MB_ABORTRETRYIGNORE:
        return "abortretryignore";
    case MB_YESNOCANCEL:
        return "yesnocancel";
    case MB_YESNO:
        return "yesno";
    case MB_RETRYCANCEL:
        return "retrycancel";
    default:
        return "other";
    }
}

std::string MessageBoxLine(size_t n, const vnui::MessageBoxRecord& m)
{
    return "msgbox " + std::to_string(n) + ": owner " + std::to_string(m.ownerTemplate) + ", type " + Hex(m.type) +
           " (" + ButtonsName(m.type) + ", " + IconName(m.type) + "), result " + std::to_string(m.result) +
           ", caption " + Quote(m.caption) + ", text " + Quote(m.text);
}

// RecordsTarget calls this only for names in the list that MessageBoxesTarget passes, so the error
// at the end is reached only when the two disagree. A new field has to be added in both places:
// one missing from the list is not recognised and the whole line is printed instead.
Target MessageBoxField(const vnui::MessageBoxRecord& m, const std::string& field)
{
    std::string f = Lower(field);
    if (f == "text")
        return TextTarget(m.text, true);
    if (f == "caption")
        return TextTarget(m.caption, true);
    if (f == "type")
        return NumberTarget(m.type);
    if (f == "icon")
        return TextTarget(U16(IconName(m.type)));
    if (f == "buttons")
        return TextTarget(U16(ButtonsName(m.type)));
    if (f == "result")
        return NumberTarget(m.result);
    if (f == "owner")
        return NumberTarget(m.ownerTemplate);
    throw ScriptError("unknown message box field \"" + field +
                      "\" (text, caption, type, icon, buttons, result, owner)");
}

struct ShellRecord {
    std::u16string verb, file;
    int show = 0;
};

// Copies the records out through the C interface at each call, so the result is a snapshot. The
// sizes passed must stay equal to the arrays' lengths. A record that cannot be read is left out,
// and the numbers a script uses count the entries that remain.
std::vector<ShellRecord> ShellRecords()
{
    std::vector<ShellRecord> out;
    int n = VnShellRecordCount();
    for (int i = 0; i < n; ++i) {
        WCHAR verb[64] = {}, file[2048] = {};
        INT show = 0;
        if (VnShellGetRecord(i, verb, 64, file, 2048, &show))
            out.push_back({verb, file, show});
    }
    return out;
}

// The records' targets share one shape: "<kind>" lists them, "<kind> count" counts them, and
// "<kind> <n>|last [<field>]" shows one.
// GCC 12 at -O3 reports a false -Wrestrict overlap inside std::string concatenation, a known bug of its own.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// The caller supplies what differs: the recognised field names, how one record reads as a line and
// how one field is fetched. Words are peeked at first and taken only when they belong to this
// target, so that whatever follows stays in args for the next reader. The records may be a
// temporary, as in ShellOpensTarget, so the returned Target must not refer to them.
template <typename Record, typename LineFn, typename FieldFn>
Target RecordsTarget(Args& args, const std::vector<Record>& records, const char* what,
                     std::initializer_list<const char*> fields, LineFn line, FieldFn field)
{
    std::string w = args.PeekWord();
    if (!EqualsNoCase(w, "count") && !EqualsNoCase(w, "last") && !ParseInteger(w)) {
        std::string all;
        for (size_t i = 0; i < records.size(); ++i)
            all += (i ? "\n" : "") + line(i + 1, records[i]);
        return RawTarget(all);
    }
    args.Word(what);
    if (EqualsNoCase(w, "count"))
        return NumberTarget(static_cast<long long>(records.size()));
    // For "last text" with three records, n is 3, records[2] is chosen and "text" is looked up in
    // the list below.
    int n = ParseIndex(w, records.size(), what);
    std::string f = args.PeekWord();
    bool known = false;
    for (const char* k : fields)
        known = known || EqualsNoCase(f, k);
    // An unrecognised word is no error here: the record's whole line is the answer and the word
    // stays unread.
    if (!known) {
        return RawTarget(line(n, records[n - 1]));
    }
    args.Word("field");
    return field(records[n - 1], f);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// "present", "passwordlength" and the record's own fields.
bool IsRecordField(const std::string& field)
{
    // The names in both tables must be lower case, as only the script's word is converted. "flags"
    // and "password" are not tested by name, so they are recognised only through the tables,
    // although RecordField treats them specially.
    const std::string f = Lower(field);
    if (f == "present" || f == "passwordlength")
        return true;
    for (const NumberField& n : kNumberFields)
        if (f == n.name)
            return true;
    for (const TextField& t : kTextFields)
        if (f == t.name)
            return true;
    return false;
}

// The order of the tests matters. "present" has to be answered before the null check, as it is the
// one question that makes sense without a record; the other fields throw then. "flags" and
// "password" come before the table loops, which would return them as a plain number and a plain
// text.
Target RecordField(const SecurityParams* r, const std::string& field)
{
    std::string f = Lower(field);
    if (f == "present")
        return BoolTarget(r != nullptr);
    if (!r)
        throw ScriptError("the drawing has no security record");
    if (f == "flags") {
        Target t = NumberTarget(r->flags);
        // Marked as flags and given a printed form of its own, while the number stays in the
        // target.
        t.flags = true;
        t.printed = FlagsText(r->flags);
        return t;
    }
    if (f == "password") {
        Target t = NullableTarget(r->password);
        t.secret = true;
        return t;
    }
    // Counts UTF-16 units, so a character outside the basic plane counts as two. A null password
    // gives 0, the same as an empty one; only "password" itself tells them apart.
    if (f == "passwordlength")
        return NumberTarget(r->password ? static_cast<long long>(std::char_traits<char16_t>::length(r->password)) : 0);
    for (const NumberField& n : kNumberFields)
        if (f == n.name)
            return NumberTarget(r->*n.member);
    for (const TextField& t : kTextFields)
        if (f == t.name)
            return NullableTarget(r->*t.member);
    throw ScriptError("unknown record field \"" + field + "\"");
}

// The sides that a page, tab control or dialog cuts off: "right, bottom".
std::string ClippedText(unsigned sides)
{
    std::string text;
    const std::pair<unsigned, const char*> names[] = {{vnui::ClippedLeft, "left"},
                                                      {vnui::ClippedTop, "top"},
                                                      {vnui::ClippedRight, "right"},
                                                      {vnui::ClippedBottom, "bottom"}};
    for (const auto& [bit, name] : names)
        if (sides & bit)
            text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// One entry of a list that the control shows, by its index.
template <typename T>
const T& Entry(Args& args, const char* what, const std::vector<T>& list)
{
    // Indexes count from 0 here, as list controls do, unlike the record numbers of ParseIndex,
    // which start at 1. With three items 0 to 2 are valid. The returned reference points into the
    // caller's ControlState, so a reader has to build its Target from it before that state goes
    // away.
    long long n = args.Integer("index");
    if (n < 0 || static_cast<size_t>(n) >= list.size())
        throw ScriptError(std::string(what) + " " + std::to_string(n) + " does not exist (control has " +
                          std::to_string(list.size()) + ")");
    return list[static_cast<size_t>(n)];
}

using PropertyReader = Target (*)(Args&, const vnui::ControlState&);

// print control <id> <property>
const std::map<std::string, PropertyReader>& ControlProperties()
{
    // Built at the first call and shared afterwards. ControlTarget looks a name up in lower case,
    // so the keys must be lower case. "exists" and "count" are missing on purpose: ControlTarget
    // answers them before it reads the control's state. The readers capture nothing, which lets
    // them convert to plain function pointers.
    static const std::map<std::string, PropertyReader> properties = {
        {"text",
         [](Args&, const vnui::ControlState& s) {
             // The text itself is kept in the target, but that of a password control is marked
             // secret, in line with ControlJson, which gives only its length.
             Target t = TextTarget(s.text, true);
             t.secret = s.password;
             return t;
         }},
        {"class", [](Args&, const vnui::ControlState& s) { return TextTarget(s.windowClass); }},
        {"enabled", [](Args&, const vnui::ControlState& s) { return BoolTarget(s.enabled); }},
        {"visible", [](Args&, const vnui::ControlState& s) { return BoolTarget(s.visible); }},
        {"focused", [](Args&, const vnui::ControlState& s) { return BoolTarget(s.focused); }},
        {"password", [](Args&, const vnui::ControlState& s) { return BoolTarget(s.password); }},
        {"checked", [](Args&, const vnui::ControlState& s) { return TextTarget(U16(CheckText(s.checked))); }},
        {"limit", [](Args&, const vnui::ControlState& s) { return NumberTarget(s.limit); }},
        {"color", [](Args&, const vnui::ControlState& s) { return TextTarget(U16(ColorText(s.textColor))); }},
        {"rect",
         [](Args& a, const vnui::ControlState& s) {
             // "rect inside" is a question of its own: "true", or for example "false: cut at
             // right, bottom". Without the second word the answer is left, top, right and bottom,
             // joined by commas.
             if (EqualsNoCase(a.PeekWord(), "inside")) {
                 a.Word("inside");
                 return TextTarget(U16(s.clippedSides ? "false: cut at " + ClippedText(s.clippedSides) : "true"));
             }
             return TextTarget(U16(std::to_string(s.rect.left) + "," + std::to_string(s.rect.top) + "," +
                                   std::to_string(s.rect.right) + "," + std::to_string(s.rect.bottom)));
         }},
        {"items", [](Args&, const vnui::ControlState& s) { return RawTarget(JsonArray(s.items)); }},
        {"columns", [](Args&, const vnui::ControlState& s) { return RawTarget(JsonArray(s.columns)); }},
        {"selection",
         [](Args&, const vnui::ControlState& s) {
             // Selected indexes 0 and 2 give "0,2". No selection gives the word "none", so that a
             // script has something to compare with.
             std::string sel;
             for (size_t i = 0; i < s.selection.size(); ++i)
                 sel += (i ? "," : "") + std::to_string(s.selection[i]);
             return TextTarget(U16(sel.empty() ? "none" : sel));
         }},
        {"selected",
         [](Args&, const vnui::ControlState& s) {
             // Only the first selected index counts. One that is negative or past the items gives
             // an empty text instead of a read outside the vector.
             if (s.selection.empty() || s.selection[0] < 0 || static_cast<size_t>(s.selection[0]) >= s.items.size())
                 return TextTarget(u"", true);
             return TextTarget(s.items[static_cast<size_t>(s.selection[0])], true);
         }},
        {"item", [](Args& a, const vnui::ControlState& s) { return TextTarget(Entry(a, "item", s.items), true); }},
        {"column",
         [](Args& a, const vnui::ControlState& s) { return TextTarget(Entry(a, "column", s.columns), true); }},
        {"width", [](Args& a, const vnui::ControlState& s) { return NumberTarget(Entry(a, "width", s.columnWidths)); }},
    };
    return properties;
}

// Finds the control, then answers with one property or, when the next word is not a property, with
// the control's whole state as JSON.
Target ControlTarget(Session& session, Args& args)
{
    std::string name = args.Word("control id");
    std::string prop = Lower(args.PeekWord());
    // Asked before the lookup below, because ResolveControl throws for a control that is not
    // there, and here that is an answer, not a failure. Without an open dialog the lookup is
    // skipped and the answer is false.
    if (prop == "exists") {
        args.Word("property");
        HWND dialog = InnermostDialog();
        HWND h = nullptr;
        if (dialog) {
            try {
                h = ResolveControl(session, name);
            } catch (const ScriptError&) {
            }
        }
        return BoolTarget(h != nullptr);
    }
    HWND h = ResolveControl(session, name);
    if (prop == "count") {  // read without the items' texts: a long list is counted often
        args.Word("property");
        return NumberTarget(static_cast<long long>(vnui::GetItemCount(h)));
    }
    vnui::ControlState s = vnui::GetControlState(h);
    auto it = ControlProperties().find(prop);
    // The word that is no property is not taken from args, so it remains for whoever reads next.
    if (it == ControlProperties().end()) {
        CWnd* w = CWnd::FromHandle(h);
        return RawTarget(ControlJson(w ? w->GetDlgCtrlID() : 0, s));
    }
    args.Word("property");
    return it->second(args, s);
}

// A word that IsRecordField does not know is left unread and the whole record is shown. The same
// test keeps RecordField's "unknown record field" error from being reached on this path.
Target RecordTarget(Session&, Args& args)
{
    std::string f = args.PeekWord();
    if (!IsRecordField(f))
        return RawTarget(RecordJson(vnhost::DrawingRecord()));
    args.Word("field");
    return RecordField(vnhost::DrawingRecord(), f);
}

// Translates the drawing module's result into a Target. A number wins over whatever else is set
// and returns early, so "raw" affects only texts and null.
Target FromDrawing(const DrawingValue& v)
{
    if (v.number)
        return NumberTarget(*v.number);
    Target t = v.isNull ? NullableTarget(nullptr) : TextTarget(v.text, v.quoted);
    t.raw = v.raw;
    return t;
}

Target MessageBoxesTarget(Session&, Args& args)
{
    return RecordsTarget(args, vnui::MessageBoxes(), "message box",
                         {"text", "caption", "type", "icon", "buttons", "result", "owner"}, MessageBoxLine,
                         MessageBoxField);
}

Target TaskDialogsTarget(Session&, Args& args)
{
    return RecordsTarget(
        args, vnhost::TaskDialogsShown(), "task dialog", {"definition", "result"},
        [](size_t n, const vnhost::TaskDialogRecord& r) {
            return "task " + std::to_string(n) + ": definition " + Quote(r.definition) + ", result " +
                   std::to_string(r.result);
        },
        [](const vnhost::TaskDialogRecord& r, const std::string& f) {
            if (EqualsNoCase(f, "definition"))
                return TextTarget(r.definition, true);
            if (EqualsNoCase(f, "result"))
                return NumberTarget(r.result);
            throw ScriptError("unknown task dialog field \"" + f + "\" (definition, result)");
        });
}

// A null file prints as a bare null and an empty one as a quoted empty text, so a script can tell
// a call without a help file from one with an empty name. The "file" field keeps the same
// distinction.
Target HelpCallsTarget(Session&, Args& args)
{
    return RecordsTarget(
        args, vnhost::HelpCalls(), "help call", {"file", "topic", "command"},
        [](size_t n, const vnhost::HelpCall& h) {
            return "help " + std::to_string(n) + ": file " + (h.fileIsNull ? std::string("null") : Quote(h.file)) +
                   ", topic " + Quote(h.topic) + ", command " + std::to_string(h.command);
        },
        [](const vnhost::HelpCall& h, const std::string& f) {
            if (EqualsNoCase(f, "file"))
                return NullableTarget(h.fileIsNull ? nullptr : h.file.c_str());
            if (EqualsNoCase(f, "topic"))
                return TextTarget(h.topic, true);
            if (EqualsNoCase(f, "command"))
                return NumberTarget(h.command);
            throw ScriptError("unknown help field \"" + f + "\" (file, topic, command)");
        });
}

Target ShellOpensTarget(Session&, Args& args)
{
    return RecordsTarget(
        args, ShellRecords(), "shell open", {"verb", "file", "show"},
        [](size_t n, const ShellRecord& s) {
            return "shell " + std::to_string(n) + ": verb " + Quote(s.verb) + ", file " + Quote(s.file) + ", show " +
                   std::to_string(s.show);
        },
        [](const ShellRecord& s, const std::string& f) {
            if (EqualsNoCase(f, "verb"))
                return TextTarget(s.verb, true);
            if (EqualsNoCase(f, "file"))
                return TextTarget(s.file, true);
            if (EqualsNoCase(f, "show"))
                return NumberTarget(s.show);
            throw ScriptError("unknown shell field \"" + f + "\" (verb, file, show)");
        });
}

// Alone it gives the template number of the active modal dialog, or "none". With "inside" it
// checks for cut-off controls and needs an open dialog, since "true" without one would let a
// layout check pass with nothing examined.
Target DialogTarget(Session&, Args& args)
{
    HWND d = vnui::ActiveModalDialog();
    if (!EqualsNoCase(args.PeekWord(), "inside"))
        return d ? NumberTarget(vnui::DialogTemplateId(d)) : TextTarget(u"none");
    // Every control of the dialog and its pages, also of the pages not on show.
    args.Word("inside");
    if (!d)
        throw ScriptError("no dialog is open");
    std::string cut;
    for (HWND c : vnui::DialogControls(d)) {
        vnui::ControlState s = vnui::GetControlState(c);
        if (!s.clippedSides)
            continue;
        CWnd* wnd = CWnd::FromHandle(c);
        // A control on a page is named with the page's template in front, the form that
        // ResolveControl accepts. In dialog 100, control 1005 on page 120 cut at the right gives
        // "false: 120/1005 (right)"; one directly on the dialog has no prefix.
        UINT page = vnui::DialogTemplateId(wnd && wnd->GetParent() ? wnd->GetParent()->GetSafeHwnd() : nullptr);
        cut += std::string(cut.empty() ? "false: " : ", ") +
               (page && page != vnui::DialogTemplateId(d) ? std::to_string(page) + "/" : "") +
               std::to_string(wnd ? wnd->GetDlgCtrlID() : 0) + " (" + ClippedText(s.clippedSides) + ")";
    }
    return TextTarget(U16(cut.empty() ? "true" : cut));
}

Target FileTarget(Session&, Args& args)
{
    std::string path = args.Word("file path");
    // Taken before the file is opened, so that the word is used up even when the answer is
    // "absent".
    bool bytes = EqualsNoCase(args.PeekWord(), "bytes");
    if (bytes)
        args.Word("bytes");
    QFile f(QString::fromStdString(path));
    // Any failure to open gives "absent", so a file that exists but may not be read looks the same
    // as a missing one.
    if (!f.open(QIODevice::ReadOnly))
        return TextTarget(u"absent");
    QByteArray data = f.readAll();
    if (!bytes)
        return TextTarget(U16(data.toStdString()));
    // Two lower-case hex digits per byte with blanks between them: the letter A and a line feed
    // give "41 0a". This suits files that are not text.
    return RawTarget(data.toHex(' ').toStdString());
}

using TargetReader = Target (*)(Session&, Args&);

const std::map<std::string, TargetReader>& Targets()
{
    // Keys must be lower case, because Evaluate converts the word before the lookup. The singular
    // and plural names of a record target share one function, so either form can list, count or
    // pick. Each reader takes its further words from args itself.
    static const std::map<std::string, TargetReader> targets = {
        {"control", ControlTarget},
        {"record", RecordTarget},
        {"drawing", [](Session&, Args& a) { return FromDrawing(DrawingTarget(a)); }},
        {"signature", [](Session&, Args& a) { return FromDrawing(SignatureTarget(a)); }},
        {"password", [](Session&, Args&) { return RecordField(vnhost::DrawingRecord(), "password"); }},
        {"reg",
         [](Session&, Args& a) {
             std::string key = a.Word("registry key");
             std::string value = a.Word("value name");
             return RawTarget(RegistryValueText(key, value));
         }},
        {"var",
         [](Session&, Args& a) {
             std::u16string d = vnhost::SysVarDescription(U16(a.Word("variable name")));
             return TextTarget(d.empty() ? u"unset" : d);
         }},
        {"env",
         [](Session&, Args& a) {
             std::u16string name = U16(a.Word("variable name"));
             WCHAR buf[4096];
             DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 4096);
             // The call returns 0 when it copied nothing and the size it needs when the buffer is
             // too small, so the buffer is used only for a result in between; otherwise the answer
             // is null.
             return NullableTarget(n > 0 && n < 4096 ? buf : nullptr);
         }},
        {"msgbox", MessageBoxesTarget},
        {"msgboxes", MessageBoxesTarget},
        {"task", TaskDialogsTarget},
        {"tasks", TaskDialogsTarget},
        {"help", HelpCallsTarget},
        {"shell", ShellOpensTarget},
        {"counts", [](Session&, Args&) { return RawTarget(CountsText()); }},
        {"count",
         [](Session&, Args& a) {
             std::string name = a.Word("counter name");
             // The upper bound is included, and a number without a name is skipped. A counter
             // numbered above VN_COUNT_HOSTSTRING would not be found here until the bound is
             // raised.
             for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i)
                 if (const char* n = VnAccountingName(i); n && EqualsNoCase(name, n))
                     return NumberTarget(VnAccountingGet(i));
             throw ScriptError("unknown counter \"" + name + "\" (" + CountsText() + ")");
         }},
        {"dialog", DialogTarget},
        {"focus",
         [](Session&, Args&) {
             // "none" covers both cases: no window has the focus, or its handle has no CWnd to ask
             // for an id.
             HWND f = vnui::FocusWindow();
             CWnd* wnd = f ? CWnd::FromHandle(f) : nullptr;
             return wnd ? NumberTarget(wnd->GetDlgCtrlID()) : TextTarget(u"none");
         }},
        {"status",
         [](Session& s, Args&) {
             // Before the first load there is no status to report, and returning the field's
             // initial value could make a check pass by accident.
             if (!s.lastLoad.attempted)
                 throw ScriptError("no module has been loaded yet");
             return NumberTarget(s.lastLoad.status);
         }},
        {"command", [](Session&, Args& a) { return BoolTarget(vnhost::CommandExists(U16(a.Word("command name")))); }},
        {"service",
         [](Session&, Args& a) {
             std::u16string name = U16(a.Word("service name"));
             // The extra word asks how many times the service was registered; without it the
             // answer is only whether it is.
             if (EqualsNoCase(a.PeekWord(), "registrations")) {
                 a.Word("registrations");
                 return NumberTarget(vnhost::ServiceRegistrationCount(name));
             }
             return BoolTarget(vnhost::ServiceRegistered(name));
         }},
        {"linker",
         [](Session&, Args&) {
             std::u16string all;
             for (const auto& c : vnhost::DynamicLinkerCalls())
                 all += (all.empty() ? u"" : u", ") + c;
             return TextTarget(all);
         }},
        {"setcalls", [](Session&, Args&) { return NumberTarget(vnhost::SetSecurityParamsCount()); }},
        {"dumpable", [](Session&, Args&) { return NumberTarget(ProcessDumpable()); }},
        {"tasklib",
         [](Session&, Args&) { return TextTarget(vnhost::TaskDialogLibraryLoaded() ? u"loaded" : u"not loaded"); }},
        {"file", FileTarget},
    };
    return targets;
}

}  // namespace

// Entry point for the targets. The caller has already taken the target's name and passes it as
// "what"; args stands at the word after it. An unknown name, like a bad index or a missing record
// in the readers, ends in a ScriptError for the caller to handle.
Target Evaluate(Session& session, Args& args, const std::string& what)
{
    auto it = Targets().find(Lower(what));
    if (it == Targets().end())
        throw ScriptError("unknown print target \"" + what + "\"");
    return it->second(session, args);
}

}  // namespace vnapp
