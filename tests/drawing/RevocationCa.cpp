/*
 * Runs a throwaway certificate authority for the tests by driving a shell script and a Python
 * responder as child processes. Commands go through Run to RunShell, which keeps their output for
 * failure messages, while the responder is spawned directly and tracked by pid. Both work on the
 * same folder, and the responder's port has to be known before the CA is initialised.
 */
#include "RevocationCa.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include <openssl/pem.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& s)
{
    return "'" + s + "'";
}

}  // namespace

RevocationCa::RevocationCa(const fs::path& dir, const std::string& skid) : m_dir(dir / "revocation-ca")
{
    fs::create_directories(m_dir);
    // The responder goes first because Url() holds its port, which is 0 until it has started.
    if (StartResponder())
        Run("init " + Url() + (skid.empty() ? "" : " " + skid));
}

RevocationCa::~RevocationCa()
{
    StopResponder();
}

bool RevocationCa::StartResponder()
{
    StopResponder();
    const fs::path portFile = m_dir / "port";
    // A port file left by an earlier run would end the wait below at once.
    fs::remove(portFile);
    // m_port is 0 on the first start; later starts pass the port read before, so URLs already
    // handed out still work.
    std::vector<std::string> args = {"python3", VN_DRAWING_TEST_DIR "/revocation-responder.py", m_dir.string(),
                                     portFile.string(), std::to_string(m_port)};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change before the spawn.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        return false;
    }
    // Waits at most 1000 × 10 ms, about 10 seconds.
    for (int i = 0; i < 1000 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(portFile);
    in >> m_port;
    return m_port > 0;
}

void RevocationCa::StopResponder()
{
    // The guard matters: kill with pid -1 would signal every process it may reach.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        // Reaps the child, so it has really ended before a restart asks for the same port.
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

int RunShell(const std::string& command, std::string* output)
{
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pipe ? pclose(pipe) : -1;
    if (output)
        *output = out;
    // A failed popen leaves status at -1, which WIFEXITED rejects, so that also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RevocationCa::Run(const std::string& arguments)
{
    return RunShell("bash " VN_DRAWING_TEST_DIR "/revocation-ca.sh " + Quoted(m_dir.string()) + " " + arguments,
                    &m_output) == 0;
}

bool RevocationCa::Issue(const std::string& name, bool crlOnly)
{
    return Run("issue " + Quoted(name) + (crlOnly ? " crl-only" : ""));
}

bool RevocationCa::Revoke(const std::string& name, const std::string& date)
{
    return Run("revoke " + Quoted(name) + (date.empty() ? "" : " " + date));
}

bool RevocationCa::Crl(const std::string& last, const std::string& next)
{
    // `next` is used only when `last` is given.
    return Run("crl" + (last.empty() ? std::string() : " " + last + " " + next));
}

void RevocationCa::Mode(const std::string& mode)
{
    // The temporary stream closes with this statement, so the mode is written out before
    // returning.
    std::ofstream(m_dir / "ocsp-mode") << mode << "\n";
}

X509* RevocationCa::Load(const std::string& pem) const
{
    FILE* file = std::fopen((m_dir / pem).c_str(), "r");
    X509* cert = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file)
        std::fclose(file);
    return cert;
}

std::string RevocationCa::Date(long offset)
{
    const time_t t = time(nullptr) + offset;
    struct tm when {};
    gmtime_r(&t, &when);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &when);
    return text;
}
