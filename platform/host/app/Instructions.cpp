// The script language. Each instruction reads its own arguments; see docs/vnhost.md.
#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <map>
#include <vector>

#include <HostApi.h>
#include <SecurityComponents.h>
#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>

#include "DrawingCommands.h"
#include "Inspect.h"
#include "LocalTsa.h"
#include "Registry.h"
#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

const char kComponentKey[] = "HKCU\\Software\\VnHost\\Components";

std::string ClsidKey(Component which, const char* hive = "HKLM") {
    WCHAR buf[64];
    StringFromGUID2(which == Component::Store ? CLSID_DigitalIdStore : CLSID_ProviderCatalog, buf, 64);
    return std::string(hive) + "\\Software\\Classes\\CLSID\\" + U8(buf);
}

Implementation s_chosen = Implementation::Simulated;

const char* LibraryFile(Implementation impl, Component which) {
    if (impl == Implementation::Real)
        return which == Component::Store ? "VnNssDigitalIdStore.dll" : "VnCryptoProviderCatalog.dll";
    return which == Component::Store ? "VnDigitalIdStore.dll" : "VnProviderCatalog.dll";
}

// vnhost's registrations are the user's (HKCU Software\Classes, which activation reads first), so
// that they need no right to the machine hive; registering for the machine is the package's job.
// They are written here rather than by a library's own DllRegisterServer: a library that is not
// built (yet) still gets its registration, and its activation then fails cleanly.
bool RegisterUser(const std::string& binDir, Implementation impl, Component which, std::string& error) {
    std::string path = binDir + "/" + LibraryFile(impl, which);
    for (char& c : path)
        if (c == '/') c = '\\';  // as the platform's module file names are written
    const std::string key = ClsidKey(which, "HKCU") + "\\InprocServer32";
    if (!WriteRegistry(key, u"", REG_SZ, RegSzBytes(U16(path))) ||
        !WriteRegistry(key, u"ThreadingModel", REG_SZ, RegSzBytes(u"Apartment"))) {
        error = "cannot register " + path;
        return false;
    }
    return true;
}

// NSS names a database with its kind ("sql:/path"); a bare folder is taken as an sql: database.
std::string NssDatabaseName(const std::string& given) {
    for (const char* prefix : {"sql:", "dbm:", "extern:", "rdb:", "multiaccess:"})
        if (given.rfind(prefix, 0) == 0) return given;
    return "sql:" + QFileInfo(QString::fromStdString(given)).absoluteFilePath().toStdString();
}

// A fresh, empty database of this session's own (never the user's), made on first use.
std::string SessionNssDatabase(Session& session) {
    static std::string made;
    if (!made.empty()) return made;
    const QString dir = QString::fromStdString(session.TempDir() + "/nssdb");
    if (!QDir().mkpath(dir)) throw ScriptError("cannot create " + dir.toStdString());
    const int rc = QProcess::execute("certutil", {"-N", "-d", "sql:" + dir, "--empty-password"});
    if (rc != 0)
        throw ScriptError("cannot make an empty NSS database in " + dir.toStdString() +
                          " (certutil from libnss3-tools " + (rc < 0 ? "did not run)" : "failed)"));
    made = "sql:" + dir.toStdString();
    return made;
}

// The demo database (its CA trusted for e-mail; Ada Signer usable, Bob Expired, Carol NoSign), made
// for this session by the build's copy of make-nssdb.sh.
std::string SessionDemoDatabase(Session& session) {
    static std::string made;
    if (!made.empty()) return made;
    const QString script = QString::fromStdString(session.BinDir() + "/make-nssdb.sh");
    const QString dir = QString::fromStdString(session.TempDir() + "/demo-nssdb");
    if (!QFileInfo(script).isFile()) throw ScriptError("no make-nssdb.sh beside the program (a build puts it there)");
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.setStandardOutputFile(QProcess::nullDevice());
    maker.start("bash", {script, dir});
    if (!maker.waitForFinished(-1) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0)
        throw ScriptError("cannot make the demo NSS database in " + dir.toStdString() +
                          " (make-nssdb.sh needs openssl and certutil, pk12util from libnss3-tools)");
    made = "sql:" + dir.toStdString();
    return made;
}

Component ParseComponent(const std::string& word) {
    std::string w = Lower(word);
    if (w == "store" || w == "digitalidstore") return Component::Store;
    if (w == "catalog" || w == "providercatalog") return Component::Catalog;
    throw ScriptError("component is store or catalog, not \"" + word + "\"");
}

bool PresentAbsent(Args& args, const char* what) {
    std::string w = Lower(args.Word(what));
    if (w == "present" || w == "on" || w == "yes") return true;
    if (w == "absent" || w == "none" || w == "off" || w == "no") return false;
    throw ScriptError(std::string(what) + " is present or absent, not \"" + w + "\"");
}

// ---- the drawing's record ----

struct OwnedRecord {
    SecurityParams r{};
    OwnedRecord() { r.size = sizeof(SecurityParams); }
    explicit OwnedRecord(const SecurityParams& from) : r(from) {
        for (WCHAR** s : Strings()) *s = *s ? SysAllocString(*s) : nullptr;
    }
    ~OwnedRecord() {
        for (WCHAR** s : Strings()) SysFreeString(*s);
    }
    OwnedRecord(const OwnedRecord&) = delete;
    OwnedRecord& operator=(const OwnedRecord&) = delete;
    std::vector<WCHAR**> Strings() {
        return {&r.password, &r.providerName, &r.certSubject, &r.certIssuer, &r.certSerialNumber, &r.comment,
                &r.timeServer};
    }
};

void RecordInstruction(Args& args) {
    std::string op = Lower(args.Word("none, default or set"));
    if (op == "none") {
        args.End();
        vnhost::SetDrawingRecord(nullptr);
        return;
    }
    if (op == "default") {
        args.End();
        OwnedRecord fresh;
        vnhost::SetDrawingRecord(&fresh.r);
        return;
    }
    if (op != "set") throw ScriptError("record takes none, default or set, not \"" + op + "\"");
    std::string field = Lower(args.Word("field"));
    const SecurityParams* current = vnhost::DrawingRecord();
    OwnedRecord rec = current ? OwnedRecord(*current) : OwnedRecord();
    std::map<std::string, uint32_t*> numbers = {{"size", &rec.r.size},         {"flags", &rec.r.flags},
                                                {"providertype", &rec.r.providerType},
                                                {"algorithmid", &rec.r.algorithmId},
                                                {"keylength", &rec.r.keyLength}};
    std::map<std::string, WCHAR**> strings = {{"password", &rec.r.password},
                                              {"providername", &rec.r.providerName},
                                              {"certsubject", &rec.r.certSubject},
                                              {"certissuer", &rec.r.certIssuer},
                                              {"certserialnumber", &rec.r.certSerialNumber},
                                              {"comment", &rec.r.comment},
                                              {"timeserver", &rec.r.timeServer}};
    if (auto n = numbers.find(field); n != numbers.end()) {
        std::string text = args.Word("value");
        args.End();
        std::optional<long long> v = ParseInteger(text);
        if (!v && field == "flags") {
            long long bits = 0;
            size_t start = 0;
            while (true) {
                size_t bar = text.find('|', start);
                std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                if (part.rfind("SECOPT_", 0) == 0) part = part.substr(7);
                static const std::map<std::string, long long> names = {{"encrypt_data", SECOPT_ENCRYPT_DATA},
                                                                       {"encrypt_props", SECOPT_ENCRYPT_PROPS},
                                                                       {"sign_data", SECOPT_SIGN_DATA},
                                                                       {"add_timestamp", SECOPT_ADD_TIMESTAMP}};
                auto it = names.find(Lower(part));
                auto num = ParseInteger(part);
                if (it == names.end() && !num) throw ScriptError("unknown flag \"" + part + "\"");
                bits |= it != names.end() ? it->second : *num;
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            v = bits;
        }
        if (!v) throw ScriptError(field + " must be a number, not \"" + text + "\"");
        *n->second = static_cast<uint32_t>(*v);
    } else if (auto s = strings.find(field); s != strings.end()) {
        std::optional<std::u16string> text = args.TextOrNull("value (text, \"\" or null)");
        SysFreeString(*s->second);
        *s->second = text ? SysAllocStringLen(text->data(), static_cast<UINT>(text->size())) : nullptr;
    } else {
        throw ScriptError("unknown record field \"" + field + "\"");
    }
    vnhost::SetDrawingRecord(&rec.r);
}

// ---- system variables ----

void SetVariable(const std::u16string& name, const std::string& option, const std::string& value) {
    std::string o = Lower(option);
    if (o.empty()) {
        // Keep a numeric variable numeric: "setvar FIELDEVAL 1" stays a 16-bit integer.
        std::u16string d = vnhost::SysVarDescription(name);
        if (d.rfind(u"5003:", 0) == 0) o = "/short";
        else if (d.rfind(u"5010:", 0) == 0) o = "/long";
        else if (d.rfind(u"5001:", 0) == 0) o = "/real";
        else o = "/text";
    }
    if (o == "/text") {
        vnhost::SetSysVarText(name, U16(value));
        return;
    }
    if (o == "/real") {
        bool ok = false;
        double v = QString::fromStdString(value).toDouble(&ok);
        if (!ok) throw ScriptError("\"" + value + "\" is not a real number");
        vnhost::SetSysVarReal(name, v);
        return;
    }
    auto v = ParseInteger(value);
    if (!v) throw ScriptError("\"" + value + "\" is not a whole number");
    if (o == "/short") {
        if (*v < -32768 || *v > 32767) throw ScriptError("\"" + value + "\" does not fit a 16-bit integer");
        vnhost::SetSysVarInt16(name, static_cast<int16_t>(*v));
    } else if (o == "/long") {
        vnhost::SetSysVarInt32(name, static_cast<int32_t>(*v));
    } else {
        throw ScriptError("unknown setvar option \"" + option + "\" (/text, /short, /long, /real, /unset)");
    }
}

void SetvarInstruction(Args& args) {
    std::u16string name = U16(args.Word("variable name"));
    std::string option;
    if (args.PeekWord().rfind('/', 0) == 0) option = args.Word("option");
    if (EqualsNoCase(option, "/unset")) {
        args.End();
        vnhost::RemoveSysVar(name);
        return;
    }
    SetVariable(name, option, U8(args.Text("value", true)));
}

// ---- files ----

void FileInstruction(Session&, Args& args) {
    std::string op = Lower(args.Word("write or delete"));
    if (op == "delete") {
        std::string path = args.Word("path");
        args.End();
        QFile::remove(QString::fromStdString(path));
        return;
    }
    if (op != "write") throw ScriptError("file takes write or delete, not \"" + op + "\"");
    FileEncoding enc = FileEncoding::Utf8;
    std::string path = args.Word("path");
    if (EqualsNoCase(path, "-utf16le") || EqualsNoCase(path, "-utf16be") || EqualsNoCase(path, "-utf8")) {
        enc = EqualsNoCase(path, "-utf16le") ? FileEncoding::Utf16Le
            : EqualsNoCase(path, "-utf16be") ? FileEncoding::Utf16Be : FileEncoding::Utf8;
        path = args.Word("path");
    }
    std::string bytes = PiecesToBytes(args.RestPieces("text", true), enc);
    QFileInfo info(QString::fromStdString(path));
    QDir().mkpath(info.absolutePath());
    QFile f(info.absoluteFilePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw ScriptError("cannot write " + path);
}

// ---- components ----

// The data-file instructions switch back to the simulated components when the real ones were chosen.
void UseSimulated(Session& session) {
    if (s_chosen == Implementation::Simulated) return;
    std::string error;
    if (!UseComponents(session.BinDir(), Implementation::Simulated, error)) throw ScriptError(error);
}

void ComponentInstruction(Session& session, Args& args) {
    std::string op = Lower(args.Word("data, json, demo, real, register, unregister or broken"));
    if (op == "data" || op == "json" || op == "demo") UseSimulated(session);
    if (op == "data") {
        std::string path = args.Word("data file");
        args.End();
        if (!QFileInfo::exists(QString::fromStdString(path))) throw ScriptError("no such file: " + path);
        SetComponentDataFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
    } else if (op == "json") {
        std::string json = args.Raw();
        std::string path = session.TempDir() + "/component-data-" + std::to_string(session.NextFileNumber()) + ".json";
        QFile f(QString::fromStdString(path));
        if (!f.open(QIODevice::WriteOnly) || f.write(json.data(), qint64(json.size())) != qint64(json.size()))
            throw ScriptError("cannot write " + path);
        SetComponentDataFile(path);
    } else if (op == "demo") {
        args.End();
        SetComponentDataFile(session.BinDir() + "/VnSecurityDemo.json");
    } else if (op == "unregister") {
        Component c = ParseComponent(args.Word("store or catalog"));
        args.End();
        UnregisterComponent(c);
    } else if (op == "real") {
        std::string database = args.AtEnd() ? SessionNssDatabase(session) : args.Word("NSS database");
        database = EqualsNoCase(database, "demo") ? SessionDemoDatabase(session) : NssDatabaseName(database);
        args.End();
        WriteRegistry(kComponentKey, u"CertificateDatabase", REG_SZ, RegSzBytes(U16(database)));
        std::string error;
        if (!UseComponents(session.BinDir(), Implementation::Real, error)) throw ScriptError(error);
    } else if (op == "register") {
        // Without a class: both.
        std::vector<Component> which = {Component::Store, Component::Catalog};
        if (!args.AtEnd()) which = {ParseComponent(args.Word("store or catalog"))};
        args.End();
        std::string error;
        for (Component c : which)
            if (!RegisterComponent(session.BinDir(), c, error)) throw ScriptError(error);
    } else if (op == "broken") {
        // Registered, but its library is not there.
        Component c = ParseComponent(args.Word("store or catalog"));
        args.End();
        UnregisterComponent(c);
        std::string key = ClsidKey(c, "HKCU") + "\\InprocServer32";
        WriteRegistry(key, u"", REG_SZ, RegSzBytes(U16(session.TempDir() + "/missing-component.dll")));
    } else {
        throw ScriptError("unknown component operation \"" + op + "\"");
    }
}

// ---- the local time-stamp service ----

// tsa start NAME [FAULT] sets ${NAME} to its URL and ${NAME_CA} to its CA file; after tsa stop NAME
// the URL names a port that refuses connections.
void TsaInstruction(Session& session, Args& args) {
    std::string op = Lower(args.Word("start or stop"));
    std::string name = args.Word("name");
    if (name == "TMP" || name == "BIN" || name == "SCRIPTDIR") throw ScriptError("\"" + name + "\" is taken");
    if (op == "stop") {
        args.End();
        auto it = session.tsas.find(name);
        if (it == session.tsas.end()) throw ScriptError("no time-stamp service \"" + name + "\" was started");
        it->second->Stop();
        return;
    }
    if (op != "start") throw ScriptError("tsa takes start or stop, not \"" + op + "\"");
    std::string fault = args.AtEnd() ? std::string() : args.Word("fault");
    args.End();
    auto& tsa = session.tsas[name];
    tsa = std::make_unique<LocalTsa>();
    const std::string caFile = session.TempDir() + "/tsa-" + std::to_string(session.NextFileNumber()) + "-ca.pem";
    std::string error;
    if (!tsa->Start(session.BinDir(), caFile, fault, error)) throw ScriptError(error);
    session.SetVariable(name, tsa->Url());
    session.SetVariable(name + "_CA", caFile);
}

// ---- user actions ----

std::string Describe(HWND h, const std::string& name) {
    vnui::ControlState s = vnui::GetControlState(h);
    if (!s.exists) return "control " + name + " does not exist";
    if (!s.enabled) return "control " + name + " is disabled";
    if (!s.visible) return "control " + name + " is hidden";
    if (!s.focused && (s.windowClass == u"EDIT" || s.windowClass == u"COMBOBOX")) {
        HWND f = vnui::FocusWindow();
        CWnd* w = f ? CWnd::FromHandle(f) : nullptr;
        return "control " + name + " did not keep the keyboard focus (it is on " +
               (w ? "control " + std::to_string(w->GetDlgCtrlID()) : std::string("no control")) + ")";
    }
    return "control " + name + " (" + U8(s.windowClass) + ") does not take that action";
}

// Acting through the dialog's own view of the id can meet a namesake of the control meant, such
// as the main dialog's tab control where a page has a box with the same id: say how to name it.
std::string PageHint(Session& session, HWND h, const std::string& name) {
    auto id = ParseInteger(name);
    if (!id) return std::string();
    for (HWND page : session.LivePages()) {
        HWND other = vnui::FindControl(page, static_cast<int>(*id));
        if (other && other != h)
            return "; write " + std::to_string(vnui::DialogTemplateId(page)) + "/" + name + " for the " +
                   U8(vnui::GetControlState(other).windowClass) + " on page " +
                   std::to_string(vnui::DialogTemplateId(page));
    }
    return std::string();
}

thread_local Session* t_session = nullptr;

void Act(bool ok, HWND h, const std::string& name, const char* action) {
    if (ok) return;
    std::string hint = t_session ? PageHint(*t_session, h, name) : std::string();
    throw ScriptError(std::string("cannot ") + action + ": " + Describe(h, name) + hint);
}

// A valid index wins; a number that is none may still be an item's whole text (a key length of
// 128 in a list of three), but never a prefix of one.
int SelectIndex(HWND h, const std::string& which) {
    if (EqualsNoCase(which, "none")) return -1;
    vnui::ControlState s = vnui::GetControlState(h);
    const auto number = ParseInteger(which);
    const bool list = s.windowClass == u"COMBOBOX" || s.windowClass == u"LISTBOX" || s.windowClass == u"SysListView32";
    if (number && !list) return static_cast<int>(*number);  // not a list: the action itself fails
    if (number && *number >= 0 && *number < static_cast<long long>(s.items.size())) return static_cast<int>(*number);
    // An item's text: the first item that equals it (a list view row by its first column).
    std::u16string wanted = U16(which);
    for (size_t i = 0; i < s.items.size(); ++i) {
        std::u16string first = s.items[i].substr(0, s.items[i].find(u'\t'));
        if (s.items[i] == wanted || first == wanted) return static_cast<int>(i);
    }
    if (number)
        throw ScriptError("item index " + which + " is out of range: the list has " + std::to_string(s.items.size()) +
                          (s.items.size() == 1 ? " item" : " items"));
    for (size_t i = 0; i < s.items.size(); ++i)
        if (s.items[i].rfind(wanted, 0) == 0) return static_cast<int>(i);
    throw ScriptError("no item " + Quote(wanted) + " in the list");
}

struct KeyPress {
    int vk = 0;
    unsigned modifiers = 0;
};

// A key name, optionally after modifiers joined by '+': "Tab", "Ctrl+Shift+Tab", "ctrl+pgdn".
KeyPress KeyCode(const std::string& name) {
    static const std::map<std::string, int> keys = {
        {"f1", VK_F1},         {"enter", VK_RETURN}, {"return", VK_RETURN}, {"escape", VK_ESCAPE},
        {"esc", VK_ESCAPE},    {"tab", VK_TAB},      {"space", VK_SPACE},   {"up", VK_UP},
        {"down", VK_DOWN},     {"left", VK_LEFT},    {"right", VK_RIGHT},   {"home", VK_HOME},
        {"end", VK_END},       {"delete", VK_DELETE}, {"backspace", VK_BACK}, {"pgup", VK_PRIOR},
        {"pageup", VK_PRIOR},  {"pgdn", VK_NEXT},    {"pagedown", VK_NEXT}};
    static const std::map<std::string, unsigned> modifiers = {
        {"ctrl", vnui::KeyControl}, {"control", vnui::KeyControl}, {"shift", vnui::KeyShift}, {"alt", vnui::KeyAlt}};
    KeyPress press;
    std::string rest = Lower(name);
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        auto m = modifiers.find(rest.substr(0, plus));
        if (m == modifiers.end()) throw ScriptError("unknown key modifier \"" + rest.substr(0, plus) + "\"");
        press.modifiers |= m->second;
        rest.erase(0, plus + 1);
    }
    auto it = keys.find(rest);
    if (it == keys.end()) throw ScriptError("unknown key \"" + name + "\"");
    press.vk = it->second;
    return press;
}

int AnswerCode(const std::string& word) {
    static const std::map<std::string, int> names = {{"ok", IDOK},       {"cancel", IDCANCEL}, {"abort", IDABORT},
                                                     {"retry", IDRETRY}, {"ignore", IDIGNORE}, {"yes", IDYES},
                                                     {"no", IDNO},       {"close", IDCLOSE},   {"help", IDHELP}};
    auto it = names.find(Lower(word));
    if (it != names.end()) return it->second;
    auto n = ParseInteger(word);
    if (!n) throw ScriptError("answer must be a button id or a name such as OK, not \"" + word + "\"");
    return static_cast<int>(*n);
}

// Waits for the innermost modal dialog to have the template (or for none with 0).
void WaitForDialog(UINT wanted, bool none) {
    // Each round waits for the next event; the deadline's own timer ends the last one.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(3000);
    while (deadline.isActive()) {
        HWND d = vnui::ActiveModalDialog();
        if (none ? d == nullptr : (d && vnui::DialogTemplateId(d) == wanted)) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    HWND d = vnui::ActiveModalDialog();
    std::string open = d ? "dialog " + std::to_string(vnui::DialogTemplateId(d)) + " is open" : "no dialog is open";
    throw ScriptError((none ? std::string("expected no dialog, but ") : "expected dialog " + std::to_string(wanted) + ", but ") +
                      open);
}

HWND TabControl(Args& args) {
    HWND dialog = InnermostDialog();
    if (!dialog) throw ScriptError("no dialog is open");
    int id = 1014;
    if (!args.AtEnd()) id = static_cast<int>(args.Integer("tab control id"));
    HWND tab = GetDlgItem(dialog, id);
    if (!tab || vnui::GetControlState(tab).windowClass != u"SysTabControl32")
        throw ScriptError("dialog " + std::to_string(vnui::DialogTemplateId(dialog)) + " has no tab control " +
                          std::to_string(id) + "; name it: tab <index> <id>");
    return tab;
}

using Handler = std::function<void(Session&, Args&)>;

const std::map<std::string, Handler>& Handlers() {
    static const std::map<std::string, Handler> handlers = {
        {"echo", [](Session& s, Args& a) { s.Out(U8(a.Text("text", true))); }},
        {"print", [](Session& s, Args& a) { PrintInstruction(s, a); }},
        {"expect", [](Session& s, Args& a) { ExpectInstruction(s, a); }},
        {"reg", [](Session&, Args& a) { RegInstruction(a); }},
        {"component", ComponentInstruction},
        {"digitalids",
         [](Session& s, Args& a) {
             a.End();
             PrintDigitalIds(s);
         }},
        {"record", [](Session&, Args& a) { RecordInstruction(a); }},
        {"database",
         [](Session&, Args& a) {
             bool present = PresentAbsent(a, "database");
             a.End();
             vnhost::SetWorkingDatabasePresent(present);
         }},
        {"new",
         [](Session&, Args& a) {
             a.End();
             ResetDrawing();
         }},
        {"open", [](Session& s, Args& a) { RunDrawingCommand(s, a, "open", false); }},
        {"save", [](Session& s, Args& a) { RunDrawingCommand(s, a, "save", false); }},
        {"saveas", [](Session& s, Args& a) { RunDrawingCommand(s, a, "saveas", false); }},
        {"properties", [](Session& s, Args& a) { RunDrawingCommand(s, a, "properties", false); }},
        {"add", [](Session& s, Args& a) { RunDrawingCommand(s, a, "add", false); }},
        {"close", [](Session& s, Args& a) { RunDrawingCommand(s, a, "close", false); }},
        {"setvar", [](Session&, Args& a) { SetvarInstruction(a); }},
        {"product",
         [](Session&, Args& a) {
             std::string what = Lower(a.Word("kind, services, function95, userkey or machinekey"));
             if (what == "kind") vnhost::SetProductKind(static_cast<int>(a.Integer("product kind")));
             else if (what == "services") vnhost::SetInternalServicesPresent(PresentAbsent(a, "services"));
             else if (what == "function95") vnhost::SetInternalFunction95Present(PresentAbsent(a, "function95"));
             else if (what == "userkey") vnhost::SetUserProductKey(a.Text("key"));
             else if (what == "machinekey") vnhost::SetMachineProductKey(a.Text("key"));
             else throw ScriptError("unknown product setting \"" + what + "\"");
             a.End();
         }},
        {"setting",
         [](Session&, Args& a) {
             int number = static_cast<int>(a.Integer("setting number"));
             std::optional<std::u16string> text = a.TextOrNull("text or null");
             vnhost::SetInternalServicesPresent(true);
             vnhost::SetInternalFunction95Present(true);
             vnhost::SetInternalSetting(number, text);
         }},
        {"env",
         [](Session&, Args& a) {
             std::string op = Lower(a.Word("set or unset"));
             std::u16string name = U16(a.Word("variable name"));
             if (op == "set") {
                 std::u16string value = a.Text("value", true);
                 SetEnvironmentVariableW(name.c_str(), value.c_str());
             } else if (op == "unset") {
                 a.End();
                 SetEnvironmentVariableW(name.c_str(), nullptr);
             } else {
                 throw ScriptError("env takes set or unset, not \"" + op + "\"");
             }
         }},
        {"language", [](Session&, Args& a) { vnhost::SetUiLanguage(a.Text("language name")); }},
        {"shortdate",
         [](Session&, Args& a) {
             std::optional<std::u16string> picture = a.TextOrNull("date picture or null");
             if (picture)
                 WriteRegistry("HKCU\\Control Panel\\International", u"sShortDate", REG_SZ, RegSzBytes(*picture));
             else
                 DeleteRegistryValue("HKCU\\Control Panel\\International", u"sShortDate");
         }},
        {"codepage",
         [](Session&, Args& a) {
             std::optional<std::u16string> cp = a.TextOrNull("code page or null");
             const char key[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
             if (cp) WriteRegistry(key, u"ACP", REG_SZ, RegSzBytes(*cp));
             else DeleteRegistryValue(key, u"ACP");
         }},
        {"file", FileInstruction},
        {"tsa", TsaInstruction},
        {"taskdialogs",
         [](Session& s, Args& a) {
             std::string what = Lower(a.Word("present, absent, file or library"));
             if (what == "present") vnhost::SetTaskDialogFile(U16(s.BinDir() + "/TaskDialogs.json"));
             else if (what == "absent") vnhost::SetTaskDialogFile(U16(s.TempDir() + "/no-task-dialogs.json"));
             else if (what == "file") vnhost::SetTaskDialogFile(U16(a.Word("definitions file")));
             else if (what == "library") vnhost::SetTaskDialogLibraryAvailable(PresentAbsent(a, "library"));
             else throw ScriptError("unknown taskdialogs setting \"" + what + "\"");
             a.End();
         }},
        {"load",
         [](Session& s, Args& a) {
             std::string path = a.Word("module path");
             a.End();
             vnhost::ModuleLoadResult r = vnhost::LoadModule(U16(path));
             s.lastLoad = {true, r.loaded, r.status, r.error};
             if (!r.loaded) throw ScriptError(U8(r.error));
         }},
        {"unload",
         [](Session&, Args& a) {
             std::string name = a.Word("module name");
             a.End();
             if (!vnhost::UnloadModule(U16(name))) throw ScriptError("no module \"" + name + "\" is loaded");
         }},
        {"run",
         [](Session&, Args& a) {
             std::string name = a.Word("command name");
             a.End();
             if (!vnhost::RunCommand(U16(name))) throw ScriptError("no command \"" + name + "\" is registered");
         }},
        {"prompt",
         [](Session& s, Args& a) {
             Args line(a.Raw());
             std::string word = line.Word("prompt command");
             if (IsPromptCommand(word) || vnhost::CommandExists(U16(word))) RunPromptCommand(s, line, word);
             else s.Out("Unknown command \"" + word + "\".");
         }},
        {"dialog",
         [](Session&, Args& a) {
             std::string w = a.Word("template id or none");
             a.End();
             if (EqualsNoCase(w, "none")) {
                 WaitForDialog(0, true);
                 return;
             }
             auto id = ParseInteger(w);
             if (!id) throw ScriptError("dialog takes a template id or none, not \"" + w + "\"");
             WaitForDialog(static_cast<UINT>(*id), false);
         }},
        {"type",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             Act(vnui::UserType(h, a.Text("text")), h, name, "type");
         }},
        {"clear",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserClear(h), h, name, "clear");
         }},
        {"click",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserClick(h), h, name, "click");
         }},
        {"check",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             if (vnui::GetControlState(h).checked == BST_UNCHECKED) Act(vnui::UserClick(h), h, name, "check");
             if (vnui::GetControlState(h).checked != BST_CHECKED)
                 throw ScriptError("control " + name + " did not become checked");
         }},
        {"uncheck",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             for (int i = 0; i < 3 && vnui::GetControlState(h).checked != BST_UNCHECKED; ++i)
                 Act(vnui::UserClick(h), h, name, "uncheck");
             if (vnui::GetControlState(h).checked != BST_UNCHECKED)
                 throw ScriptError("control " + name + " did not become unchecked");
         }},
        {"select",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             std::string which = U8(a.Text("item index, text or none"));
             Act(vnui::UserSelect(h, SelectIndex(h, which)), h, name, "select");
         }},
        {"column",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             HWND h = ResolveControl(s, name);
             int column = static_cast<int>(a.Integer("column"));
             a.End();
             Act(vnui::UserColumnClick(h, column), h, name, "click the column header");
         }},
        {"tab",
         [](Session&, Args& a) {
             int index = static_cast<int>(a.Integer("tab index"));
             HWND tab = TabControl(a);
             Act(vnui::UserSwitchTab(tab, index), tab, "tab", "switch tab");
         }},
        {"focus",
         [](Session& s, Args& a) {
             std::string name = a.Word("control id");
             a.End();
             HWND h = ResolveControl(s, name);
             Act(vnui::UserFocus(h), h, name, "focus");
         }},
        {"key",
         [](Session& s, Args& a) {
             KeyPress press = KeyCode(a.Word("key name"));
             HWND target = nullptr;
             std::string name = "focus";
             if (!a.AtEnd()) {
                 name = a.Word("control id");
                 target = ResolveControl(s, name);
             } else {
                 // Where the focus is, when that is inside the innermost dialog; else the dialog.
                 HWND dialog = InnermostDialog();
                 if (!dialog) throw ScriptError("no dialog is open");
                 target = dialog;
                 CWnd* focus = vnui::FocusWindow() ? CWnd::FromHandle(vnui::FocusWindow()) : nullptr;
                 for (CWnd* p = focus; p; p = p->GetParent())
                     if (p->GetSafeHwnd() == dialog) {
                         target = focus->GetSafeHwnd();
                         break;
                     }
             }
             a.End();
             Act(vnui::UserKey(target, press.vk, press.modifiers), target, name, "press the key");
         }},
        {"answer",
         [](Session&, Args& a) {
             std::string kind = Lower(a.Word("msgbox, task or password"));
             if (kind == "password") return AnswerPasswordInstruction(a);
             std::string answer = a.Word("button");
             a.End();
             if (kind == "msgbox") vnui::AnswerNextMessageBox(AnswerCode(answer));
             else if (kind == "task") vnhost::AnswerNextTaskDialog(AnswerCode(answer));
             else throw ScriptError("answer takes msgbox or task, not \"" + kind + "\"");
         }},
        {"shot",
         [](Session&, Args& a) {
             std::string path = a.Word("file");
             a.End();
             HWND d = InnermostDialog();
             if (!d) throw ScriptError("no dialog is open");
             QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
             if (!vnui::SaveScreenshot(d, U16(path))) throw ScriptError("cannot write " + path);
         }},
        {"counts",
         [](Session& s, Args& a) {
             std::string op = Lower(a.Word("mark"));
             a.End();
             if (op != "mark") throw ScriptError("counts takes mark, not \"" + op + "\"");
             s.countMark.clear();
             for (int i = 0; i <= VN_COUNT_HOSTSTRING; ++i) s.countMark.push_back(VnAccountingGet(i));
         }},
        {"records",
         [](Session&, Args& a) {
             std::string op = Lower(a.Word("clear"));
             a.End();
             if (op != "clear") throw ScriptError("records takes clear, not \"" + op + "\"");
             vnhost::ClearRecords();
             vnui::ClearMessageBoxes();
             VnShellClearRecords();
         }},
    };
    return handlers;
}

}  // namespace

bool IsInstruction(const std::string& word) { return Handlers().count(Lower(word)) > 0; }

void RunInstruction(Session& session, Args& args, const std::string& word) {
    auto it = Handlers().find(Lower(word));
    if (it == Handlers().end()) throw ScriptError("unknown instruction \"" + word + "\"");
    Session* outer = t_session;
    t_session = &session;
    try {
        it->second(session, args);
    } catch (...) {
        t_session = outer;
        throw;
    }
    t_session = outer;
}

bool UseComponents(const std::string& binDir, Implementation which, std::string& error) {
    s_chosen = which;
    bool ok = true;
    for (Component c : {Component::Store, Component::Catalog}) {
        std::string failure;
        if (!RegisterComponent(binDir, c, failure)) {
            error += (ok ? "" : "; ") + failure;
            ok = false;
        }
    }
    return ok;
}

bool RegisterComponent(const std::string& binDir, Component which, std::string& error) {
    return RegisterUser(binDir, s_chosen, which, error);
}

// The machine's registration goes too where this user may remove it (a script's own registry).
void UnregisterComponent(Component which) {
    DeleteRegistryKey(ClsidKey(which));
    DeleteRegistryKey(ClsidKey(which, "HKCU"));
}

void SetComponentDataFile(const std::string& path) {
    WriteRegistry(kComponentKey, u"DataFile", REG_SZ, RegSzBytes(U16(path)));
}

// The user's own DataFile, or else the machine's, is kept; vnhost's demo entry is written afresh,
// so that it names this program's demo data even after the program moved.
void EnsureComponentData(const std::string& binDir) {
    const std::string demoName = "/VnSecurityDemo.json\"";
    const std::string user = RegistryValueText(kComponentKey, "DataFile");
    const bool userDemo = user.size() > demoName.size() && user.compare(user.size() - demoName.size(), demoName.size(), demoName) == 0;
    if (user != "absent" && !userDemo) return;
    if (user == "absent" && RegistryValueText("HKLM\\Software\\VnHost\\Components", "DataFile") != "absent") return;
    SetComponentDataFile(binDir + "/VnSecurityDemo.json");
}

}  // namespace vnapp
