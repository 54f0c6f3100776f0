// Application services, the drawing database, system variables, number formatting and help.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <vnuserhooks.h>

#include "HostState.h"

using vnhost::detail::state;

namespace vnhost::detail {

// One instance for the whole host, built on first use, so it is ready even for code that runs
// during static initialization. Access to its contents takes no lock.
State& state()
{
    static State s;
    return s;
}

// Folds only a to z and leaves other letters alone, so the result does not depend on a locale and
// keeps its length.
std::u16string Upper(const std::u16string& s)
{
    std::u16string r = s;
    for (auto& c : r)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return r;
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b)
{
    return Upper(a) == Upper(b);
}

}  // namespace vnhost::detail

namespace vnhost::detail {

// Keeps null and empty apart: null clears the optional, while an empty text is stored as an empty
// string.
static void assignText(std::optional<std::u16string>& to, const WCHAR* from)
{
    if (from)
        to = std::u16string(from);
    else
        to.reset();
}

// Covers the whole capacity and the terminator, not just the current length, since a longer
// earlier text may have left characters behind: a capacity of 7 clears (7 + 1) * 2 = 16 bytes.
// Unlike a plain memset, SecureZeroMemory is not optimized away when the string is about to be
// destroyed.
static void wipeText(std::u16string& text)
{
    SecureZeroMemory(text.data(), (text.capacity() + 1) * sizeof(char16_t));
}

void StoredRecord::wipePassword()
{
    if (password) {
        // Wiping has to come before reset, which gives up the string. The pointer in rec is then
        // cleared so that it does not refer to the old text.
        wipeText(*password);
        password.reset();
    }
    rec.password = nullptr;
}

void StoredRecord::assign(const SecurityParams& from)
{
    // Takes over the numbers, but also the caller's text pointers. These must not stay in rec, so
    // each text is copied below and relink ends the function.
    rec = from;
    std::optional<std::u16string> old;
    // The old password is moved aside and wiped once the new one is stored; assigning over it
    // could release its buffer with the characters still in it.
    old.swap(password);
    assignText(password, from.password);
    if (old)
        wipeText(*old);
    assignText(providerName, from.providerName);
    assignText(certSubject, from.certSubject);
    assignText(certIssuer, from.certIssuer);
    assignText(certSerialNumber, from.certSerialNumber);
    assignText(comment, from.comment);
    assignText(timeServer, from.timeServer);
    relink();
}

// Points the text fields of rec at the strings owned here, or at null where there is none. It must
// run after any change to those strings, because an assignment may move their characters.
void StoredRecord::relink()
{
    auto ptr = [](std::optional<std::u16string>& s) { return s ? s->data() : nullptr; };
    rec.password = ptr(password);
    rec.providerName = ptr(providerName);
    rec.certSubject = ptr(certSubject);
    rec.certIssuer = ptr(certIssuer);
    rec.certSerialNumber = ptr(certSerialNumber);
    rec.comment = ptr(comment);
    rec.timeServer = ptr(timeServer);
}

}  // namespace vnhost::detail

namespace {

// Null means that the setting does not exist. The text belongs to the host and holds until that
// setting is changed or removed.
const WCHAR* InternalSetting(int setting)
{
    auto& settings = state().internalSettings;
    auto it = settings.find(setting);
    return it == settings.end() ? nullptr : it->second.c_str();
}

class HostInternalServices : public VnDbInternalServices {
public:
    void* getFunction(int number) override
    {
        if (number == 95 && state().function95Present) {
            // Assigning to a typed pointer first lets the compiler check the signature, which the
            // cast to void* then erases. The caller must cast back to VnInternalSettingFn.
            VnInternalSettingFn fn = &InternalSetting;
            return reinterpret_cast<void*>(fn);
        }
        return nullptr;
    }
};

class HostDatabase : public VnDbDatabase {};

// Each answer is read from the state at the time of the call, so a setter or ResetHost takes
// effect on a pointer to these services that a module already holds. The key texts hold only until
// the key is changed.
class HostApplicationServices : public VnDbHostApplicationServices {
public:
    VnDbDatabase* workingDatabase() override { return state().databasePresent ? &m_database : nullptr; }
    const WCHAR* getUserRegistryProductKey() override { return state().userProductKey.c_str(); }
    const WCHAR* getMachineRegistryProductKey() override { return state().machineProductKey.c_str(); }
    int productKind() override { return state().productKind; }
    VnDbInternalServices* internalServices() override
    {
        return state().internalServicesPresent ? &m_internal : nullptr;
    }

private:
    HostDatabase m_database;
    HostInternalServices m_internal;
};

// Null stays null, so a clone keeps the difference between an absent and an empty text. The copy
// is freed with SysFreeString.
BSTR CopyCounted(const WCHAR* text)
{
    return text ? SysAllocString(text) : nullptr;
}

void WriteText(WCHAR* buffer, const std::string& text)
{
    // At most 63 characters and the terminator are written; longer text is cut. Widening byte by
    // byte is enough because the formatted numbers are plain ASCII.
    size_t n = std::min<size_t>(text.size(), 63);  // callers give at least 64 characters
    for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<WCHAR>(text[i]);
    buffer[n] = 0;
}

std::string FormatNumber(double value, bool scientific, int precision)
{
    char buf[512];
    // Below 1e15, with the callers' limit of 16 decimals, fixed notation needs at most a sign, 15
    // digits, a point and 16 decimals: 33 characters. From there on the exponent form is used:
    // 1e15 with precision 4 gives 1.0000E+15.
    if (!scientific && std::fabs(value) >= 1e15)
        scientific = true;  // decimal would not fit the buffer
    std::snprintf(buf, sizeof buf, scientific ? "%.*E" : "%.*f", precision, value);
    return buf;
}

}  // namespace

VnDbInternalServices::~VnDbInternalServices() = default;
void* VnDbInternalServices::getFunction(int)
{
    return nullptr;
}

VnDbDatabase::~VnDbDatabase() = default;

// Gives a copy that is independent of the host's record, or null when there is none. The caller
// owns it and must return it through disposeSecurityParams.
const SecurityParams* VnDbDatabase::cloneSecurityParams()
{
    auto& s = state();
    if (!s.record)
        return nullptr;
    const SecurityParams& from = s.record->rec;
    // This copies the host's text pointers too. All seven must be replaced below, or
    // disposeSecurityParams would free memory that the host's record still uses; a new text field
    // needs a line here and one there.
    auto* clone = new SecurityParams(from);
    clone->password = CopyCounted(from.password);
    clone->providerName = CopyCounted(from.providerName);
    clone->certSubject = CopyCounted(from.certSubject);
    clone->certIssuer = CopyCounted(from.certIssuer);
    clone->certSerialNumber = CopyCounted(from.certSerialNumber);
    clone->comment = CopyCounted(from.comment);
    clone->timeServer = CopyCounted(from.timeServer);
    // Paired with the -1 in disposeSecurityParams, so the count is back at its start once every
    // clone has been disposed of.
    VnAccountingAdd(VN_COUNT_SECPARAMS, +1);
    return clone;
}

// The texts are copied, so the caller keeps ownership of params. A null is refused without being
// counted, and the second argument has no effect.
bool VnDbDatabase::setSecurityParams(const SecurityParams* params, bool)
{
    if (!params)
        return false;
    auto& s = state();
    ++s.setSecurityParamsCount;
    if (!s.record)
        s.record.emplace();
    s.record->assign(*params);
    return true;
}

void VnDbDatabase::disposeSecurityParams(const SecurityParams* params)
{
    if (!params)
        return;
    // The strings go before the struct that holds their pointers. SysFreeString accepts null, so
    // absent texts need no test.
    SysFreeString(params->password);
    SysFreeString(params->providerName);
    SysFreeString(params->certSubject);
    SysFreeString(params->certIssuer);
    SysFreeString(params->certSerialNumber);
    SysFreeString(params->comment);
    SysFreeString(params->timeServer);
    delete params;
    VnAccountingAdd(VN_COUNT_SECPARAMS, -1);
}

VnDbHostApplicationServices::~VnDbHostApplicationServices() = default;
// The base answers stand for a host that offers nothing: null, empty keys and kind 0.
// HostApplicationServices overrides all five.
VnDbDatabase* VnDbHostApplicationServices::workingDatabase()
{
    return nullptr;
}
const WCHAR* VnDbHostApplicationServices::getUserRegistryProductKey()
{
    return u"";
}
const WCHAR* VnDbHostApplicationServices::getMachineRegistryProductKey()
{
    return u"";
}
int VnDbHostApplicationServices::productKind()
{
    return 0;
}
VnDbInternalServices* VnDbHostApplicationServices::internalServices()
{
    return nullptr;
}

extern "C" {

// One object serves the whole run, so the pointer stays valid across ResetHost.
VnDbHostApplicationServices* vndbHostApplicationServices()
{
    static HostApplicationServices services;
    return &services;
}

int vnedSetFunHelp(const WCHAR* commandName, const WCHAR* helpFile, const WCHAR* topic, int command)
{
    vnhost::FunHelpCall call;
    call.command = commandName ? commandName : u"";
    // A null and an empty file name both end up as empty text, so this flag keeps them apart. Null
    // command names and topics are not told apart from empty ones.
    call.fileIsNull = helpFile == nullptr;
    call.file = helpFile ? helpFile : u"";
    call.topic = topic ? topic : u"";
    call.number = command;
    state().funHelpCalls.push_back(std::move(call));
    return RTNORM;
}

// A missing variable leaves result untouched. For a text, the caller receives its own copy and
// must release it with vorn_free.
int vnedGetVar(const WCHAR* name, ResultBuffer* result)
{
    if (!name || !result)
        return RTERROR;
    auto& vars = state().sysVars;
    auto it = vars.find(vnhost::detail::Upper(name));
    if (it == vars.end())
        return RTERROR;
    const auto& v = it->second;
    result->next = nullptr;
    result->typeCode = v.type;
    // The members differ in size, so the union is cleared first; otherwise a 16-bit value would
    // leave old bytes beside it.
    std::memset(result->resval.raw, 0, sizeof result->resval.raw);
    switch (v.type) {
    case RTREAL:
    case RTANG:
        result->resval.rreal = v.real;
        break;
    case RTSHORT:
        result->resval.rint = static_cast<int16_t>(v.integer);
        break;
    case RTLONG:
        result->resval.rlong = v.integer;
        break;
    case RTSTR: {
        // The size includes the terminator. The memory must come from malloc, because vorn_free
        // releases it with free and takes back the count added here.
        auto* text = static_cast<WCHAR*>(std::malloc((v.text.size() + 1) * sizeof(WCHAR)));
        std::memcpy(text, v.text.c_str(), (v.text.size() + 1) * sizeof(WCHAR));
        VnAccountingAdd(VN_COUNT_HOSTSTRING, +1);
        result->resval.rstring = text;
        break;
    }
    default:
        return RTERROR;
    }
    return RTNORM;
}

int vnedSetVar(const WCHAR* name, const ResultBuffer* value)
{
    if (!name || !value)
        return RTERROR;
    auto& vars = state().sysVars;
    auto it = vars.find(vnhost::detail::Upper(name));
    if (it == vars.end())
        return RTERROR;  // the host has no such variable
    // The new value is built aside and moved in only at the end, so an unsupported type or a null
    // string leaves the variable as it was. The type comes from the caller and may differ from the
    // earlier one.
    vnhost::detail::SysVar v;
    v.type = value->typeCode;
    switch (value->typeCode) {
    case RTREAL:
    case RTANG:
        v.real = value->resval.rreal;
        break;
    case RTSHORT:
        v.integer = value->resval.rint;
        break;
    case RTLONG:
        v.integer = value->resval.rlong;
        break;
    case RTSTR:
        if (!value->resval.rstring)
            return RTERROR;
        v.text = value->resval.rstring;
        break;
    default:
        return RTERROR;
    }
    it->second = std::move(v);
    return RTNORM;
}

// Unit modes: 1 scientific, 2 decimal (the host's own setting); engineering and architectural
// fall back to decimal here.
int vndbRToS(double value, int unitMode, int precision, WCHAR* buffer)
{
    if (!buffer)
        return RTERROR;
    // A mode of -1 asks for the host's setting, and a negative precision means 4 decimals: 12.5
    // with -1 for both gives "12.5000", and in mode 1 "1.2500E+01".
    if (unitMode == -1)
        unitMode = 2;
    if (precision < 0)
        precision = 4;
    // The upper limit keeps fixed notation within the 63 characters that WriteText can store.
    precision = std::min(precision, 16);
    WriteText(buffer, FormatNumber(value, unitMode == 1, precision));
    return RTNORM;
}

// Unit modes: 0 degrees (the host's own setting), 2 grads, 3 radians; others as degrees.
int vndbAngToS(double value, int unitMode, int precision, WCHAR* buffer)
{
    if (!buffer)
        return RTERROR;
    if (unitMode == -1)
        unitMode = 0;
    if (precision < 0)
        precision = 4;
    precision = std::min(precision, 16);
    std::string text;
    // The value is in radians. Pi with precision 4 gives "3.1416r", "200.0000g" in grads and
    // "180.0000" in degrees, which carry no suffix.
    if (unitMode == 3)
        text = FormatNumber(value, false, precision) + "r";
    else if (unitMode == 2)
        text = FormatNumber(value * 200.0 / M_PI, false, precision) + "g";
    else
        text = FormatNumber(value * 180.0 / M_PI, false, precision);
    WriteText(buffer, text);
    return RTNORM;
}

int vnedHelp(const WCHAR* helpFile, const WCHAR* topic, int command)
{
    vnhost::HelpCall call;
    call.fileIsNull = helpFile == nullptr;
    call.file = helpFile ? helpFile : u"";
    call.topic = topic ? topic : u"";
    call.command = command;
    // Recorded before anything is shown, so attended and unattended runs leave the same record.
    state().helpCalls.push_back(call);
    if (!vnui::IsUnattended()) {
        std::string fileText;
        // The page is chosen by topic alone: "intro" reads help/intro.html in the host's folder,
        // whatever helpFile says. If it cannot be opened, the window still appears, with empty
        // text.
        std::ifstream in(vnhost::detail::ToUtf8(vnhost::detail::HostFolder() + u"/help/" + call.topic + u".html"),
                         std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            fileText = all.str();
        }
        vnhost::detail::ShowHelpWindow(call.topic, vnhost::detail::FromUtf8(fileText));
    }
    return RTNORM;
}

// The text belongs to the host and holds until the language is set again.
const WCHAR* vnudGetProductUILanguage()
{
    return state().uiLanguage.c_str();
}

// Only for texts from vnedGetVar; the strings of a cloned security record belong to
// disposeSecurityParams. Null is ignored and not counted, so the count stays balanced.
void vorn_free(void* memory)
{
    if (!memory)
        return;
    std::free(memory);
    VnAccountingAdd(VN_COUNT_HOSTSTRING, -1);
}

}  // extern "C"
