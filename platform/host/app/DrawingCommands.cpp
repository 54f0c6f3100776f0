/*
 * Runs the commands that open, save, edit and close the one current drawing, and answers script
 * queries about it and about the last signature check. Opening goes from reading through the
 * signature check and the password to replacing s_current, so a refusal on the way leaves the
 * current drawing as it was. Saving takes its security settings from the host's drawing record and
 * signs through a callback that DrawingFile::Save is given. s_current and s_lastSignature are
 * shared by the commands and the queries, and ResetDrawing clears both together with the host's
 * record.
 */
#include "DrawingCommands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <HostApi.h>
#include <afxwin.h>
#include <vnhost/HostControl.h>
#include <vnwin32/windows.h>

#include <Drawing.h>
#include <DrawingFile.h>
#include <DrawingSigner.h>
#include <SignatureCheck.h>

#include "PasswordPrompt.h"

namespace vnapp {

namespace {

using vndrawing::DrawingFile;
using vndrawing::SecretBytes;
using vndrawing::SecuritySettings;

// Counts the wrong answers for one OPEN: the first two lead to another prompt, the third ends the
// command.
constexpr int kPasswordAttempts = 3;

// The drawing being worked on and what is known of its file. signaturePresent describes the file
// as it was last opened or saved: editing the drawing does not change it, and it says nothing
// about whether the signature is valid.
struct Current {
    vndrawing::Drawing drawing;
    std::string path;  // empty: never saved
    bool signaturePresent = false;
} s_current;

// The signature report of the last OPEN (kept when the file was refused, so scripts can read why).
vndrawing::SignatureReport s_lastSignature;

// Keeps a null string apart from an empty one: null becomes an absent value, "" becomes a present
// but empty text. SetRecordFrom turns an absent value back into null.
std::optional<std::string> Utf8(const WCHAR* s)
{
    if (!s)
        return std::nullopt;
    return U8(s);
}

// Copies a host record into the form the drawing file stores. A null record gives settings with
// present left unset, which SetRecordFrom turns back into no record. The password is left out on
// purpose of the settings; Save reads it from the record separately.
SecuritySettings SettingsOf(const SecurityParams* r)
{
    SecuritySettings s;
    if (!r)
        return s;
    s.present = true;
    s.size = r->size;
    s.flags = r->flags;
    s.providerType = r->providerType;
    s.algorithmId = r->algorithmId;
    s.keyLength = r->keyLength;
    s.providerName = Utf8(r->providerName);
    s.certSubject = Utf8(r->certSubject);
    s.certIssuer = Utf8(r->certIssuer);
    s.certSerialNumber = Utf8(r->certSerialNumber);
    s.comment = Utf8(r->comment);
    s.timeServer = Utf8(r->timeServer);
    return s;
}

// The record the file's settings describe, with the password that opened it.
void SetRecordFrom(const SecuritySettings& s, const SecretBytes& password)
{
    if (!s.present) {
        vnhost::SetDrawingRecord(nullptr);
        return;
    }
    // Owns the converted texts. The record below holds bare pointers into them, so they have to
    // live until SetDrawingRecord has returned.
    std::optional<std::u16string> texts[6];
    // The order here fixes the indexes used for texts below: 0 is the provider name, 5 the time
    // server. A new text has to be added in both places, and the array sizes and the loop bound
    // raised.
    const std::optional<std::string>* from[6] = {&s.providerName,     &s.certSubject, &s.certIssuer,
                                                 &s.certSerialNumber, &s.comment,     &s.timeServer};
    for (int i = 0; i < 6; ++i)
        if (*from[i])
            texts[i] = U16(**from[i]);
    // Takes the optional by reference, because a pointer into a copy would dangle as soon as the
    // lambda returned.
    auto ptr = [](std::optional<std::u16string>& t) { return t ? t->data() : nullptr; };
    std::u16string pw = password.ToUtf16();
    SecurityParams r{};
    r.size = s.size;
    r.flags = s.flags;
    r.providerType = s.providerType;
    r.algorithmId = s.algorithmId;
    r.keyLength = s.keyLength;
    // Without the encryption flag the record gets a null password, whatever was passed in.
    r.password = (s.flags & SecuritySettings::kEncryptData) ? pw.data() : nullptr;
    r.providerName = ptr(texts[0]);
    r.certSubject = ptr(texts[1]);
    r.certIssuer = ptr(texts[2]);
    r.certSerialNumber = ptr(texts[3]);
    r.comment = ptr(texts[4]);
    r.timeServer = ptr(texts[5]);
    vnhost::SetDrawingRecord(&r);
    // Has to follow SetDrawingRecord, as r.password may point into this buffer until then.
    SecretBytes::Wipe(pw);
}

// A failure: a message box (recorded, answered in scripts), and a line at the prompt.
void Report(Session& session, bool atPrompt, const std::string& text, UINT icon = MB_ICONERROR)
{
    std::u16string t = U16(text);
    MessageBoxW(nullptr, t.c_str(), u"vnhost", MB_OK | icon);
    if (atPrompt)
        session.Out(text);
}

// The success and cancel messages go through here: unlike Report it shows no message box, so a
// script run gets no output from it.
void Say(Session& session, bool atPrompt, const std::string& text)
{
    if (atPrompt)
        session.Out(text);
}

// Makes a relative name absolute against the folder that is current now, so that a later SAVE
// without a name reaches the same file even if the working folder has changed since. The file need
// not exist.
std::string Absolute(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

// Works on local variables until the file is read, its signature judged and its content decrypted,
// and returns early on a refusal. Only the last signature report changes before that point. A
// signature that is merely not valid, but intact and not marked unsafe, gives a warning and the
// file still opens.
void Open(Session& session, const std::string& path, bool atPrompt)
{
    DrawingFile file;
    std::string why;
    const std::string shown = "\"" + path + "\"";
    // The status is kept and acted on only in the switch further down, because the signature
    // report has to come first even for a file that did not read well.
    const DrawingFile::Status read = DrawingFile::Read(path, file, why);
    s_lastSignature = vndrawing::SignatureReport();
    // A signed file's report comes before anything else, also when a part does not match; so does a
    // file whose settings ask for a signature that is not there.
    bool isDefault = false;
    // The time-stamp and revocation settings are loaded anew for each OPEN, so a changed
    // configuration counts from the next file on.
    s_lastSignature =
        vndrawing::SignatureCheck::Check(file.Parts(), vndrawing::DrawingSigner::ConfiguredDatabase(isDefault),
                                         vntsp::LoadSettings(), vndrawing::RevocationOptions::Load());
    if (s_lastSignature.present) {
        const std::string text = "Signature of " + shown + ":\n" + s_lastSignature.Text();
        Report(session, atPrompt, text, s_lastSignature.Valid() ? MB_ICONINFORMATION : MB_ICONWARNING);
        // These two refusals return before the read status is looked at, so a signed file that was
        // changed is reported as changed and not as damaged.
        if (!s_lastSignature.intact)
            return Report(session, atPrompt,
                          shown + " was changed after signing (" + s_lastSignature.changed +
                              "); it was not opened and the current drawing is unchanged.");
        if (s_lastSignature.unsafe)
            return Report(session, atPrompt,
                          "The signature of " + shown + " cannot be trusted (" +
                              vndrawing::SignatureCheck::kUnsafe +
                              "); it was not opened and the current drawing is unchanged.");
    }
    switch (read) {
    case DrawingFile::Status::Ok:
        break;
    case DrawingFile::Status::Missing:
        return Report(session, atPrompt, "Cannot open " + shown + ": " + why + ".");
    case DrawingFile::Status::TooLarge:
        return Report(session, atPrompt, "Cannot open " + shown + ": " + why + ".");
    case DrawingFile::Status::Foreign:
        return Report(session, atPrompt, shown + " is not a vnhost drawing; the current drawing is unchanged.");
    default:
        return Report(session, atPrompt, shown + " is damaged (" + why + "); the current drawing is unchanged.");
    }
    // Receives the decrypted content. It stays local, so a wrong password or a damaged part cannot
    // touch the current drawing.
    vndrawing::Drawing drawing;
    SecretBytes password;
    const std::string name = QFileInfo(QString::fromStdString(path)).fileName().toStdString();
    // There is no bound in the loop header; each pass ends in a break, a return or another try
    // after a wrong password. Wrong, wrong, right opens the file on attempt 3, while a third wrong
    // answer returns.
    for (int attempt = 1;; ++attempt) {
        // An unencrypted file skips the prompt and goes to Unlock with an empty password.
        if (file.Encrypted() && !PasswordPrompt::Ask(name, attempt, password)) {
            return Say(session, atPrompt, "Opening " + shown + " was cancelled; the current drawing is unchanged.");
        }
        DrawingFile::Status s = file.Unlock(password, drawing, why);
        if (s == DrawingFile::Status::Ok)
            break;
        if (s == DrawingFile::Status::WrongPassword) {
            if (attempt >= kPasswordAttempts) {
                return Report(session, atPrompt, "The password is not correct; " + shown + " was not opened.");
            }
            Report(session, atPrompt, "The password is not correct.", MB_ICONWARNING);
            // The rejected password is dropped before the next prompt.
            password.Clear();
            continue;
        }
        return Report(session, atPrompt, shown + " is damaged (" + why + "); the current drawing is unchanged.");
    }
    // Only now, with everything checked and decrypted, does the drawing replace the current one.
    vndrawing::SignatureReport report = std::move(s_lastSignature);
    // ResetDrawing also clears s_lastSignature, which is why the report is moved out before it and
    // put back after it.
    ResetDrawing();
    s_lastSignature = std::move(report);
    s_current.drawing = std::move(drawing);
    s_current.path = Absolute(path);
    s_current.signaturePresent = file.HasSignature();
    // Comes after ResetDrawing, which sets the host's record to null and would otherwise undo
    // this.
    SetRecordFrom(file.Settings(), password);
    Say(session, atPrompt, "Opened " + shown + (file.Encrypted() ? " (encrypted)." : "."));
}

// Any answer but Yes counts as no, so a failed or closed box never leads to saving without a
// signature or a time stamp.
bool AskYesNo(Session& session, bool atPrompt, const std::string& text)
{
    std::u16string t = U16(text);
    if (atPrompt)
        session.Out(text);
    return MessageBoxW(nullptr, t.c_str(), u"vnhost", MB_YESNO | MB_ICONWARNING) == IDYES;
}

// The database password or a token's PIN, in the host's password dialog.
bool AskSigningSecret(const std::string& token, bool internalDatabase, bool retry, SecretBytes& secret)
{
    // The retry sentence is put before the question, and its wording follows the kind of secret: a
    // password for the internal database, a PIN for a token.
    std::string question =
        retry ? (internalDatabase ? "The password was not correct. " : "The PIN was not correct. ") : std::string();
    question += internalDatabase ? "Enter the password of the certificate database to sign with your digital ID:"
                                 : "Enter the PIN of the token \"" + token + "\" to sign with your digital ID:";
    return PasswordPrompt::AskSecret(internalDatabase ? "Certificate database password" : "Token PIN", question,
                                     secret);
}

// Carries what happened in SignForSave out of the signing callback to Save, which needs it for its
// messages. DrawingFile::Save itself hands back just a status and a text.
struct SignOutcome {
    bool declined = false;  // the user chose not to save
    bool signedIt = false;
    bool timeStamped = false;
    std::string revocationNote;  // signed although its revocation could not be learnt
};

// Makes signature.p7s for a save; each failure offers to save without what failed.
bool SignForSave(Session& session, bool atPrompt, const SecuritySettings& settings, const std::string& manifest,
                 std::string& signature, SignOutcome& outcome)
{
    vndrawing::SignRequest request;
    bool isDefault = false;
    request.database = vndrawing::DrawingSigner::ConfiguredDatabase(isDefault);
    // The signer is named by up to three texts from the record. One that is absent there stays at
    // the request's default.
    if (settings.certSubject)
        request.subject = U16(*settings.certSubject);
    if (settings.certIssuer)
        request.issuer = U16(*settings.certIssuer);
    if (settings.certSerialNumber)
        request.serialNumber = U16(*settings.certSerialNumber);
    request.comment = settings.comment;
    request.ask = AskSigningSecret;
    std::string why;
    request.revocation = vndrawing::RevocationOptions::Load();
    vndrawing::RevocationVerdict revocation;
    if (vndrawing::DrawingSigner::Sign(request, manifest, signature, why, &revocation) !=
        vndrawing::DrawingSigner::Status::Ok) {
        // Whatever a failed attempt left in signature is cleared, so that answering Yes returns
        // true with an empty signature and signedIt unset: the drawing is saved unsigned.
        // Answering No sets declined and stops the save.
        signature.clear();
        if (AskYesNo(session, atPrompt, "The drawing cannot be signed: " + why + ".\nSave it unsigned?"))
            return true;
        outcome.declined = true;
        return false;
    }
    outcome.signedIt = true;
    // A note is due only when revocation checking is on and yet gave no answer. With checking off,
    // a missing answer is what was configured.
    if (request.revocation.mode != vnnss::RevocationCheck::kOff &&
        revocation.state == vndrawing::RevocationVerdict::State::NotChecked)
        outcome.revocationNote = "the ID's revocation was not checked: " + revocation.why;
    // No server in the record: the signing time is this computer's, no token.
    if (!(settings.flags & SecuritySettings::kAddTimestamp) || !settings.timeServer)
        return true;
    // The entry in the record is not used as an address directly; ServerOfEntry takes the server
    // out of it. If none comes out, nothing is contacted and the user gets the same choice as when
    // the server fails.
    const std::string server = vndrawing::DrawingSigner::ServerOfEntry(*settings.timeServer);
    if (server.empty())
        why = "the time-server entry \"" + *settings.timeServer + "\" names no server";
    else if (vndrawing::DrawingSigner::AddTimeStamp(server, vntsp::LoadSettings(), signature, why)) {
        outcome.timeStamped = true;
        return true;
    }
    // Yes keeps the signature and returns true with signedIt set and timeStamped unset, so Save
    // reports "signed" alone. No sets declined, and signedIt stays set although nothing is saved;
    // Save returns before reading it.
    if (AskYesNo(session, atPrompt,
                 "No time stamp was obtained: " + why + ".\nSave the drawing signed without a time stamp?"))
        return true;
    outcome.declined = true;
    return false;
}

// Builds the settings from the host's record as it stands now, so changes made to the record since
// the file was opened take effect. The current path and the signature flag are updated only after
// a successful save: a failed SAVEAS leaves the drawing tied to its old file.
void Save(Session& session, const std::string& path, bool atPrompt)
{
    const SecurityParams* record = vnhost::DrawingRecord();
    SecuritySettings settings = SettingsOf(record);
    SecretBytes password;
    // The password is taken only when encryption is asked for, so an empty one later means that
    // the file was not encrypted.
    if (record && (record->flags & SECOPT_ENCRYPT_DATA))
        password = SecretBytes(record->password);
    std::string why;
    const std::string shown = "\"" + path + "\"";
    vndrawing::SaveOptions options;
    SignOutcome outcome;
    // Without the signing flag no callback is set. The lambda captures this function's locals by
    // reference and so must not be kept beyond the DrawingFile::Save call below.
    if (settings.present && (settings.flags & SecuritySettings::kSignData))
        options.sign = [&](const std::string& manifest, std::string& signature, std::string& whyNot) {
            if (SignForSave(session, atPrompt, settings, manifest, signature, outcome))
                return true;
            whyNot = "saving was cancelled";
            return false;
        };
    switch (DrawingFile::Save(path, s_current.drawing, settings, password, why, options)) {
    case DrawingFile::Status::Ok:
        break;
    case DrawingFile::Status::Refused:
        // Refused can mean the user's own No in SignForSave or settings that cannot be used.
        // declined tells them apart: the first needs just a line at the prompt, the second an
        // error with advice.
        if (outcome.declined)
            return Say(session, atPrompt, "The drawing was not saved.");
        return Report(session, atPrompt,
                      "The drawing was not saved: " + why + ". Change it in SECURITYOPTIONS and save again.");
    default:
        return Report(session, atPrompt, "Cannot save " + shown + ": " + why + ".");
    }
    s_current.path = Absolute(path);
    // An unsigned save clears the flag, also when the file opened before was signed.
    s_current.signaturePresent = outcome.signedIt;
    std::string what;
    if (!password.Empty())
        what = "encrypted";
    if (outcome.signedIt)
        what += std::string(what.empty() ? "" : ", ") + "signed";
    // Needs no test for an empty text: timeStamped is set only after signedIt, so "signed" is
    // already there. A full set reads "encrypted, signed, time-stamped".
    if (outcome.timeStamped)
        what += ", time-stamped";
    Say(session, atPrompt,
        "Saved " + shown + (what.empty() ? "." : " (" + what + ").") +
            (outcome.revocationNote.empty() ? std::string() : " Note: " + outcome.revocationNote + "."));
}

}  // namespace

// Matches whole words without regard to case. The list has to agree with the branches of
// RunDrawingCommand: a word added here alone would be accepted and then do nothing.
bool IsDrawingCommand(const std::string& word)
{
    for (const char* c : {"open", "save", "saveas", "properties", "add", "close"})
        if (EqualsNoCase(word, c))
            return true;
    return false;
}

// Dispatches on the lower-cased word and reads the arguments that command needs. Wrong usage is
// thrown as a ScriptError, while failures with files are reported by Open and Save.
void RunDrawingCommand(Session& session, Args& args, const std::string& word, bool atPrompt)
{
    std::string cmd = Lower(word);
    if (cmd == "open") {
        std::string path = U8(args.Text("file"));
        Open(session, path, atPrompt);
    } else if (cmd == "save" || cmd == "saveas") {
        // Only SAVE with nothing after it falls back to the current path; SAVEAS has to name its
        // file. For a drawing that was never saved that path is empty, which the next test turns
        // into an error.
        std::string path = cmd == "save" && args.AtEnd() ? s_current.path : U8(args.Text("file"));
        if (path.empty())
            throw ScriptError("the drawing has no file yet; use SAVEAS <file>");
        Save(session, path, atPrompt);
    } else if (cmd == "properties") {
        std::string name = Lower(args.Word("property name"));
        std::string value = U8(args.Text("value", true));
        if (!s_current.drawing.SetProperty(name, value))
            throw ScriptError("unknown property \"" + name + "\" (title, subject, author, keywords, comments)");
        Say(session, atPrompt, name + " = " + Quote(U16(value)));
    } else if (cmd == "add") {
        if (!s_current.drawing.AddEntity(U8(args.Text("entity text"))))
            throw ScriptError("an entity is one line of text");
        Say(session, atPrompt, "Added entity " + std::to_string(s_current.drawing.EntityCount()) + ".");
    } else if (cmd == "close") {
        // Stands before the reset so that, if End throws on leftover arguments, the drawing is
        // still there.
        args.End();
        ResetDrawing();
        Say(session, atPrompt, "Drawing closed.");
    }
}

// Brings back the state of a new drawing without a name: no content, no signature report, a
// working database and no security record. It asks nothing about unsaved changes. A caller that
// wants to keep the signature report has to save it first, as Open does.
void ResetDrawing()
{
    s_current = Current();
    s_lastSignature = vndrawing::SignatureReport();
    vnhost::SetWorkingDatabasePresent(true);
    vnhost::SetDrawingRecord(nullptr);
}

// Queues the answer a script gives in advance for a password prompt. Null stays distinct from an
// empty password, and the local copy is wiped once it has been handed over.
void AnswerPasswordInstruction(Args& args)
{
    std::optional<std::u16string> answer = args.TextOrNull("password or null");
    PasswordPrompt::QueueAnswer(answer);
    if (answer)
        SecretBytes::Wipe(*answer);
}

// Answers a script's query about the current drawing. The next word is only peeked at: if it is no
// known target it stays unread for the caller, and the value is the whole drawing as JSON.
DrawingValue DrawingTarget(Args& args)
{
    DrawingValue v;
    static const char* const kTargets[] = {"file",     "title", "subject", "author",    "keywords",
                                           "comments", "count", "entity",  "signature", "prompts"};
    std::string what = Lower(args.PeekWord());
    bool known = false;
    for (const char* t : kTargets)
        known = known || what == t;
    if (known)
        args.Word("drawing target");
    const vndrawing::Drawing& d = s_current.drawing;
    if (!known) {
        QJsonObject o;
        o.insert("file", s_current.path.empty() ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(QString::fromStdString(s_current.path)));
        o.insert("properties", d.PropertiesJson());
        QJsonArray entities;
        // The length is passed along, so the text does not have to end in a zero.
        for (size_t i = 0; i < d.EntityCount(); ++i)
            entities.append(QString::fromUtf8(d.Entity(i).data(), qsizetype(d.Entity(i).size())));
        o.insert("entities", entities);
        v.text = U16(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
        v.raw = true;
    } else if (what == "file") {
        v.isNull = s_current.path.empty();
        v.text = U16(s_current.path);
        v.quoted = true;
    } else if (vndrawing::Drawing::IsPropertyName(what)) {
        // The five property names reach this branch through IsPropertyName. A name in kTargets
        // that no branch accepts would give back an untouched value.
        v.text = U16(d.Property(what));
        v.quoted = true;
    } else if (what == "count") {
        v.number = static_cast<long long>(d.EntityCount());
    } else if (what == "entity") {
        long long n = args.Integer("entity index");
        // Indexes start at 0: with three entities, 0 to 2 are valid, and 3 or -1 throws.
        if (n < 0 || static_cast<size_t>(n) >= d.EntityCount())
            throw ScriptError("entity " + std::to_string(n) + " does not exist (the drawing has " +
                              std::to_string(d.EntityCount()) + ")");
        v.text = U16(std::string(d.Entity(static_cast<size_t>(n))));
        v.quoted = true;
    } else if (what == "signature") {
        v.text = s_current.signaturePresent ? u"present" : u"none";
    } else if (what == "prompts") {
        v.number = PasswordPrompt::TimesAsked();
    }
    return v;
}

// Answers a script's query about the signature check of the last OPEN, also one that refused the
// file. SAVE does not refresh this report, so it can differ from what DrawingTarget gives for
// "signature". An unknown word stays unread and yields the summary.
DrawingValue SignatureTarget(Args& args)
{
    const vndrawing::SignatureReport& r = s_lastSignature;
    DrawingValue v;
    static const char* const kFields[] = {"status", "signer", "issuer", "email",   "fingerprint", "reason",
                                          "time",   "tsa",    "report", "comment", "revocation"};
    std::string what = Lower(args.PeekWord());
    bool known = false;
    for (const char* f : kFields)
        known = known || what == f;
    if (!known) {
        v.text = U16(r.Summary());
        v.raw = true;
        return v;
    }
    args.Word("signature field");
    v.quoted = true;
    if (what == "status") {
        v.quoted = false;
        // The order decides: a signature over changed content reads "changed" whatever Valid says,
        // and "invalid" is left for one that is intact but fails for another reason.
        v.text = !r.present ? u"none" : !r.intact ? u"changed" : r.Valid() ? u"valid" : u"invalid";
    } else if (what == "signer") {
        v.text = U16(r.signedBy);
    } else if (what == "issuer") {
        v.text = U16(r.issuedBy);
    } else if (what == "email") {
        v.text = U16(r.signerEmail);
    } else if (what == "fingerprint") {
        v.text = U16(r.fingerprint);
    } else if (what == "reason") {
        v.number = r.reason;
    } else if (what == "time") {
        // The time, like the TSA's subject below, is null unless the stamp was verified, so a
        // script cannot take an unproven time for a proven one.
        v.isNull = !r.timeStampVerified;
        v.text = U16(r.timeStampTime);
    } else if (what == "tsa") {
        v.isNull = !r.timeStampVerified;
        v.text = U16(r.tsaSubject);
    } else if (what == "comment") {
        v.text = U16(r.comment);
    } else if (what == "revocation") {
        // Only a signer that was otherwise valid is judged for revocation.
        v.isNull = !r.intact || r.unsafe || r.reason != 0 || !r.judgeProblem.empty();
        v.text = U16(r.RevocationText());
    } else {
        // Of the known fields only "report" gets here. A name added to kFields without a branch of
        // its own would also return the full report.
        v.text = U16(r.Text());
    }
    return v;
}

}  // namespace vnapp
