/*
 * Tests the single-instance guard, which claims a Unix socket per identifier inside a fresh
 * temporary directory. The first instance to call isAnotherCopyRunning listens at
 * identifier.socket. Later instances find that listener and can call activateOtherCopy to run the
 * first instance's activation handler. init() gives every test function its own directory, so no
 * claim carries over between tests.
 */
#include "platform/linux/LocalSocketSingleInstance.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
const QString identifier = QStringLiteral("com.quorlfennet.app");

// A socket file with nobody listening, as a copy that crashed leaves it.
void leaveDeadSocket(const QString& path)
{
    // Binding and then closing without listen leaves the socket file on disk with nothing
    // accepting on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // qstrncpy always terminates the copy, so a path longer than sun_path is cut short instead of
    // overrunning it.
    qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));
}
}

class TestLocalSocketSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    // Each call makes an independent instance on the current test directory. Probes that pass no
    // counter get a handler that does nothing.
    std::unique_ptr<LocalSocketSingleInstance> make(int* activations = nullptr)
    {
        auto instance = std::make_unique<LocalSocketSingleInstance>(dir->path());
        instance->setActivationHandler([activations] {
            if (activations)
                ++*activations;
        });
        return instance;
    }
    // The path the claiming instance is expected to report: the identifier plus .socket inside the
    // test directory.
    QString socketPath() const { return dir->filePath(identifier + QStringLiteral(".socket")); }

private slots:
    // Replacing the pointer destroys the previous QTemporaryDir, which removes that directory and
    // any socket left in it.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    void laterCopyFindsTheFirstAndBringsItForward()
    {
        int activations = 0;
        auto first = make(&activations);
        QVERIFY(!first->isAnotherCopyRunning(identifier));
        QCOMPARE(first->listeningPath(), socketPath());

        auto second = make();
        QVERIFY(second->isAnotherCopyRunning(identifier));
        // Only the instance holding the claim reports a listening path; one that found another
        // copy reports an empty one.
        QVERIFY(second->listeningPath().isEmpty());
        QCOMPARE(activations, 0);

        second->activateOtherCopy();
        // The request is handled in the first copy's event loop, so QTRY_COMPARE spins the loop
        // until the count reaches one.
        QTRY_COMPARE(activations, 1);
        // The first copy keeps its claim.
        QVERIFY(make()->isAnotherCopyRunning(identifier));
    }

    void otherIdentifiersAreOtherApplications()
    {
        auto first = make();
        QVERIFY(!first->isAnotherCopyRunning(identifier));
        QVERIFY(!make()->isAnotherCopyRunning(QStringLiteral("org.example.other")));
    }

    void socketIsTheUsersAlone()
    {
        auto first = make();
        QVERIFY(!first->isAnotherCopyRunning(identifier));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(socketPath()).permissions() & others, QFile::Permissions());
    }

    void claimIsFreedWhenTheCopyEnds()
    {
        // The temporary instance is destroyed at the end of this statement and must give up the
        // path, so the next instance can claim it.
        make()->isAnotherCopyRunning(identifier);
        auto next = make();
        QVERIFY(!next->isAnotherCopyRunning(identifier));
        QCOMPARE(next->listeningPath(), socketPath());
    }

    void leftoverOfADeadCopyIsReplaced()
    {
        // The stale file must not pass for a running copy: the first instance claims the path, and
        // a later one must then find the new listener.
        leaveDeadSocket(socketPath());
        auto first = make();
        QVERIFY(!first->isAnotherCopyRunning(identifier));
        QVERIFY(make()->isAnotherCopyRunning(identifier));
    }

    void otherTrafficIsNoActivation()
    {
        int activations = 0;
        auto first = make(&activations);
        QVERIFY(!first->isAnotherCopyRunning(identifier));

        QLocalSocket peer;
        peer.connectToServer(socketPath());
        QVERIFY(peer.waitForConnected(1000));
        peer.write("activate please\n");
        peer.flush();
        // The first copy drops a connection whose message it does not recognise, which shows here
        // as the peer becoming unconnected.
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        // Found, but never asked: nothing happens either.
        make()->isAnotherCopyRunning(identifier);
        // Lets the event loop handle anything the probe might have sent before the count is
        // checked.
        QTest::qWait(50);
        QCOMPARE(activations, 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalSocketSingleInstance)
#include "tst_LocalSocketSingleInstance.moc"
