// vntsa (from VN_BIN_DIR) on a port of its own choosing on 127.0.0.1, with one of its faults and any
// more of its options; its CA, the time-stamp anchor, is written into `dir` (unless `extra` gives it
// a signer with --key). Stopped when this goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class LocalTsa {
public:
    explicit LocalTsa(const std::filesystem::path& dir, const std::string& fault = "none",
                      const std::vector<std::string>& extra = {});
    ~LocalTsa();
    LocalTsa(const LocalTsa&) = delete;
    LocalTsa& operator=(const LocalTsa&) = delete;

    std::string Name() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Ca() const { return m_ca.string(); }
    int Port() const { return m_port; }

private:
    std::filesystem::path m_ca;
    pid_t m_pid = -1;
    int m_port = 0;
};
