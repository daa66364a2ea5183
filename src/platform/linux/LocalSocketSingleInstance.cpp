/*
 * Decides whether this process is the first copy for an identifier and, if it is, listens on a
 * local socket for later copies. isAnotherCopyRunning first probes the socket. A connection it
 * makes is kept in m_otherCopy and means another copy is running; activateOtherCopy then uses it
 * to send the activate line. Otherwise the process removes a stale socket when it holds the lock
 * file, and then listens. acceptConnections checks the first line each peer sends, emits
 * activationRequested and runs the handler.
 */
#include "LocalSocketSingleInstance.h"

#include "platform/Log.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QWindow>

namespace {
// Timeouts in milliseconds for the connection probe, for sending the activate line and for waiting
// on the lock file.
constexpr int connectTimeoutMs = 1000;
constexpr int writeTimeoutMs = 1000;
constexpr int lockTimeoutMs = 5000;
const QByteArray activateLine = QByteArrayLiteral("activate\n");
}

QString LocalSocketSingleInstance::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

LocalSocketSingleInstance::LocalSocketSingleInstance(QString directory, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)), m_activate(&bringWindowsForward)
{
}

LocalSocketSingleInstance::~LocalSocketSingleInstance() = default;

QString LocalSocketSingleInstance::listeningPath() const
{
    return m_server && m_server->isListening() ? m_server->fullServerName() : QString();
}

bool LocalSocketSingleInstance::isAnotherCopyRunning(const QString& identifier)
{
    // If this process already listens, it is the running copy, so a repeated call reports no other
    // copy.
    if (m_server && m_server->isListening())
        return false;
    if (m_directory.isEmpty() || !QDir().mkpath(m_directory)) {
        Log::line(QStringLiteral("⚠️ Tapsel: no runtime folder for the single-copy check — continuing"));
        return false;
    }

    const QString base = QDir(m_directory).filePath(identifier);
    const QString socketPath = base + QStringLiteral(".socket");

    QLockFile lock(base + QStringLiteral(".lock"));
    // Work continues even if tryLock times out; the result only decides whether a stale socket may
    // be removed. QLockFile releases the lock when it goes out of scope at return.
    const bool locked = lock.tryLock(lockTimeoutMs);

    auto probe = std::make_unique<QLocalSocket>();
    probe->connectToServer(socketPath);
    if (probe->waitForConnected(connectTimeoutMs)) {
        m_otherCopy = std::move(probe);
        return true;
    }

    // Nobody answers. Without the lock another copy may be making its claim right now, so its
    // socket is left alone.
    if (locked)
        QLocalServer::removeServer(socketPath);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        // Address in use means another copy claimed the path in the meantime, so that copy counts
        // as running.
        if (server->serverError() == QAbstractSocket::AddressInUseError)
            return true;
        Log::line(QStringLiteral("⚠️ Tapsel: cannot listen for other copies (") + server->errorString()
                  + QStringLiteral(") — continuing"));
        return false;
    }
    m_server = std::move(server);
    connect(m_server.get(), &QLocalServer::newConnection, this, &LocalSocketSingleInstance::acceptConnections);
    return false;
}

void LocalSocketSingleInstance::activateOtherCopy()
{
    if (!m_otherCopy || m_otherCopy->state() != QLocalSocket::ConnectedState)
        return;
    m_otherCopy->write(activateLine);
    m_otherCopy->waitForBytesWritten(writeTimeoutMs);
    m_otherCopy->disconnectFromServer();
    m_otherCopy.reset();
}

void LocalSocketSingleInstance::acceptConnections()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            // Only the first line counts; a peer that sends more than that is not listened to.
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > activateLine.size())
                    peer->abort();
                return;
            }
            // The read is capped at one byte more than the expected line, so a longer line is cut
            // and never matches. The peer is dropped after one line in every case.
            const QByteArray line = peer->readLine(activateLine.size() + 1);
            peer->abort();
            if (line == activateLine) {
                emit activationRequested();
                if (m_activate)
                    m_activate();
            }
        });
    }
}

void LocalSocketSingleInstance::bringWindowsForward()
{
    // Without a QGuiApplication there are no windows to raise, as in a console application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const Qt::WindowFlags passive = Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && !(window->flags() & passive)) {
            window->raise();
            window->requestActivate();
        }
    }
}
