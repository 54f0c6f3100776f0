// Setup instructions: the drawing's record, system variables, files, components, the local
// time-stamp service.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <map>
#include <vector>

#include <HostApi.h>
#include <vnhost/HostControl.h>

#include "Instructions.h"
#include "LocalTsa.h"
#include "Registry.h"
#include "Session.h"
#include "Setup.h"

namespace vnapp {

namespace {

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

}  // namespace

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
    if (ChosenImplementation() == Implementation::Simulated) return;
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

}  // namespace vnapp
