// The print targets: what each shows and how expect compares it.
#include "InspectTargets.h"

#include <QFile>

#include <cstdio>
#include <sys/prctl.h>

#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "Registry.h"

namespace vnapp {

namespace {

// The kernel's dumpable setting of this process (0: no core file, no ptrace by the same user).
// /proc/self/status does not show it; the kernel tells it only through prctl.
long long ProcessDumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

std::string Hex(unsigned long long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", v);
    return buf;
}

struct FlagName {
    const char* name;
    uint32_t bit;
};
const FlagName kFlags[] = {{"ENCRYPT_DATA", SECOPT_ENCRYPT_DATA},
                           {"ENCRYPT_PROPS", SECOPT_ENCRYPT_PROPS},
                           {"SIGN_DATA", SECOPT_SIGN_DATA},
                           {"ADD_TIMESTAMP", SECOPT_ADD_TIMESTAMP}};

std::string FlagsText(uint32_t flags) {
    std::string names;
    uint32_t rest = flags;
    for (const FlagName& f : kFlags)
        if (flags & f.bit) {
            names += (names.empty() ? "" : "|") + std::string(f.name);
            rest &= ~f.bit;
        }
    if (rest) names += (names.empty() ? "" : "|") + Hex(rest);
    return std::to_string(flags) + (names.empty() ? "" : " (" + names + ")");
}

}  // namespace

std::optional<long long> ParseFlags(const std::string& text) {
    if (auto n = ParseInteger(text)) return n;
    long long v = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find('|', start);
        std::string part = Trim(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (part.rfind("SECOPT_", 0) == 0) part = part.substr(7);
        bool found = false;
        for (const FlagName& f : kFlags)
            if (EqualsNoCase(part, f.name)) {
                v |= f.bit;
                found = true;
            }
        if (!found) {
            auto n = ParseInteger(part);
            if (!n) return std::nullopt;
            v |= *n;
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return v;
}

namespace {

std::string JsonArray(const std::vector<std::u16string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
    return out + "]";
}

std::string JsonArray(const std::vector<int>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + std::to_string(items[i]);
    return out + "]";
}

std::string ColorText(COLORREF c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

const char* CheckText(int checked) {
    return checked == BST_CHECKED ? "checked" : checked == BST_INDETERMINATE ? "indeterminate" : "unchecked";
}

bool IsListClass(const std::u16string& c) {
    return c == u"COMBOBOX" || c == u"LISTBOX" || c == u"SysListView32" || c == u"SysTabControl32";
}

std::string ControlJson(int id, const vnui::ControlState& s) {
    std::string j = "{\"id\": " + std::to_string(id) + ", \"class\": " + JsonString(s.windowClass);
    if (s.password)
        j += ", \"textLength\": " + std::to_string(s.text.size());
    else
        j += ", \"text\": " + JsonString(s.text);
    j += std::string(", \"enabled\": ") + (s.enabled ? "true" : "false");
    j += std::string(", \"visible\": ") + (s.visible ? "true" : "false");
    j += std::string(", \"focused\": ") + (s.focused ? "true" : "false");
    if (s.windowClass == u"BUTTON") j += std::string(", \"checked\": \"") + CheckText(s.checked) + "\"";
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

int ParseIndex(const std::string& word, size_t size, const char* what) {
    if (EqualsNoCase(word, "last")) {
        if (size == 0) throw ScriptError(std::string("there is no ") + what + " yet");
        return static_cast<int>(size);
    }
    auto n = ParseInteger(word);
    if (!n || *n < 1) throw ScriptError(std::string(what) + " number must be 1 or more, or last");
    if (static_cast<size_t>(*n) > size)
        throw ScriptError("there is no " + std::string(what) + " " + word + " (" + std::to_string(size) + " so far)");
    return static_cast<int>(*n);
}

const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "none";
    }
}

const char* ButtonsName(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OK: return "ok";
    case MB_OKCANCEL: return "okcancel";
    case MB_ABORTRETRYIGNORE: return "abortretryignore";
    case MB_YESNOCANCEL: return "yesnocancel";
    case MB_YESNO: return "yesno";
    case MB_RETRYCANCEL: return "retrycancel";
    default: return "other";
    }
}

std::string MessageBoxLine(size_t n, const vnui::MessageBoxRecord& m) {
    return "msgbox " + std::to_string(n) + ": owner " + std::to_string(m.ownerTemplate) + ", type " + Hex(m.type) +
           " (" + ButtonsName(m.type) + ", " + IconName(m.type) + "), result " + std::to_string(m.result) +
           ", caption " + Quote(m.caption) + ", text " + Quote(m.text);
}

Target MessageBoxField(const vnui::MessageBoxRecord& m, const std::string& field) {
    std::string f = Lower(field);
    if (f == "text") return TextTarget(m.text, true);
    if (f == "caption") return TextTarget(m.caption, true);
    if (f == "type") return NumberTarget(m.type);
    if (f == "icon") return TextTarget(U16(IconName(m.type)));
    if (f == "buttons") return TextTarget(U16(ButtonsName(m.type)));
    if (f == "result") return NumberTarget(m.result);
    if (f == "owner") return NumberTarget(m.ownerTemplate);
    throw ScriptError("unknown message box field \"" + field + "\" (text, caption, type, icon, buttons, result, owner)");
}

struct ShellRecord {
    std::u16string verb, file;
    int show = 0;
};

std::vector<ShellRecord> ShellRecords() {
    std::vector<ShellRecord> out;
    int n = VnShellRecordCount();
    for (int i = 0; i < n; ++i) {
        WCHAR verb[64] = {}, file[2048] = {};
        INT show = 0;
        if (VnShellGetRecord(i, verb, 64, file, 2048, &show)) out.push_back({verb, file, show});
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
template <typename Record, typename LineFn, typename FieldFn>
Target RecordsTarget(Args& args, const std::vector<Record>& records, const char* what,
                     std::initializer_list<const char*> fields, LineFn line, FieldFn field) {
    std::string w = args.PeekWord();
    if (!EqualsNoCase(w, "count") && !EqualsNoCase(w, "last") && !ParseInteger(w)) {
        std::string all;
        for (size_t i = 0; i < records.size(); ++i) all += (i ? "\n" : "") + line(i + 1, records[i]);
        Target t = TextTarget(U16(all));
        t.raw = true;
        return t;
    }
    args.Word(what);
    if (EqualsNoCase(w, "count")) return NumberTarget(static_cast<long long>(records.size()));
    int n = ParseIndex(w, records.size(), what);
    std::string f = args.PeekWord();
    bool known = false;
    for (const char* k : fields) known = known || EqualsNoCase(f, k);
    if (!known) {
        Target t = TextTarget(U16(line(n, records[n - 1])));
        t.raw = true;
        return t;
    }
    args.Word("field");
    return field(records[n - 1], f);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Target RecordField(const SecurityParams* r, const std::string& field) {
    std::string f = Lower(field);
    if (f == "present") return BoolTarget(r != nullptr);
    if (!r) throw ScriptError("the drawing has no security record");
    auto number = [](uint32_t v) { return NumberTarget(v); };
    if (f == "size") return number(r->size);
    if (f == "flags") {
        Target t = NumberTarget(r->flags);
        t.flags = true;
        t.printed = FlagsText(r->flags);
        return t;
    }
    if (f == "password") {
        Target t = NullableTarget(r->password);
        t.secret = true;
        return t;
    }
    if (f == "passwordlength") return NumberTarget(r->password ? static_cast<long long>(std::char_traits<char16_t>::length(r->password)) : 0);
    if (f == "providertype") return number(r->providerType);
    if (f == "providername") return NullableTarget(r->providerName);
    if (f == "algorithmid") return number(r->algorithmId);
    if (f == "keylength") return number(r->keyLength);
    if (f == "certsubject") return NullableTarget(r->certSubject);
    if (f == "certissuer") return NullableTarget(r->certIssuer);
    if (f == "certserialnumber") return NullableTarget(r->certSerialNumber);
    if (f == "comment") return NullableTarget(r->comment);
    if (f == "timeserver") return NullableTarget(r->timeServer);
    throw ScriptError("unknown record field \"" + field + "\"");
}

// The sides that a page, tab control or dialog cuts off: "right, bottom".
std::string ClippedText(unsigned sides) {
    std::string text;
    const std::pair<unsigned, const char*> names[] = {
        {vnui::ClippedLeft, "left"}, {vnui::ClippedTop, "top"}, {vnui::ClippedRight, "right"}, {vnui::ClippedBottom, "bottom"}};
    for (const auto& [bit, name] : names)
        if (sides & bit) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

Target ControlTarget(Session& session, Args& args) {
    std::string name = args.Word("control id");
    std::string prop = Lower(args.PeekWord());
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
    vnui::ControlState s = vnui::GetControlState(h);
    static const char* const props[] = {"text",  "class", "enabled",  "visible",  "focused", "password",
                                        "checked", "limit", "color", "count", "items", "columns",
                                        "selection", "selected", "item", "column", "width", "rect"};
    bool known = false;
    for (const char* k : props) known = known || prop == k;
    if (!known) {
        CWnd* w = CWnd::FromHandle(h);
        Target t = TextTarget(U16(ControlJson(w ? w->GetDlgCtrlID() : 0, s)));
        t.raw = true;
        return t;
    }
    args.Word("property");
    if (prop == "text") {
        Target t = TextTarget(s.text, true);
        t.secret = s.password;
        return t;
    }
    if (prop == "class") return TextTarget(s.windowClass);
    if (prop == "enabled") return BoolTarget(s.enabled);
    if (prop == "visible") return BoolTarget(s.visible);
    if (prop == "focused") return BoolTarget(s.focused);
    if (prop == "password") return BoolTarget(s.password);
    if (prop == "checked") return TextTarget(U16(CheckText(s.checked)));
    if (prop == "limit") return NumberTarget(s.limit);
    if (prop == "color") return TextTarget(U16(ColorText(s.textColor)));
    if (prop == "count") return NumberTarget(static_cast<long long>(s.items.size()));
    if (prop == "rect") {
        if (EqualsNoCase(args.PeekWord(), "inside")) {
            args.Word("inside");
            return TextTarget(U16(s.clippedSides ? "false: cut at " + ClippedText(s.clippedSides) : "true"));
        }
        return TextTarget(U16(std::to_string(s.rect.left) + "," + std::to_string(s.rect.top) + "," +
                              std::to_string(s.rect.right) + "," + std::to_string(s.rect.bottom)));
    }
    if (prop == "items") {
        Target t = TextTarget(U16(JsonArray(s.items)));
        t.raw = true;
        return t;
    }
    if (prop == "columns") {
        Target t = TextTarget(U16(JsonArray(s.columns)));
        t.raw = true;
        return t;
    }
    if (prop == "selection") {
        std::string sel;
        for (size_t i = 0; i < s.selection.size(); ++i) sel += (i ? "," : "") + std::to_string(s.selection[i]);
        return TextTarget(U16(sel.empty() ? "none" : sel));
    }
    if (prop == "selected") {
        if (s.selection.empty() || s.selection[0] < 0 || static_cast<size_t>(s.selection[0]) >= s.items.size())
            return TextTarget(u"", true);
        return TextTarget(s.items[static_cast<size_t>(s.selection[0])], true);
    }
    if (prop == "item" || prop == "column" || prop == "width") {
        long long n = args.Integer("index");
        const size_t size = prop == "item" ? s.items.size() : prop == "column" ? s.columns.size() : s.columnWidths.size();
        if (n < 0 || static_cast<size_t>(n) >= size)
            throw ScriptError(prop + " " + std::to_string(n) + " does not exist (control has " + std::to_string(size) + ")");
        if (prop == "width") return NumberTarget(s.columnWidths[static_cast<size_t>(n)]);
        return TextTarget(prop == "item" ? s.items[static_cast<size_t>(n)] : s.columns[static_cast<size_t>(n)], true);
    }
    throw ScriptError("unknown control property \"" + prop + "\"");
}

}  // namespace

Target Evaluate(Session& session, Args& args, const std::string& what) {
    std::string w = Lower(what);
    if (w == "control") return ControlTarget(session, args);
    if (w == "record") {
        static const char* const fields[] = {"present", "size", "flags", "password", "passwordlength",
                                             "providertype", "providername", "algorithmid", "keylength",
                                             "certsubject", "certissuer", "certserialnumber", "comment",
                                             "timeserver"};
        std::string f = args.PeekWord();
        bool known = false;
        for (const char* k : fields) known = known || EqualsNoCase(f, k);
        if (!known) {
            Target t = TextTarget(U16(RecordJson(vnhost::DrawingRecord())));
            t.raw = true;
            return t;
        }
        args.Word("field");
        return RecordField(vnhost::DrawingRecord(), f);
    }
    if (w == "drawing" || w == "signature") {
        DrawingValue v = w == "drawing" ? DrawingTarget(args) : SignatureTarget(args);
        if (v.number) return NumberTarget(*v.number);
        Target t = v.isNull ? NullableTarget(nullptr) : TextTarget(v.text, v.quoted);
        t.raw = v.raw;
        return t;
    }
    if (w == "password") return RecordField(vnhost::DrawingRecord(), "password");
    if (w == "reg") {
        std::string key = args.Word("registry key");
        std::string value = args.Word("value name");
        Target t = TextTarget(U16(RegistryValueText(key, value)));
        t.raw = true;
        return t;
    }
    if (w == "var") {
        std::u16string d = vnhost::SysVarDescription(U16(args.Word("variable name")));
        return TextTarget(d.empty() ? u"unset" : d);
    }
    if (w == "env") {
        std::u16string name = U16(args.Word("variable name"));
        WCHAR buf[4096];
        DWORD n = GetEnvironmentVariableW(name.c_str(), buf, 4096);
        return NullableTarget(n > 0 && n < 4096 ? buf : nullptr);
    }
    if (w == "msgbox" || w == "msgboxes")
        return RecordsTarget(args, vnui::MessageBoxes(), "message box",
                             {"text", "caption", "type", "icon", "buttons", "result", "owner"}, MessageBoxLine, MessageBoxField);
    if (w == "task" || w == "tasks")
        return RecordsTarget(
            args, vnhost::TaskDialogsShown(), "task dialog", {"definition", "result"},
            [](size_t n, const vnhost::TaskDialogRecord& r) {
                return "task " + std::to_string(n) + ": definition " + Quote(r.definition) + ", result " +
                       std::to_string(r.result);
            },
            [](const vnhost::TaskDialogRecord& r, const std::string& f) {
                if (EqualsNoCase(f, "definition")) return TextTarget(r.definition, true);
                if (EqualsNoCase(f, "result")) return NumberTarget(r.result);
                throw ScriptError("unknown task dialog field \"" + f + "\" (definition, result)");
            });
    if (w == "help")
        return RecordsTarget(
            args, vnhost::HelpCalls(), "help call", {"file", "topic", "command"},
            [](size_t n, const vnhost::HelpCall& h) {
                return "help " + std::to_string(n) + ": file " + (h.fileIsNull ? std::string("null") : Quote(h.file)) +
                       ", topic " + Quote(h.topic) + ", command " + std::to_string(h.command);
            },
            [](const vnhost::HelpCall& h, const std::string& f) {
                if (EqualsNoCase(f, "file")) return NullableTarget(h.fileIsNull ? nullptr : h.file.c_str());
                if (EqualsNoCase(f, "topic")) return TextTarget(h.topic, true);
                if (EqualsNoCase(f, "command")) return NumberTarget(h.command);
                throw ScriptError("unknown help field \"" + f + "\" (file, topic, command)");
            });
    if (w == "shell")
        return RecordsTarget(
            args, ShellRecords(), "shell open", {"verb", "file", "show"},
            [](size_t n, const ShellRecord& s) {
                return "shell " + std::to_string(n) + ": verb " + Quote(s.verb) + ", file " + Quote(s.file) +
                       ", show " + std::to_string(s.show);
            },
            [](const ShellRecord& s, const std::string& f) {
                if (EqualsNoCase(f, "verb")) return TextTarget(s.verb, true);
                if (EqualsNoCase(f, "file")) return TextTarget(s.file, true);
                if (EqualsNoCase(f, "show")) return NumberTarget(s.show);
                throw ScriptError("unknown shell field \"" + f + "\" (verb, file, show)");
            });
    if (w == "counts") {
        Target t = TextTarget(U16(CountsText()));
        t.raw = true;
        return t;
    }
    if (w == "count") {
        std::string name = args.Word("counter name");
        for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i)
            if (const char* n = VnAccountingName(i); n && EqualsNoCase(name, n)) return NumberTarget(VnAccountingGet(i));
        throw ScriptError("unknown counter \"" + name + "\" (" + CountsText() + ")");
    }
    if (w == "dialog") {
        HWND d = vnui::ActiveModalDialog();
        if (EqualsNoCase(args.PeekWord(), "inside")) {
            // Every control of the dialog and its pages, also of the pages not on show.
            args.Word("inside");
            if (!d) throw ScriptError("no dialog is open");
            std::string cut;
            for (HWND c : vnui::DialogControls(d)) {
                vnui::ControlState s = vnui::GetControlState(c);
                if (!s.clippedSides) continue;
                CWnd* wnd = CWnd::FromHandle(c);
                UINT page = vnui::DialogTemplateId(wnd && wnd->GetParent() ? wnd->GetParent()->GetSafeHwnd() : nullptr);
                cut += std::string(cut.empty() ? "false: " : ", ") + (page && page != vnui::DialogTemplateId(d) ? std::to_string(page) + "/" : "") +
                       std::to_string(wnd ? wnd->GetDlgCtrlID() : 0) + " (" + ClippedText(s.clippedSides) + ")";
            }
            return TextTarget(U16(cut.empty() ? "true" : cut));
        }
        return d ? NumberTarget(vnui::DialogTemplateId(d)) : TextTarget(u"none");
    }
    if (w == "focus") {
        HWND f = vnui::FocusWindow();
        CWnd* wnd = f ? CWnd::FromHandle(f) : nullptr;
        return wnd ? NumberTarget(wnd->GetDlgCtrlID()) : TextTarget(u"none");
    }
    if (w == "status") {
        if (!session.lastLoad.attempted) throw ScriptError("no module has been loaded yet");
        return NumberTarget(session.lastLoad.status);
    }
    if (w == "command") return BoolTarget(vnhost::CommandExists(U16(args.Word("command name"))));
    if (w == "service") {
        std::u16string name = U16(args.Word("service name"));
        if (EqualsNoCase(args.PeekWord(), "registrations")) {
            args.Word("registrations");
            return NumberTarget(vnhost::ServiceRegistrationCount(name));
        }
        return BoolTarget(vnhost::ServiceRegistered(name));
    }
    if (w == "linker") {
        std::u16string all;
        for (const auto& c : vnhost::DynamicLinkerCalls()) all += (all.empty() ? u"" : u", ") + c;
        return TextTarget(all);
    }
    if (w == "setcalls") return NumberTarget(vnhost::SetSecurityParamsCount());
    if (w == "dumpable") return NumberTarget(ProcessDumpable());
    if (w == "tasklib") return TextTarget(vnhost::TaskDialogLibraryLoaded() ? u"loaded" : u"not loaded");
    if (w == "file") {
        std::string path = args.Word("file path");
        bool bytes = EqualsNoCase(args.PeekWord(), "bytes");
        if (bytes) args.Word("bytes");
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::ReadOnly)) return TextTarget(u"absent");
        QByteArray data = f.readAll();
        if (!bytes) return TextTarget(U16(data.toStdString()));
        Target t = TextTarget(U16(data.toHex(' ').toStdString()));
        t.raw = true;
        return t;
    }
    throw ScriptError("unknown print target \"" + what + "\"");
}

}  // namespace vnapp
