// Setup instructions: the drawing's record, system variables, files, components, the local
// time-stamp service.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include <HostApi.h>
#include <vnhost/HostControl.h>

#include "Instructions.h"
#include "LocalTsa.h"
#include "RecordFields.h"
#include "Registry.h"
#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

// NSS names a database with its kind ("sql:/path"); a bare folder is taken as an sql: database.
std::string NssDatabaseName(const std::string& given)
{
    // rfind with start 0 matches only at the beginning, so "sql:/home/ids" goes through unchanged.
    for (const char* prefix : {"sql:", "dbm:", "extern:", "rdb:", "multiaccess:"})
        if (given.rfind(prefix, 0) == 0)
            return given;
    // A relative folder is resolved against the host's current folder now, so "ids" in /work
    // becomes "sql:/work/ids" and keeps its meaning wherever the name is read later.
    return "sql:" + QFileInfo(QString::fromStdString(given)).absoluteFilePath().toStdString();
}

// A fresh, empty database of this session's own (never the user's), made on first use.
std::string SessionNssDatabase(Session& session)
{
    // Filled only after certutil succeeded: a failed attempt throws and leaves it empty, so the
    // next call tries again. Once filled, later calls return the same database with whatever was
    // added to it meanwhile.
    static std::string made;
    if (!made.empty())
        return made;
    const QString dir = QString::fromStdString(session.TempDir() + "/nssdb");
    // The folder has to exist before certutil can put a database in it; mkpath also succeeds when
    // it is already there.
    if (!QDir().mkpath(dir))
        throw ScriptError("cannot create " + dir.toStdString());
    // This blocks until certutil ends. The --empty-password option keeps it from asking for a
    // password, which would hold up a script. A negative result means that the process did not
    // start or crashed; a positive one is certutil's own exit code.
    const int rc = QProcess::execute("certutil", {"-N", "-d", "sql:" + dir, "--empty-password"});
    if (rc != 0)
        throw ScriptError("cannot make an empty NSS database in " + dir.toStdString() +
                          " (certutil from libnss3-tools " + (rc < 0 ? "did not run)" : "failed)"));
    made = "sql:" + dir.toStdString();
    return made;
}

// The demo database (its CA trusted for e-mail; Ada Signer usable, Bob Expired, Carol NoSign), made
// for this session by the build's copy of make-nssdb.sh.
std::string SessionDemoDatabase(Session& session)
{
    // Kept by the same rule as the empty database: set only on success, then shared by later
    // calls.
    static std::string made;
    if (!made.empty())
        return made;
    const QString script = QString::fromStdString(session.BinDir() + "/make-nssdb.sh");
    const QString dir = QString::fromStdString(session.TempDir() + "/demo-nssdb");
    // Tested before bash is started, so that the message names the missing script instead of the
    // tools it needs.
    if (!QFileInfo(script).isFile())
        throw ScriptError("no make-nssdb.sh beside the program (a build or an installation puts it there)");
    QProcess maker;
    // The script's error output goes to the host's own, so the tool that failed can be seen there;
    // its normal output is dropped.
    maker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    maker.setStandardOutputFile(QProcess::nullDevice());
    maker.start("bash", {script, dir});
    // The wait has no time limit (-1). It returns false when bash could not be started, and the
    // exit code means something only after a normal exit, so the three tests are needed in this
    // order.
    if (!maker.waitForFinished(-1) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0)
        throw ScriptError("cannot make the demo NSS database in " + dir.toStdString() +
                          " (make-nssdb.sh needs openssl and certutil, pk12util from libnss3-tools)");
    made = "sql:" + dir.toStdString();
    return made;
}

// Accepts the short word or the longer name in either case, so "Store" and "DigitalIdStore" both
// give Component::Store. Other words throw, so callers need no check of their own.
Component ParseComponent(const std::string& word)
{
    std::string w = Lower(word);
    if (w == "store" || w == "digitalidstore")
        return Component::Store;
    if (w == "catalog" || w == "providercatalog")
        return Component::Catalog;
    throw ScriptError("component is store or catalog, not \"" + word + "\"");
}

// Reads one word as a switch; "what" is the subject of the error message too. It does not check
// for further words, which is left to the caller's End().
bool PresentAbsent(Args& args, const char* what)
{
    std::string w = Lower(args.Word(what));
    if (w == "present" || w == "on" || w == "yes")
        return true;
    if (w == "absent" || w == "none" || w == "off" || w == "no")
        return false;
    throw ScriptError(std::string(what) + " is present or absent, not \"" + w + "\"");
}

// ---- the drawing's record ----

struct OwnedRecord {
    // Zeroed, so the text members start as null, which SysFreeString accepts in the destructor.
    SecurityParams r{};
    OwnedRecord() { r.size = sizeof(SecurityParams); }
    // Copies the numbers and pointers first, then replaces each text pointer by a string of its
    // own. Without the loop this object and the source would both free the same strings. A null
    // text stays null, which is distinct from an empty one.
    explicit OwnedRecord(const SecurityParams& from) : r(from)
    {
        for (const TextField& f : kTextFields)
            r.*f.member = r.*f.member ? SysAllocString(r.*f.member) : nullptr;
    }
    // The strings go with this object, so a record handed to SetDrawingRecord is valid only until
    // the instruction returns; the callee must not keep these pointers.
    ~OwnedRecord()
    {
        for (const TextField& f : kTextFields)
            SysFreeString(r.*f.member);
    }
    // A member-wise copy would free the same strings twice.
    OwnedRecord(const OwnedRecord&) = delete;
    OwnedRecord& operator=(const OwnedRecord&) = delete;
};

// A field is set by copying the current record, changing one member and handing the whole record
// back. An error thrown on the way leaves the drawing's record as it was, and the copy frees its
// strings.
void RecordInstruction(Args& args)
{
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
    if (op != "set")
        throw ScriptError("record takes none, default or set, not \"" + op + "\"");
    std::string field = Lower(args.Word("field"));
    const SecurityParams* current = vnhost::DrawingRecord();
    // With no current record, set starts from a zeroed one that has only its size. Both branches
    // build rec in place, so the deleted copy constructor is not needed.
    OwnedRecord rec = current ? OwnedRecord(*current) : OwnedRecord();
    // The field was lower-cased above, so the tables' names must be lower case to be found.
    // Numbers are tried before texts.
    auto number = std::find_if(std::begin(kNumberFields), std::end(kNumberFields),
                               [&](const NumberField& f) { return field == f.name; });
    auto text = std::find_if(std::begin(kTextFields), std::end(kTextFields),
                             [&](const TextField& f) { return field == f.name; });
    if (number != std::end(kNumberFields)) {
        std::string value = args.Word("value");
        args.End();
        std::optional<long long> v = ParseInteger(value);
        // Flags may be given as a number or by name; names are tried only when the value is not a
        // number, and the first message then tells which name was not known.
        if (!v && field == "flags") {
            std::string unknown;
            v = ParseFlags(value, &unknown);
            if (!v)
                throw ScriptError("unknown flag \"" + unknown + "\"");
        }
        if (!v)
            throw ScriptError(field + " must be a number, not \"" + value + "\"");
        rec.r.*number->member = static_cast<uint32_t>(*v);
    } else if (text != std::end(kTextFields)) {
        std::optional<std::u16string> value = args.TextOrNull("value (text, \"\" or null)");
        // A reference to the pointer inside the record, so that freeing and replacing act on the
        // record itself.
        WCHAR*& member = rec.r.*text->member;
        SysFreeString(member);
        // The word null gives a null pointer, while "" gives an allocated string of length 0. The
        // length is passed along, so the text is not cut at an embedded zero character.
        member = value ? SysAllocStringLen(value->data(), static_cast<UINT>(value->size())) : nullptr;
    } else {
        throw ScriptError("unknown record field \"" + field + "\"");
    }
    vnhost::SetDrawingRecord(&rec.r);
}

// ---- system variables ----

void SetVariable(const std::u16string& name, const std::string& option, const std::string& value)
{
    std::string o = Lower(option);
    if (o.empty()) {
        // Keep a numeric variable numeric: "setvar FIELDEVAL 1" stays a 16-bit integer.
        std::u16string d = vnhost::SysVarDescription(name);
        // The part before the colon is the type of the current value: a description such as
        // "5003:1" selects /short, and the new value then goes through the 16-bit branch with its
        // range check. A description with none of the three prefixes selects /text.
        if (d.rfind(u"5003:", 0) == 0)
            o = "/short";
        else if (d.rfind(u"5010:", 0) == 0)
            o = "/long";
        else if (d.rfind(u"5001:", 0) == 0)
            o = "/real";
        else
            o = "/text";
    }
    if (o == "/text") {
        vnhost::SetSysVarText(name, U16(value));
        return;
    }
    if (o == "/real") {
        bool ok = false;
        double v = QString::fromStdString(value).toDouble(&ok);
        if (!ok)
            throw ScriptError("\"" + value + "\" is not a real number");
        vnhost::SetSysVarReal(name, v);
        return;
    }
    auto v = ParseInteger(value);
    if (!v)
        throw ScriptError("\"" + value + "\" is not a whole number");
    if (o == "/short") {
        // Checked before the cast, which would otherwise wrap: 40000 would be stored as -25536.
        if (*v < -32768 || *v > 32767)
            throw ScriptError("\"" + value + "\" does not fit a 16-bit integer");
        vnhost::SetSysVarInt16(name, static_cast<int16_t>(*v));
    } else if (o == "/long") {
        vnhost::SetSysVarInt32(name, static_cast<int32_t>(*v));
    } else {
        throw ScriptError("unknown setvar option \"" + option + "\" (/text, /short, /long, /real, /unset)");
    }
}

void SetvarInstruction(Args& args)
{
    std::u16string name = U16(args.Word("variable name"));
    std::string option;
    // Only looked at, so that a value without an option stays in place for Text below. The option
    // then remains empty and SetVariable picks the type from the variable's current value.
    if (args.PeekWord().rfind('/', 0) == 0)
        option = args.Word("option");
    // Handled before SetVariable because it takes no value.
    if (EqualsNoCase(option, "/unset")) {
        args.End();
        vnhost::RemoveSysVar(name);
        return;
    }
    SetVariable(name, option, U8(args.Text("value", true)));
}

// ---- files ----

void FileInstruction(Session&, Args& args)
{
    std::string op = Lower(args.Word("write or delete"));
    if (op == "delete") {
        std::string path = args.Word("path");
        args.End();
        // The result is ignored on purpose of the instruction's meaning: afterwards the file
        // should be gone, and one that never existed is no error.
        QFile::remove(QString::fromStdString(path));
        return;
    }
    if (op != "write")
        throw ScriptError("file takes write or delete, not \"" + op + "\"");
    FileEncoding enc = FileEncoding::Utf8;
    std::string path = args.Word("path");
    // The encoding stands where the path would, so a match means that the real path is the next
    // word. Without it the file is UTF-8.
    if (EqualsNoCase(path, "-utf16le") || EqualsNoCase(path, "-utf16be") || EqualsNoCase(path, "-utf8")) {
        enc = EqualsNoCase(path, "-utf16le")   ? FileEncoding::Utf16Le
              : EqualsNoCase(path, "-utf16be") ? FileEncoding::Utf16Be
                                               : FileEncoding::Utf8;
        path = args.Word("path");
    }
    // The bytes are made before the file is opened, so an error in the text does not truncate an
    // existing file.
    std::string bytes = PiecesToBytes(args.RestPieces("text", true), enc);
    QFileInfo info(QString::fromStdString(path));
    // Missing parent folders are made, so a script can write into a new folder directly.
    QDir().mkpath(info.absolutePath());
    QFile f(info.absoluteFilePath());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        throw ScriptError("cannot write " + path);
}

// ---- components ----

// The data-file instructions switch back to the simulated components when the real ones were chosen.
void UseSimulated(Session& session)
{
    // When the simulated components are already chosen nothing is registered again, so an earlier
    // unregister or broken stays in force through data, json and demo.
    if (ChosenImplementation() == Implementation::Simulated)
        return;
    std::string error;
    if (!UseComponents(session.BinDir(), Implementation::Simulated, error))
        throw ScriptError(error);
}

void ComponentInstruction(Session& session, Args& args)
{
    std::string op = Lower(args.Word("data, json, demo, real, register, unregister or broken"));
    if (op == "data" || op == "json" || op == "demo")
        UseSimulated(session);
    if (op == "data") {
        std::string path = args.Word("data file");
        args.End();
        if (!QFileInfo::exists(QString::fromStdString(path)))
            throw ScriptError("no such file: " + path);
        // Stored as an absolute path, because the component that reads the setting may not share
        // the script's idea of the current folder.
        SetComponentDataFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString());
    } else if (op == "json") {
        std::string json = args.Raw();
        // Each json instruction gets a new file, so an earlier one is not overwritten. The counter
        // is shared with tsa start: json, tsa start, json gives the numbers 1, 2 and 3.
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
        // Without an argument the session's empty database is used.
        std::string database = args.AtEnd() ? SessionNssDatabase(session) : args.Word("NSS database");
        // The session's own name already begins with "sql:" and passes through unchanged. The bare
        // word demo is reserved for the demo database; a folder of that name can be given as
        // "./demo".
        database = EqualsNoCase(database, "demo") ? SessionDemoDatabase(session) : NssDatabaseName(database);
        args.End();
        WriteRegistry(kComponentKey, u"CertificateDatabase", REG_SZ, RegSzBytes(U16(database)));
        std::string error;
        if (!UseComponents(session.BinDir(), Implementation::Real, error))
            throw ScriptError(error);
    } else if (op == "register") {
        // Without a class: both.
        std::vector<Component> which = {Component::Store, Component::Catalog};
        // A class on the line replaces the default list of both.
        if (!args.AtEnd())
            which = {ParseComponent(args.Word("store or catalog"))};
        args.End();
        std::string error;
        // Registers the libraries of the implementation chosen last, so after component real these
        // are the real ones. It stops at the first failure: if the store fails, the catalog is not
        // tried.
        for (Component c : which)
            if (!RegisterComponent(session.BinDir(), c, error))
                throw ScriptError(error);
    } else if (op == "broken") {
        // Registered, but its library is not there.
        Component c = ParseComponent(args.Word("store or catalog"));
        args.End();
        // The old registrations are removed first, then only the user's entry is written, with a
        // path at which this code puts no library. The class is thus still found but its library
        // cannot be loaded, whereas after unregister the class itself is missing.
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
void TsaInstruction(Session& session, Args& args)
{
    std::string op = Lower(args.Word("start or stop"));
    std::string name = args.Word("name");
    // These names belong to the variables every line can use, so a service may not take them. The
    // comparison is exact: "tmp" is allowed.
    if (name == "TMP" || name == "BIN" || name == "SCRIPTDIR")
        throw ScriptError("\"" + name + "\" is taken");
    if (op == "stop") {
        args.End();
        auto it = session.tsas.find(name);
        if (it == session.tsas.end())
            throw ScriptError("no time-stamp service \"" + name + "\" was started");
        // The service is stopped but stays in the map and its variables stay set, so later lines
        // can still expand ${NAME} to test an unreachable service.
        it->second->Stop();
        return;
    }
    if (op != "start")
        throw ScriptError("tsa takes start or stop, not \"" + op + "\"");
    std::string fault = args.AtEnd() ? std::string() : args.Word("fault");
    args.End();
    // Finds an earlier service of this name or makes an empty entry. The assignment below destroys
    // the earlier one, which stops it, before the new one is started.
    auto& tsa = session.tsas[name];
    tsa = std::make_unique<LocalTsa>();
    const std::string caFile = session.TempDir() + "/tsa-" + std::to_string(session.NextFileNumber()) + "-ca.pem";
    std::string error;
    if (!tsa->Start(session.BinDir(), caFile, fault, error))
        throw ScriptError(error);
    // Set only after a successful start, because the URL is asked of the running service. "tsa
    // start A" sets ${A} and ${A_CA}; a failed start leaves both as they were.
    session.SetVariable(name, tsa->Url());
    session.SetVariable(name + "_CA", caFile);
}

}  // namespace

// Maps each instruction word to its handler. The table is built on the first call and then shared;
// the lambdas adapt handlers that need no session to the common signature.
const InstructionTable& SetupInstructions()
{
    static const InstructionTable table = {
        {"reg", [](Session&, Args& a) { RegInstruction(a); }},
        {"component", ComponentInstruction},
        {"record", [](Session&, Args& a) { RecordInstruction(a); }},
        {"database",
         [](Session&, Args& a) {
             // The whole line is checked before anything changes, so a stray word leaves the
             // setting alone.
             bool present = PresentAbsent(a, "database");
             a.End();
             vnhost::SetWorkingDatabasePresent(present);
         }},
        {"setvar", [](Session&, Args& a) { SetvarInstruction(a); }},
        {"product",
         [](Session&, Args& a) {
             std::string what = Lower(a.Word("kind, services, function95, userkey or machinekey"));
             if (what == "kind")
                 vnhost::SetProductKind(static_cast<int>(a.Integer("product kind")));
             else if (what == "services")
                 vnhost::SetInternalServicesPresent(PresentAbsent(a, "services"));
             else if (what == "function95")
                 vnhost::SetInternalFunction95Present(PresentAbsent(a, "function95"));
             else if (what == "userkey")
                 vnhost::SetUserProductKey(a.Text("key"));
             else if (what == "machinekey")
                 vnhost::SetMachineProductKey(a.Text("key"));
             else
                 throw ScriptError("unknown product setting \"" + what + "\"");
             a.End();
         }},
        {"setting",
         [](Session&, Args& a) {
             int number = static_cast<int>(a.Integer("setting number"));
             std::optional<std::u16string> text = a.TextOrNull("text or null");
             // A setting can be read only through these two, so both are switched on here; this
             // undoes an earlier "product services absent" or "product function95 absent".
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
                 // Changes the host's own environment, so code running in this process sees it at
                 // once.
                 SetEnvironmentVariableW(name.c_str(), value.c_str());
             } else if (op == "unset") {
                 a.End();
                 // A null value removes the variable, unlike set with an empty text.
                 SetEnvironmentVariableW(name.c_str(), nullptr);
             } else {
                 throw ScriptError("env takes set or unset, not \"" + op + "\"");
             }
         }},
        {"language", [](Session&, Args& a) { vnhost::SetUiLanguage(a.Text("language name")); }},
        {"shortdate",
         [](Session&, Args& a) {
             // Null deletes the registry value instead of storing an empty picture, so readers
             // find it missing.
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
             // Stored as text (REG_SZ) although it is a number; null deletes the value.
             if (cp)
                 WriteRegistry(key, u"ACP", REG_SZ, RegSzBytes(*cp));
             else
                 DeleteRegistryValue(key, u"ACP");
         }},
        {"file", FileInstruction},
        {"tsa", TsaInstruction},
        {"taskdialogs",
         [](Session& s, Args& a) {
             // The words present, absent and file each replace the definitions path, so the last
             // one wins; absent names a file that this code does not create. The word library is a
             // separate switch and leaves the path alone.
             std::string what = Lower(a.Word("present, absent, file or library"));
             if (what == "present")
                 vnhost::SetTaskDialogFile(U16(s.BinDir() + "/TaskDialogs.json"));
             else if (what == "absent")
                 vnhost::SetTaskDialogFile(U16(s.TempDir() + "/no-task-dialogs.json"));
             else if (what == "file")
                 vnhost::SetTaskDialogFile(U16(a.Word("definitions file")));
             else if (what == "library")
                 vnhost::SetTaskDialogLibraryAvailable(PresentAbsent(a, "library"));
             else
                 throw ScriptError("unknown taskdialogs setting \"" + what + "\"");
             a.End();
         }},
    };
    return table;
}

}  // namespace vnapp
