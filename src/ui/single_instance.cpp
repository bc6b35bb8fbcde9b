/*
 * Keeps one running copy per program folder: a starting copy takes the folder's lock or asks its
 * holder to come to the front. Both sides derive the socket name from the lock file's path and
 * exchange one line each way. The copy that gets the lock has to create an InstanceServer, or
 * later starts find nobody to answer.
 */
#include "ui/single_instance.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>

#include "platform/paths.h"

namespace pf::ui {
namespace {

// The line end marks a complete message; both sides wait for it.
const QByteArray kShowRequest = "show\n";
const QByteArray kShownReply = "shown\n";

}  // namespace

QString InstanceSocketName(const std::string& programFolder) {
    const Result<std::string> lock = InstanceLock::LockFilePath(programFolder);
    return lock ? QString::fromStdString(*lock) + QStringLiteral(".sock") : QString();
}

InstanceStart TakeInstance(const std::string& programFolder, int patienceMs) {
    InstanceStart start;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        Result<std::optional<InstanceLock>> lock = InstanceLock::TryAcquire(programFolder);
        if (!lock) {
            start.problem = std::string(kInstanceLockRefusedText) + FailureReport(lock.error()) +
                            std::string(kInstanceLockRefusedAdvice);
            return start;
        }
        if (*lock) {
            start.lock = std::move(*lock);
            return start;
        }
        // Held: the running copy comes to the front. One that is still starting (no socket
        // yet) or ending (the lock soon free) is given a moment.
        const int left = patienceMs - static_cast<int>(waited.elapsed());
        if (AskRunningCopyToShow(programFolder, std::clamp(left, 1, 2000))) {
            start.shown = true;
            return start;
        }
        if (waited.elapsed() >= patienceMs)
            break;
        // A missing socket fails at once, so without the pause the loop would spin.
        QThread::msleep(100);
    }
    const std::optional<int> holder = InstanceLock::Holder(programFolder);
    start.problem = std::string(kInstanceNoAnswerText) + NativePath(programFolder) +
                    (holder ? " (процес " + std::to_string(*holder) + ")" : std::string()) + "." +
                    std::string(kInstanceNoAnswerAdvice);
    return start;
}

// The timeout holds for each wait separately, so the call can take longer in total.
bool AskRunningCopyToShow(const std::string& programFolder, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(InstanceSocketName(programFolder));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QByteArray reply;
    while (!reply.endsWith('\n') && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    return reply == kShownReply;
}

InstanceServer::InstanceServer(const std::string& programFolder, QObject* parent)
    : QObject(parent) {
    const QString name = InstanceSocketName(programFolder);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(name)) {
        // A crashed copy can leave its socket file behind, which blocks listening. Removing it is
        // right only while the caller holds the folder's lock.
        QLocalServer::removeServer(name);
        m_server.listen(name);
    }
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::Answer);
}

void InstanceServer::Answer() {
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            // An incomplete line stays buffered until the next readyRead.
            if (!client->canReadLine())
                return;
            // Only the one request is known; anything else gets no answer.
            if (client->readLine() == kShowRequest) {
                emit showRequested();
                client->write(kShownReply);
                client->flush();
            }
            client->disconnectFromServer();
        });
    }
}

}  // namespace pf::ui
