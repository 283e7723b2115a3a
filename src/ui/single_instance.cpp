/*
 * Keeps one running copy per user with an exclusive flock on a lock file and a QLocalServer in the
 * same folder. Claim takes the lock first, and only then removes any leftover socket and listens.
 * A copy that cannot take the lock calls HandOver, which writes its paths as UTF-8 lines and
 * disconnects. On the first copy, AcceptConnections checks each peer's uid, gathers the bytes
 * until the peer disconnects, splits them into lines and emits filesReceived and
 * activationRequested.
 */
#include "ui/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quorvex::ui {
namespace {

constexpr const char* kLockName = "quorvex.lock";
constexpr const char* kSocketName = "quorvex.socket";
constexpr int kConnectMilliseconds = 3000;
// Caps one connection at 4 MiB; a larger message is dropped and its connection cut.
constexpr qsizetype kLargestMessage = 4 * 1024 * 1024;

// Only a process of this same user may hand files over.
bool PeerIsThisUser(const QLocalSocket& socket)
{
    // SO_PEERCRED reports the uid of the connecting process. If it cannot be read, the peer is
    // treated as another user.
    ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) : folder)
{
}

SingleInstance::~SingleInstance()
{
    if (m_server != nullptr)
        m_server->close();
    // Closing the descriptor releases the flock, letting the next start become the first copy.
    if (m_lockFd >= 0)
        close(m_lockFd);
}

bool SingleInstance::Claim()
{
    if (m_folder.isEmpty()) {
        m_error = "no private runtime folder for this user";
        return false;
    }
    const QByteArray lockPath = (m_folder + "/" + kLockName).toLocal8Bit();
    // O_NOFOLLOW refuses a symlink at the lock path, O_CLOEXEC keeps started child processes from
    // inheriting the lock, and 0600 leaves the file to its owner.
    m_lockFd = open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lockFd < 0) {
        m_error = QString("%1: %2").arg(QString::fromLocal8Bit(lockPath), std::strerror(errno));
        return false;
    }
    // LOCK_NB fails at once instead of waiting. This path leaves m_error as it was.
    if (flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(m_lockFd);
        m_lockFd = -1;
        return false; // another copy holds it
    }
    // The lock is ours: a socket left by a copy that died is stale.
    const QString socketPath = m_folder + "/" + kSocketName;
    // The socket is removed only once the lock is held, so a live copy's socket is never removed.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket file to its owner.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        m_error = socketPath + ": " + m_server->errorString();
        return true; // still the only copy; later ones just cannot hand their files over
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::AcceptConnections);
    return true;
}

bool SingleInstance::HandOver(const QStringList& paths)
{
    QLocalSocket socket;
    // HandOver needs no Claim; it only builds the same socket path from m_folder.
    socket.connectToServer(m_folder + "/" + kSocketName);
    if (!socket.waitForConnected(kConnectMilliseconds)) {
        m_error = socket.errorString();
        return false;
    }
    QByteArray message;
    for (const QString& path : paths)
        message += path.toUtf8() + '\n';
    socket.write(message);
    // With data still pending, the socket first finishes writing, then closes.
    socket.disconnectFromServer();
    // Waiting for the disconnect lets the bytes go out before this process ends.
    if (socket.state() != QLocalSocket::UnconnectedState
        && !socket.waitForDisconnected(kConnectMilliseconds)) {
        m_error = socket.errorString();
        return false;
    }
    return true;
}

void SingleInstance::AcceptConnections()
{
    // One newConnection signal can stand for several pending sockets, so the loop drains them all.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // This is connected before the uid check, so an aborted socket is deleted as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        // The whole message is read once the sender has closed its end.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [socket, received] {
            *received += socket->readAll();
            // On overflow, everything gathered so far is discarded and the connection cut.
            if (received->size() > kLargestMessage) {
                received->clear();
                socket->abort();
            }
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            *received += socket->readAll();
            QStringList paths;
            for (const QByteArray& line : received->split('\n')) {
                // Empty lines are skipped, so the trailing newline adds no path. A message with no
                // paths still asks for activation.
                if (!line.isEmpty())
                    paths << QString::fromUtf8(line);
            }
            if (!paths.isEmpty())
                emit filesReceived(paths);
            emit activationRequested();
        });
    }
}

} // namespace quorvex::ui
