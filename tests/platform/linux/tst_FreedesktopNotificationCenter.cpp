// The real notification centre against a fake org.freedesktop.Notifications service on a private
// session bus (the test runs under dbus-run-session). The service sits on a connection of its own,
// so every call goes through the bus daemon.
#include "platform/linux/FreedesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMetaType>
#include <QEventLoop>
#include <QTest>

#include <QCoro/QCoroTask>

#include <optional>

namespace {

// Name of the fake service's own connection; withdraw and cleanupTestCase look it up again by this
// name.
const QString kServiceConnection = QStringLiteral("fake-notification-service");

// The eight arguments of one Notify call, in the order the method takes them.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
};

// A request with a fixed identifier and summary; only the body and sound vary between tests, and
// sound defaults to true.
NotificationRequest request(const QString& body = QStringLiteral("Sunny, 18 degrees"), bool sound = true)
{
    return {QStringLiteral("quorlfennet.routine.0F8FAD5B-D9CB-469F-A165-70867728950E"),
            QStringLiteral("Routine finished: Morning brief"), body, sound};
}

// Waits for the task, stores its result, then stops the loop that await runs.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T>* result, QEventLoop* loop)
{
    result->emplace(co_await std::move(task));
    loop->quit();
}

// The task's result, the event loop running until it is there (QCoro::waitFor wants results that
// can be made empty).
template <typename T>
T await(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    QCoro::Task<> settling = settle(std::move(task), &result, &loop);
    // A task that finishes before the coroutine first suspends has already called quit, and a
    // later exec would ignore that call and never return, so the loop runs only while no result
    // has arrived.
    if (!result)
        loop.exec();
    return std::move(*result);
}

}

// Stands in for the notification server: ExportAllSlots makes each public slot a D-Bus method, and
// QDBusContext lets Notify answer with an error instead of an id.
class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Every Notify that succeeded, in the order it arrived.
    QList<NotifyCall> calls;
    // Counts GetCapabilities calls, so a test can check that the centre asks only once.
    int capabilityQueries = 0;
    // What GetCapabilities answers; a test replaces it before its centre first asks.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("sound")};
    // When set, Notify answers with this error message.
    std::optional<QString> failure;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQueries;
        return capabilities;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        if (failure) {
            sendErrorReply(QDBusError::Failed, *failure);
            return 0;
        }
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
        // Ids start at 1 and follow the call count, so each successful call gets a new one and 0
        // never comes back.
        return uint(calls.size());
    }

    // The out parameters of a slot become extra return values of the D-Bus method.
    void GetServerInformation(QString& name, QString& vendor, QString& version, QString& specVersion)
    {
        name = QStringLiteral("fake");
        vendor = QStringLiteral("Quorl Fennet tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
    }
};

class TestFreedesktopNotificationCenter : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeNotificationService> m_service;

    // Exports the fake at the centre's object path, then claims the service name on the fake's own
    // connection; false when either step fails, as when the name already has an owner.
    bool publish()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kServiceConnection);
        return bus.registerObject(FreedesktopNotificationCenter::path, m_service.get(),
                                  QDBusConnection::ExportAllSlots)
               && bus.registerService(FreedesktopNotificationCenter::service);
    }
    // Gives up the name and the object, but the connection stays open until cleanupTestCase, so a
    // later publish reuses it.
    void withdraw()
    {
        QDBusConnection bus(kServiceConnection);
        bus.unregisterService(FreedesktopNotificationCenter::service);
        bus.unregisterObject(FreedesktopNotificationCenter::path);
    }

private slots:
    void initTestCase()
    {
        // Never on the desktop's own bus: a fake there would take the real service's place.
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") && QDBusConnection::sessionBus().isConnected(),
                 "run under dbus-run-session");
    }

    // A new fake for each test function, so the call list, the counter and the capabilities start
    // fresh.
    void init()
    {
        m_service = std::make_unique<FakeNotificationService>();
        QVERIFY2(publish(), "the notification service's name is taken: run under dbus-run-session");
    }

    // Withdrawn before the fake is destroyed, so the bus no longer routes calls to a deleted
    // object.
    void cleanup()
    {
        withdraw();
        m_service.reset();
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(kServiceConnection); }

    // A centre built with a desktop entry sends exactly three hints, no actions or icon, replaces
    // no earlier notification and leaves the timeout to the server with -1.
    void notifyCarriesTheRequest()
    {
        FreedesktopNotificationCenter center(QStringLiteral("Quorl Fennet"), QStringLiteral("com.quorlfennet.app"));
        QVERIFY(await(center.requestAuthorization()));

        const Expected<Done, QString> added = await(center.add(request()));
        QVERIFY2(added.hasValue(), qPrintable(added ? QString() : added.error()));

        QCOMPARE(m_service->calls.size(), 1);
        const NotifyCall& call = m_service->calls.first();
        QCOMPARE(call.appName, QStringLiteral("Quorl Fennet"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.appIcon, QString());
        QCOMPARE(call.summary, QStringLiteral("Routine finished: Morning brief"));
        QCOMPARE(call.body, QStringLiteral("Sunny, 18 degrees"));
        QVERIFY(call.actions.isEmpty());
        QCOMPARE(call.expireTimeout, -1);
        QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("com.quorlfennet.app"));
        QCOMPARE(call.hints.value(QStringLiteral("x-quorlfennet-identifier")).toString(),
                 QStringLiteral("quorlfennet.routine.0F8FAD5B-D9CB-469F-A165-70867728950E"));
        QCOMPARE(call.hints.size(), 3);

        // A second one is a new notification, and the capabilities are asked once.
        QVERIFY(await(center.add(request(QStringLiteral("second")))).hasValue());
        QCOMPARE(m_service->calls.size(), 2);
        QCOMPARE(m_service->calls.last().replacesId, 0u);
        QCOMPARE(m_service->capabilityQueries, 1);
    }

    // Without sound there is no sound-name hint, and a centre built without a desktop entry sends
    // no desktop-entry hint.
    void withoutSoundNoSoundHint()
    {
        FreedesktopNotificationCenter center(QStringLiteral("Quorl Fennet"));
        QVERIFY(await(center.add(request(QStringLiteral("quiet"), false))).hasValue());
        QCOMPARE(m_service->calls.size(), 1);
        QVERIFY(!m_service->calls.first().hints.contains(QStringLiteral("sound-name")));
        QVERIFY(!m_service->calls.first().hints.contains(QStringLiteral("desktop-entry")));
    }

    // The body is escaped only when the server lists body-markup, so a markup server shows the
    // same text a plain server shows.
    void bodyIsShownVerbatim_data()
    {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("arrives");
        const QString body = QStringLiteral("Use <b>x</b> & \"y\" — 'z'");
        QTest::newRow("plain-text server") << QStringList{QStringLiteral("body")} << body;
        QTest::newRow("markup server")
            << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
            << QStringLiteral("Use &lt;b&gt;x&lt;/b&gt; &amp; \"y\" — 'z'");
    }
    void bodyIsShownVerbatim()
    {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, arrives);
        m_service->capabilities = capabilities;
        FreedesktopNotificationCenter center(QStringLiteral("Quorl Fennet"));
        QVERIFY(await(center.add(request(QStringLiteral("Use <b>x</b> & \"y\" — 'z'")))).hasValue());
        QCOMPARE(m_service->calls.size(), 1);
        QCOMPARE(m_service->calls.first().body, arrives);
        // The summary is never markup.
        QCOMPARE(m_service->calls.first().summary, QStringLiteral("Routine finished: Morning brief"));
    }

    // The message of the D-Bus error that Notify answered with becomes the error text of add.
    void aRefusedNotificationFailsWithTheServicesText()
    {
        m_service->failure = QStringLiteral("Too many notifications");
        FreedesktopNotificationCenter center(QStringLiteral("Quorl Fennet"));
        const Expected<Done, QString> added = await(center.add(request()));
        QVERIFY(!added.hasValue());
        QCOMPARE(added.error(), QStringLiteral("Too many notifications"));
    }

    // With no service on the bus, authorization is refused and add fails with some error text;
    // after publishing again, the same centre succeeds, so it does not keep the earlier failure.
    void withoutTheServiceNothingIsAllowedAndAddingFails()
    {
        withdraw();
        FreedesktopNotificationCenter center(QStringLiteral("Quorl Fennet"));
        QVERIFY(!await(center.requestAuthorization()));
        const Expected<Done, QString> added = await(center.add(request()));
        QVERIFY(!added.hasValue());
        QVERIFY(!added.error().isEmpty());
        QVERIFY(m_service->calls.isEmpty());

        // Once the service is there, the same centre reaches it.
        QVERIFY(publish());
        QVERIFY(await(center.requestAuthorization()));
        QVERIFY(await(center.add(request())).hasValue());
        QCOMPARE(m_service->calls.size(), 1);
    }

    // Checks bodyText directly: under body-markup, <, > and & are escaped, even in text that
    // already looks like an entity; without it, and for an empty body, nothing changes.
    void bodyText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain, untouched") << QStringLiteral("a < b && c > d") << false << QStringLiteral("a < b && c > d");
        QTest::newRow("markup, escaped") << QStringLiteral("a < b && c > d") << true
                                         << QStringLiteral("a &lt; b &amp;&amp; c &gt; d");
        QTest::newRow("entity kept as text") << QStringLiteral("&amp;") << true << QStringLiteral("&amp;amp;");
        QTest::newRow("empty") << QString() << true << QString();
    }
    void bodyText()
    {
        QFETCH(QString, body);
        QFETCH(bool, markup);
        QFETCH(QString, expected);
        const QStringList capabilities = markup ? QStringList{QStringLiteral("body-markup")} : QStringList{};
        QCOMPARE(FreedesktopNotificationCenter::bodyText(body, capabilities), expected);
    }
};

QTEST_GUILESS_MAIN(TestFreedesktopNotificationCenter)
#include "tst_FreedesktopNotificationCenter.moc"
