// A local time-stamp service (vntsa from the program's folder) that a script starts on a free
// loopback port; it stops when this object goes, and on its own when vnhost ends.
#pragma once

#include <QProcess>

#include <string>

namespace vnapp {

class LocalTsa {
public:
    LocalTsa() = default;
    ~LocalTsa();
    LocalTsa(const LocalTsa&) = delete;
    LocalTsa& operator=(const LocalTsa&) = delete;

    // Starts it (fault: one of vntsa's --fault names, or empty) and waits until it serves; its
    // test CA goes to caFile. False with a message when it does not come up.
    bool Start(const std::string& binDir, const std::string& caFile, const std::string& fault, std::string& error);
    void Stop();
    // http://127.0.0.1:<port>/ once started.
    const std::string& Url() const { return m_url; }

private:
    QProcess m_process;
    std::string m_url;
};

}  // namespace vnapp
