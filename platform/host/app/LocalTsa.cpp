/*
 * Runs the vntsa program as a child process and learns its URL from the line it prints once it
 * serves. Start blocks until then, and the destructor stops the child.
 */
#include "LocalTsa.h"

#include <QStringList>

namespace vnapp {

LocalTsa::~LocalTsa()
{
    Stop();
}

bool LocalTsa::Start(const std::string& binDir, const std::string& caFile, const std::string& fault, std::string& error)
{
    QStringList args = {"--port", "0", "--ca-out", QString::fromStdString(caFile)};
    if (!fault.empty())
        args << "--fault" << QString::fromStdString(fault);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QString::fromStdString(binDir + "/vntsa"), args);
    // It prints its address once it listens (after the CA is written).
    const QByteArray prefix = "vntsa: serving ";
    // The wait fails when the child exits or stays silent for 30 seconds; canReadLine still lets
    // complete lines already buffered be read. Other output is skipped.
    while (m_process.waitForReadyRead(30000) || m_process.canReadLine()) {
        if (!m_process.canReadLine())
            continue;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith(prefix)) {
            m_url = line.mid(prefix.size()).toStdString();
            return true;
        }
    }
    error = "vntsa did not start: " + m_process.errorString().toStdString();
    Stop();
    return false;
}

void LocalTsa::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills only after five seconds without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

}  // namespace vnapp
