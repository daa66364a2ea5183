// What the tray item exports to a StatusNotifierItem host, read over D-Bus the way a host reads it:
// a watcher with one host on a private session bus, the item registering with it, its properties
// fetched with Properties.GetAll. GNOME Shell's host (its AppIndicator extension) draws what it is
// given on its own black bar: a theme icon by name where its icon theme has it (recoloured), else
// the pixmaps as they are. So the name goes out only where a host finds it, and the pixmaps always
// carry the glyph in a colour that stands out from the bar.
#include "DesktopTestTools.h"
#include "DockWindow.h"
#include "TemplateShapes.h"

#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11DesktopWatch.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// Installed into the icon theme of the test's data folder (see main), as `cmake --install` does.
const QString kInstalledIcon = QStringLiteral("com.quorlfennet.test-symbolic");
// In no icon theme, as for a program run from its build tree.
const QString kMissingIcon = QStringLiteral("com.quorlfennet.missing-symbolic");

// The watcher of the StatusNotifierItem protocol with one host registered. It lives in a thread of
// its own: Qt's tray asks it, from the GUI thread and synchronously, whether a host is there.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_items.append(service);
        }
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// The watcher and a host on a connection of their own, served in this thread.
class WatcherThread : public QThread {
public:
    // Made in this thread, once it runs; until it ends.
    Watcher* watcher = nullptr;
    QSemaphore ready;
    bool registered = false;

protected:
    void run() override
    {
        const QString name = QStringLiteral("test-watcher");
        {
            Watcher served;
            watcher = &served;
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            registered = bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &served,
                                            QDBusConnection::ExportAllContents)
                && bus.registerService(kWatcherService)
                && bus.registerService(
                    QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));
            ready.release();
            exec();
            bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            watcher = nullptr;
        }
        QDBusConnection::disconnectFromBus(name);
    }
};

struct Pixmap {
    QSize size;
    QImage image;
};

// What a host reads of the item.
struct Export {
    QVariantMap properties;
    QList<Pixmap> pixmaps;
};

QList<Pixmap> pixmapsOf(const QVariant& value)
{
    QList<Pixmap> result;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        Pixmap pixmap{QSize(width, height), {}};
        // ARGB, 8 bits each, in network byte order, row after row.
        if (width > 0 && height > 0 && bytes.size() == qsizetype(width) * height * 4) {
            pixmap.image = QImage(width, height, QImage::Format_ARGB32);
            const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uchar* p = data + (qsizetype(y) * width + x) * 4;
                    pixmap.image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
        }
        result.append(pixmap);
    }
    argument.endArray();
    return result;
}

// The WCAG contrast ratio of two colours.
double contrast(QColor a, QColor b)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto luminance = [&](QColor c) {
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The glyph as a host draws it on a bar of that colour: the lowest contrast of its mostly opaque
// pixels with the bar (0 for a picture with none).
double glyphContrast(const QImage& picture, QColor bar)
{
    double lowest = 0;
    bool any = false;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            const double ratio = contrast(pixel, bar);
            lowest = any ? std::min(lowest, ratio) : ratio;
            any = true;
        }
    return lowest;
}

// Where a host that looks a name up as GNOME Shell's does (the name with "-panel", then shorter at
// each dash) finds a file for it in the hicolor theme of the data folders it searches; empty where
// it finds none.
QString hostLookup(const QString& name)
{
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts);
    for (QString candidate = name + QStringLiteral("-panel");;) {
        for (const QString& dataDir : dataDirs) {
            const QDir theme(dataDir + QStringLiteral("/icons/hicolor"));
            for (const QString& sizeDir : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                for (const QString& suffix : {QStringLiteral(".svg"), QStringLiteral(".png")}) {
                    const QString path = theme.filePath(sizeDir + QStringLiteral("/apps/") + candidate + suffix);
                    if (QFile::exists(path))
                        return path;
                }
        }
        const qsizetype dash = candidate.lastIndexOf(u'-');
        if (dash < 0)
            return {};
        candidate.truncate(dash);
    }
}

}

class tst_TrayStatusItemDBus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_watcherThread.start();
        QVERIFY(m_watcherThread.ready.tryAcquire(1, 10000));
        QVERIFY(m_watcherThread.registered);
        m_watcher = m_watcherThread.watcher;
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    void cleanupTestCase()
    {
        m_watcherThread.quit();
        m_watcherThread.wait();
    }

    // GNOME Shell's host gives the item's actor a style class made of its Id and hides an item whose
    // status is passive; it looks the icon up by name first and draws the pixmaps where it finds
    // none. So: an Id, an active status, a name only where the host finds the icon, the pixmaps
    // always, in the colour the item chose.
    void exportsANameOnlyWhereAHostFindsIt_data()
    {
        QTest::addColumn<QString>("iconName");
        QTest::addColumn<bool>("exported");
        QTest::newRow("installed icon") << kInstalledIcon << true;
        QTest::newRow("icon in no theme") << kMissingIcon << false;
    }

    void exportsANameOnlyWhereAHostFindsIt()
    {
        QFETCH(QString, iconName);
        QFETCH(bool, exported);
        TrayStatusItem item;
        item.setImage(TemplateShapes::disc(), true);
        item.setSymbolicIconName(iconName);
        const qsizetype index = m_watcher->registeredItems().size();
        item.show();
        const Export read = readExport(index);
        QVERIFY(!read.properties.value(QStringLiteral("Id")).toString().isEmpty());
        QCOMPARE(read.properties.value(QStringLiteral("Status")).toString(), QStringLiteral("Active"));

        const QString name = read.properties.value(QStringLiteral("IconName")).toString();
        QCOMPARE(name, exported ? iconName : QString());
        if (exported)
            QVERIFY2(!hostLookup(name).isEmpty(), qPrintable(name));

        QVERIFY(!read.pixmaps.isEmpty());
        for (const Pixmap& pixmap : read.pixmaps) {
            QVERIFY2(!pixmap.image.isNull(), "a pixmap whose bytes do not match its size");
            QVERIFY(pixmap.size.width() >= 16);
        }
        // Without the name the pixmaps are all a host has: the glyph in the colour chosen for it.
        if (!exported) {
            const QColor tint = item.iconChoice().tint;
            QVERIFY(tint.isValid());
            QVERIFY(glyphContrast(read.pixmaps.last().image, tint) < 1.1);
        }
    }

    // A host that tells nothing of where it draws the item, on a bar that reserves its strip, as
    // GNOME Shell's top bar does: once the bar's colour is read the pixmaps stand out from it, and the
    // name no longer goes out, so that a host draws what was chosen for that bar.
    void pixmapsStandOutFromTheBar_data()
    {
        QTest::addColumn<QColor>("bar");
        QTest::newRow("black bar") << QColor(Qt::black);
        QTest::newRow("light bar") << QColor(0xf0, 0xf0, 0xf0);
    }

    void pixmapsStandOutFromTheBar()
    {
        QFETCH(QColor, bar);
        DockWindow barWindow(QRect(0, 0, 1920, 32), {0, 0, 32, 0, 0, 0, 0, 0, 0, 1919, 0, 0});
        barWindow.fill(bar.rgb() & 0xffffff);

        X11DesktopWatch desktop;
        TrayStatusItem item(&desktop);
        item.setImage(TemplateShapes::disc(), true);
        item.setSymbolicIconName(kInstalledIcon);
        const qsizetype index = m_watcher->registeredItems().size();
        item.show();
        QTRY_VERIFY_WITH_TIMEOUT(item.trayBackground() && TrayStatusItem::isDark(*item.trayBackground())
                                     == TrayStatusItem::isDark(bar),
                                 windowManagerTimeoutMs);

        Export read;
        QTRY_VERIFY_WITH_TIMEOUT((read = readExport(index)).properties.value(QStringLiteral("IconName")).toString().isEmpty(),
                                 windowManagerTimeoutMs);
        QVERIFY(!read.pixmaps.isEmpty());
        for (const Pixmap& pixmap : read.pixmaps)
            QVERIFY2(glyphContrast(pixmap.image, bar) >= 3.0,
                     qPrintable(QStringLiteral("%1 px: %2 : 1")
                                    .arg(pixmap.size.width())
                                    .arg(glyphContrast(pixmap.image, bar))));
    }

private:
    // The properties of the item that registered at that index, fetched as a host does.
    Export readExport(qsizetype index)
    {
        QString service;
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!(service = m_watcher->registeredItems().value(index)).isEmpty(), 10000); }();
        QDBusMessage getAll = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                             QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("GetAll"));
        getAll << kItemInterface;
        // Asynchronously: the item answers from this thread.
        QDBusPendingReply<QVariantMap> reply = QDBusConnection::sessionBus().asyncCall(getAll);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(reply.isFinished(), 10000); }();
        Export read;
        if (reply.isError()) {
            qWarning() << reply.error();
            return read;
        }
        read.properties = reply.value();
        read.pixmaps = pixmapsOf(read.properties.value(QStringLiteral("IconPixmap")));
        return read;
    }

    WatcherThread m_watcherThread;
    Watcher* m_watcher = nullptr;
};

int main(int argc, char** argv)
{
    // The test's own data folder first, with an icon in its hicolor theme: set before the icon
    // loader reads the search path.
    QTemporaryDir data;
    const QString apps = data.filePath(QStringLiteral("icons/hicolor/symbolic/apps"));
    QDir().mkpath(apps);
    QFile icon(apps + QStringLiteral("/") + kInstalledIcon + QStringLiteral(".svg"));
    if (!icon.open(QIODevice::WriteOnly))
        return 1;
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
               "<circle cx=\"8\" cy=\"8\" r=\"6\" fill=\"#bebebe\"/></svg>");
    icon.close();
    qputenv("XDG_DATA_DIRS", (data.path() + QStringLiteral(":/usr/local/share:/usr/share")).toLocal8Bit());

    QApplication app(argc, argv);
    tst_TrayStatusItemDBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TrayStatusItemDBus.moc"
