#pragma once

#include "platform/SingleInstance.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// The running copy for an identifier is the process that listens on the local socket
// "<directory>/<identifier>.socket"; the folder is the user's runtime folder, which only the user
// can enter, and the socket itself is open to the user alone. A later copy connects to it and asks
// the running copy to come forward by sending one line, "activate".
//
// Claims are made under "<directory>/<identifier>.lock", so that two copies starting together
// cannot both become the running copy, and a socket left behind by a copy that died is replaced.
class LocalSocketSingleInstance : public QObject, public SingleInstance {
    Q_OBJECT
public:
    // The user's runtime folder ($XDG_RUNTIME_DIR, or the private folder Qt makes when unset).
    static QString defaultDirectory();

    explicit LocalSocketSingleInstance(QString directory = defaultDirectory(), QObject* parent = nullptr);
    ~LocalSocketSingleInstance() override;

    bool isAnotherCopyRunning(const QString& identifier) override;
    void activateOtherCopy() override;

    // The socket this process listens on as the running copy; empty while it is not.
    QString listeningPath() const;

    // By default the application brings its visible windows that take focus to the front.
    // Set before claiming to do something else instead (tests).
    void setActivationHandler(std::function<void()> handler) { m_activate = std::move(handler); }

signals:
    // A later copy asked this one to come forward.
    void activationRequested();

private:
    void acceptConnections();
    static void bringWindowsForward();

    QString m_directory;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalSocket> m_otherCopy;
    std::function<void()> m_activate;
};
