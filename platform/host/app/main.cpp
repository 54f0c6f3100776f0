// vnhost: the CAD host stand-in. A command prompt on the terminal and in its window, or a script
// that drives a whole session unattended.
#include <QDir>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include <afxwin.h>
#include <vncli/OptionTable.h>
#include <vnhost/HostControl.h>
#include <vnuser.h>
#include <vnwin32/windows.h>

#include "CommandLine.h"
#include "ComponentRegistration.h"
#include "HostWindow.h"
#include "Session.h"
#include "Setup.h"

namespace {

// Folder of the running executable: "/opt/vn/bin/vnhost" gives "/opt/vn/bin". When the link cannot
// be read the current folder is used instead.
std::string ProgramFolder()
{
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

}  // namespace

// Start-up runs in a fixed order: command line, registry folder, application, components, session,
// window, modules, input, event loop. A bad command line exits with 2 and a failed set-up step
// with 1; after that the exit code is the event loop's.
int main(int argc, char** argv)
{
    // The host holds drawing passwords: no core dump or same-user debugger may read them.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    vnapp::CommandLine cl = vnapp::ParseCommandLine(argc, argv);
    if (!cl.error.empty()) {
        std::fprintf(stderr, "vnhost: %s\nTry 'vnhost --help'.\n", cl.error.c_str());
        return 2;
    }
    if (cl.mode == vnapp::RunMode::Help) {
        std::fputs(cl.helpText.c_str(), stdout);
        return 0;
    }
    if (cl.mode == vnapp::RunMode::Version) {
        std::printf("%s\n", vncli::VersionLine("vnhost").c_str());
        return 0;
    }
    const vnapp::Options& options = cl.options;

    // The files beside the program are found through its real path, also when started via a link.
    const std::string bin = ProgramFolder();
    // Deleted with its contents when main returns. It is declared before the session, which gets
    // its path, so it is destroyed after the session.
    QTemporaryDir temp;
    if (!temp.isValid()) {
        std::fputs("vnhost: cannot create a temporary folder\n", stderr);
        return 1;
    }
    // The registry folder is chosen before the first registry call.
    if (!options.registryDir.empty())
        setenv("VN_REGISTRY_DIR", options.registryDir.c_str(), 1);
    else if (!options.script.empty())
        setenv("VN_REGISTRY_DIR", (temp.path().toStdString() + "/registry").c_str(), 1);
    // Placed after the choice of registry folder, so registration works on the registry the
    // options name, and before the application is initialised, as it needs no window.
    if (cl.mode == vnapp::RunMode::RegisterComponents)
        return vnapp::RegisterMachineComponents(bin);
    if (!options.shotDir.empty() && !QDir().mkpath(QString::fromStdString(options.shotDir))) {
        std::fprintf(stderr, "vnhost: cannot create %s\n", options.shotDir.c_str());
        return 1;
    }

    // A damaged hive is only reported; start-up carries on with it.
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        char file[PATH_MAX] = "";
        if (VnRegistryHiveStatus(hive, file, sizeof file) == ERROR_REGISTRY_CORRUPT)
            std::fprintf(stderr,
                         "vnhost: warning: the registry database is damaged: %s (README: recovering the registry)\n",
                         file);
    }

    vnui::InitApplication(argc, argv);
    vnhost::ResetHost();
    // A script starts on the simulated components and the demo data, so that it stays hermetic; a
    // person at the prompt gets the real ones.
    std::string componentError;
    // A failure here is a warning too: the host still starts, with the reason on the terminal.
    if (!vnapp::UseComponents(bin,
                              options.script.empty() ? vnapp::Implementation::Real : vnapp::Implementation::Simulated,
                              componentError))
        std::fprintf(stderr, "vnhost: %s\n", componentError.c_str());
    vnapp::EnsureComponentData(bin);

    vnapp::Session session(options, bin, temp.path().toStdString());
    // The platform name is known only once the application object exists, so this must follow
    // InitApplication.
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (session.Scripted()) {
        VnShellSetRecording(TRUE);
        if (!session.LoadScript())
            return 1;
    }
    // Nobody can answer a box that nobody sees.
    vnui::SetUnattended(session.Scripted() || offscreen);
    // The hook holds a reference to the session, so it is taken out again before main returns.
    vnui::SetDialogShownHook([&session](HWND dialog, UINT templateId) { session.NoteDialogShown(dialog, templateId); });

    vnapp::HostWindow window(session);
    session.SetWindow(&window);
    // A missing window is not fatal. The session then has no window set and is driven from the
    // terminal or the script alone.
    if (window.Open()) {
        if (CWinThread* thread = AfxGetThread())
            thread->m_pMainWnd = &window;
    } else {
        session.SetWindow(nullptr);
        std::fputs("vnhost: the main window could not be created\n", stderr);
    }

    // Modules load before the session starts, so script and prompt find them in place. A failed
    // one does not stop the next, and lastLoad ends up describing the last in the list.
    for (const std::string& m : options.modules) {
        vnhost::ModuleLoadResult r = vnhost::LoadModule(vnapp::U16(m));
        session.lastLoad = {true, r.loaded, r.status, r.error};
        if (r.loaded)
            session.Out("Loaded " + m + ": entry point status " + std::to_string(r.status) + ".");
        else
            session.Err(vnapp::U8(r.error));
    }

    std::unique_ptr<QSocketNotifier> input;
    std::string pending;
    if (!session.Scripted()) {
        // The greeting is left out when input comes from a pipe or a file.
        if (isatty(STDIN_FILENO)) {
            std::fputs("vnhost: type HELP for the commands, QUIT to leave.\nCommand: ", stdout);
            std::fflush(stdout);
        }
        input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(input.get(), &QSocketNotifier::activated, [&] {
            char buf[4096];
            ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            // End of input or a read error. The notifier is switched off because a descriptor at
            // its end stays readable and would fire again and again; a last line without a line
            // feed is still passed on.
            if (n <= 0) {
                input->setEnabled(false);
                if (!pending.empty())
                    session.AddPromptLine(pending);
                pending.clear();
                session.InputFinished();
                return;
            }
            // A read may end anywhere in a line: "LINE\nQU" delivers "LINE" and keeps "QU" until
            // the rest arrives.
            pending.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                session.AddPromptLine(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        });
    }

    session.Start();
    int code = QCoreApplication::exec();

    // Taken down in order: input first so that no new line arrives, then the modules while window
    // and session still exist, then the references to the window, and last the window itself.
    input.reset();
    vnhost::UnloadAllModules();
    session.SetWindow(nullptr);
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd == &window)
        thread->m_pMainWnd = nullptr;
    vnui::SetDialogShownHook(nullptr);
    window.DestroyWindow();
    return code;
}
