/*
 * Turns argv into a CommandLine: a run mode with its session options, or an error text. The checks
 * run in a fixed order and the first that matches or fails returns at once: syntax, stray
 * arguments, help, version, then the option values. Nothing is printed and nothing exits here, so
 * the outcome lies wholly in the returned struct. The help text is filled in before the first
 * check and is there beside an error too.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>

namespace vnapp {

namespace {

// The watchdog counts milliseconds in an int, with a margin for the last line's clean-up.
constexpr long long kMaxTimeoutSeconds = 2000000;

// toStdString gives UTF-8 whatever the locale, so every string in the result is UTF-8.
std::string Std(const QString& s)
{
    return s.toStdString();
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The CAD host: a command prompt on the terminal and in its window, or a script that drives a whole "
        "session unattended."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption script(QStringLiteral("script"),
                                    QStringLiteral("Run the script unattended and exit (0 when every line succeeded, "
                                                   "1 at the first failed line, 2 when the time ran out)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption shot(QStringLiteral("shot"),
                                  QStringLiteral("Save a PNG of every dialog as it is shown (<template>-<n>.png)."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption registry(QStringLiteral("registry"),
                                      QStringLiteral("Registry folder (default: VN_REGISTRY_DIR, else the user's; a "
                                                     "script gets a fresh one)."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption load(QStringLiteral("load"), QStringLiteral("Load a module at startup (repeatable)."),
                                  QStringLiteral("MODULE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Longest time a script may run (default 120; 0: no limit)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption registerComponents(
        QStringLiteral("register-components"),
        QStringLiteral("Register the component libraries beside the program for the machine, then exit."));
    parser.addOptions({help, version, script, shot, registry, load, timeout, registerComponents});

    CommandLine result;
    // Without an application object Qt writes the placeholder <executable_name> into the usage
    // line, so the program's name is put in by hand.
    result.helpText = Std(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("vnhost")));

    // argv[0] goes in as well: parse() takes the first entry for the program name and skips it.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // parse() and not process(): process() prints and exits by itself on an error.
    if (!parser.parse(args)) {
        result.error = Std(parser.errorText());
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.error = "Unexpected argument '" + Std(parser.positionalArguments().first()) + "'.";
        return result;
    }
    // Help and version win over bad option values: "--help --timeout x" still shows the help. An
    // unknown option has been refused above.
    if (parser.isSet(help)) {
        result.mode = RunMode::Help;
        return result;
    }
    if (parser.isSet(version)) {
        result.mode = RunMode::Version;
        return result;
    }

    // A repeated single-valued option would silently drop all but one value.
    for (const QCommandLineOption* single : {&script, &shot, &registry, &timeout}) {
        const QStringList values = parser.values(*single);
        if (values.size() > 1) {
            result.error = "--" + Std(single->names().first()) + " is given more than once.";
            return result;
        }
        // "--script=" is refused here, so an empty string in Options later means that the option
        // was not given. The --register-components check below relies on that.
        for (const QString& v : values)
            if (v.isEmpty()) {
                result.error = "--" + Std(single->names().first()) + " needs a value.";
                return result;
            }
    }
    Options& o = result.options;
    o.script = Std(parser.value(script));
    o.shotDir = Std(parser.value(shot));
    o.registryDir = Std(parser.value(registry));
    for (const QString& m : parser.values(load)) {
        if (m.isEmpty()) {
            result.error = "--load needs a module.";
            return result;
        }
        o.modules.push_back(Std(m));
    }
    // Without --timeout the default in Options stays as it is.
    if (parser.isSet(timeout)) {
        bool ok = false;
        const QString text = parser.value(timeout);
        const long long seconds = text.toLongLong(&ok, 10);
        // toLongLong takes a leading sign and blanks: only plain digits are seconds.
        bool digits = !text.isEmpty();
        for (QChar c : text)
            digits = digits && c >= u'0' && c <= u'9';
        // "+5" converts to 5 but fails the digit test, "2000001" is over the limit, and a number
        // too long for long long clears ok.
        if (!ok || !digits || seconds > kMaxTimeoutSeconds) {
            result.error = "--timeout takes a whole number of seconds from 0 to " + std::to_string(kMaxTimeoutSeconds) +
                           ", not \"" + Std(text) + "\".";
            return result;
        }
        // At most 2000000 here, so the cast loses nothing; in milliseconds that is 2000000000,
        // still below the int limit of 2147483647.
        o.timeoutSeconds = static_cast<int>(seconds);
    }
    if (parser.isSet(registerComponents)) {
        // The timeout is asked of the parser, because its value in Options is a number that cannot
        // show whether the option was given.
        if (!o.script.empty() || !o.shotDir.empty() || !o.modules.empty() || parser.isSet(timeout)) {
            result.error = "--register-components takes no other option but --registry.";
            return result;
        }
        result.mode = RunMode::RegisterComponents;
    }
    return result;
}

}  // namespace vnapp
