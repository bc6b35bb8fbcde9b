#include "ui/single_instance.h"

#include <QLocalSocket>

#include "platform/instance_lock.h"

namespace pf::ui {
namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShownReply = "shown\n";

}  // namespace

QString InstanceSocketName(const std::string& programFolder) {
    return QString::fromStdString(InstanceLock::LockFilePath(programFolder)) +
           QStringLiteral(".sock");
}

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
        QLocalServer::removeServer(name);
        m_server.listen(name);
    }
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::Answer);
}

void InstanceServer::Answer() {
    while (QLocalSocket* client = m_server.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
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
