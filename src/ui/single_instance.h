#pragma once

// One copy of the desktop program per user. The first copy holds a lock and listens on a local
// socket, both in the user's private runtime folder (which no other user can enter, so no
// other user can take the name or reach the socket); the kernel drops the lock when the
// process ends, so a crash leaves nothing that blocks the next start. A later copy hands its
// files to the first one and ends.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace quorvex::ui {

class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // folder: where the lock and the socket live; empty for the user's runtime folder.
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first copy (and now serves the others); false when another
    // copy runs, or when the runtime folder cannot be used (then Error() says why).
    bool Claim();
    // Sends paths to the first copy, which adds them and comes to the front. False when it
    // could not be reached.
    bool HandOver(const QStringList& paths);
    QString Error() const { return m_error; }

signals:
    // Paths another copy was started with (absolute), in their order.
    void filesReceived(const QStringList& paths);
    // Another copy was started: the window should come to the front.
    void activationRequested();

private:
    void AcceptConnections();

    QString m_folder;
    QString m_error;
    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
};

} // namespace quorvex::ui
