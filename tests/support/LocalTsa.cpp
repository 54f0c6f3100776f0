/*
 * Runs the vntsa program as a child process for the life of one object: the constructor spawns it
 * and waits for the port file, and the destructor terminates and reaps it.
 */
#include "LocalTsa.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

LocalTsa::LocalTsa(const fs::path& dir, const std::string& fault, const std::vector<std::string>& extra)
    : m_ca(dir / ("ca-" + fault + ".pem"))
{
    const char* bin = std::getenv("VN_BIN_DIR");
    const std::string program = (fs::path(bin ? bin : "") / "vntsa").string();
    // Named after the fault, so servers with different faults can share one folder.
    const fs::path portFile = dir / ("port-" + fault);
    std::vector<std::string> args = {program, "--port", "0", "--port-file", portFile.string(), "--fault", fault};
    if (std::find(extra.begin(), extra.end(), "--key") == extra.end())
        args.insert(args.end(), {"--ca-out", m_ca.string()});
    else
        m_ca.clear();
    args.insert(args.end(), extra.begin(), extra.end());
    // The pointers lead into the strings of args, so args must not change until the spawn.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    // Ready once the port is written (after the CA); vntsa writes it whole, by a rename.
    for (int i = 0; i < 2000 && m_pid > 0 && !fs::exists(portFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After a failed spawn, or some 20 s (2000 waits of 10 ms) without the file, nothing is read
    // and the port stays 0.
    std::ifstream in(portFile);
    in >> m_port;
}

LocalTsa::~LocalTsa()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}
