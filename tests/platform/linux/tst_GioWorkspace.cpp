/*
 * Tests GioWorkspace on Linux against a fixture built in a temporary folder. initTestCase points
 * the XDG data and config folders at that folder, installs a desktop entry that claims a made-up
 * URL scheme and runs a shell script, and installs an icon theme holding PNG and SVG icons. The
 * openURL tests launch that handler and read back what the script recorded in a marker file, or
 * wait for the one log line written when no handler exists. The applicationIcon tests write a
 * desktop entry for each data row and draw the returned icon to check its centre colour.
 * initTestCase must run before any GioWorkspace is created, because GIO reads these settings when
 * it first looks.
 */
#include "FixtureFiles.h"
#include "LogCapture.h"

#include "platform/linux/GioWorkspace.h"

#include <QDir>
#include <QFile>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

class tst_GioWorkspace : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openURLHandsTheURLToItsHandlerAsOneArgument_data();
    void openURLHandsTheURLToItsHandlerAsOneArgument();
    void openURLWithoutHandlerIsLogged();
    void applicationIcon_data();
    void applicationIcon();

private:
    // Resolves a path under the temporary root, where every fixture file lives.
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // The folder and all fixtures in it are deleted when the test object is destroyed.
    QTemporaryDir m_root;
};

void tst_GioWorkspace::initTestCase()
{
    QVERIFY(m_root.isValid());
    // GIO looks for URL handlers in the XDG folders; point them at the fixture before it first looks.
    qputenv("XDG_DATA_HOME", path("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
    // A folder that does not exist, so system-wide desktop entries and defaults cannot answer for
    // the test scheme.
    qputenv("XDG_DATA_DIRS", path("nowhere").toUtf8());

    const QString script = path("handler.sh");
    // The script writes each argument on its own line to a side file and then renames it to the
    // marker, so the marker only appears once complete; a URL split into several arguments would
    // show up as several lines.
    writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \""
                          + path("url-marker").toUtf8() + "\"\n");
    // Only the owner may read, write and run the script.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // %u hands over a single URL; the MimeType line ties the quorltest scheme to this entry, and
    // NoDisplay keeps it out of menus.
    writeFile(path("data/applications/quorltest-handler.desktop"),
              "[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\n"
              "MimeType=x-scheme-handler/quorltest;\nExec=" + script.toUtf8() + " %u\n");
    // Makes the entry above the default handler for the scheme, so GIO picks it without asking.
    writeFile(path("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/quorltest=quorltest-handler.desktop\n");

    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QDir().mkpath(path("icons/fixture/48x48/apps"));
    // The same solid red image goes into the theme folder and, at the next line, to a standalone
    // file, so both lookups can be checked by colour.
    QVERIFY(image.save(path("icons/fixture/48x48/apps/quorl-fixture.png")));
    QVERIFY(image.save(path("own-icon.png")));
    // Most applications ship their icon as SVG only.
    writeFile(path("icons/fixture/scalable/apps/quorl-vector.svg"),
              "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
              "<rect width='16' height='16' fill='#00ff00'/></svg>\n");
    // Both folders must be listed in Directories to be searched; the scalable range of 8 to 512
    // covers the 48 pixel size the test draws.
    writeFile(path("icons/fixture/index.theme"),
              "[Icon Theme]\nName=Fixture\nDirectories=48x48/apps,scalable/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n\n"
              "[scalable/apps]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    // The theme is only searched under the fixture's icons folder, so no installed theme can
    // supply the test icons.
    QIcon::setThemeSearchPaths({path("icons")});
    QIcon::setThemeName("fixture");
}

void tst_GioWorkspace::openURLHandsTheURLToItsHandlerAsOneArgument_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::newRow("plain") << QUrl("quorltest://host/page?q=1");
    // Characters a shell would act on must reach the handler untouched.
    QTest::newRow("shell characters") << QUrl("quorltest://host/a;touch$(echo pwned)'x'`id`&b|c");
}

void tst_GioWorkspace::openURLHandsTheURLToItsHandlerAsOneArgument()
{
    QFETCH(QUrl, url);
    // Removes the marker from the previous row so QTRY_VERIFY below waits for this row's handler.
    QFile::remove(path("url-marker"));
    GioWorkspace workspace;
    // Captures log output from here on, so any warning from openURL is seen.
    LogCapture log;

    workspace.openURL(url);

    // The handler runs in another process, so the marker is polled until it appears or the QTRY
    // timeout ends.
    QTRY_VERIFY(QFile::exists(path("url-marker")));
    QFile marker(path("url-marker"));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // Exactly one line equal to the encoded URL proves it arrived as one argument, unchanged.
    QCOMPARE(marker.readAll(), url.toEncoded() + '\n');
    // Had a shell interpreted the URL, the command substitution would have created this file in
    // the working folder.
    QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
    QVERIFY(log.lines.isEmpty());
}

void tst_GioWorkspace::openURLWithoutHandlerIsLogged()
{
    GioWorkspace workspace;
    LogCapture log;

    workspace.openURL(QUrl("quorlnothing://host/x"));

    // The failure is reported asynchronously, so the count is polled; exactly one line is
    // expected.
    QTRY_COMPARE(log.lines.size(), 1);
    // QVERIFY2 prints the actual line when the prefix does not match.
    QVERIFY2(log.lines[0].startsWith("⚠️ Actuation: failed to open quorlnothing://host/x — "),
             qPrintable(log.lines[0]));
}

void tst_GioWorkspace::applicationIcon_data()
{
    QTest::addColumn<QByteArray>("iconLine");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QColor>("colour");
    const QColor red(Qt::red);
    // Each row gives the Icon line for the entry, whether an icon should be found, and the colour
    // at its centre.
    QTest::newRow("theme name") << QByteArray("Icon=quorl-fixture\n") << true << red;
    QTest::newRow("theme name with extension") << QByteArray("Icon=quorl-fixture.png\n") << true << red;
    QTest::newRow("own file") << "Icon=" + path("own-icon.png").toUtf8() + "\n" << true << red;
    QTest::newRow("theme icon in SVG only") << QByteArray("Icon=quorl-vector\n") << true << QColor(Qt::green);
    QTest::newRow("own SVG file") << "Icon=" + path("icons/fixture/scalable/apps/quorl-vector.svg").toUtf8() + "\n"
                                  << true << QColor(Qt::green);
    QTest::newRow("missing theme icon") << QByteArray("Icon=quorl-nothing\n") << false << QColor();
    QTest::newRow("missing file") << "Icon=" + path("nothing.png").toUtf8() + "\n" << false << QColor();
    // An empty line gives an entry with no Icon key at all.
    QTest::newRow("no Icon") << QByteArray() << false << QColor();
}

void tst_GioWorkspace::applicationIcon()
{
    QFETCH(QByteArray, iconLine);
    QFETCH(bool, found);
    QFETCH(QColor, colour);
    // Every row rewrites the same entry file.
    const QString entry = path("icon-entry/app.desktop");
    writeFile(entry, desktopEntry("App", iconLine));
    GioWorkspace workspace;

    const QIcon icon = workspace.applicationIcon(entry);

    // A null icon yields a null image, so found is checked the same way for both; 48 matches the
    // theme's icon size.
    const QImage drawn = icon.isNull() ? QImage() : icon.pixmap(48).toImage();
    QCOMPARE(!drawn.isNull(), found);
    // The centre pixel separates the red PNG from the green SVG, which also shows which file was
    // loaded.
    if (found)
        QCOMPARE(drawn.pixelColor(drawn.width() / 2, drawn.height() / 2), colour);
}

QTEST_MAIN(tst_GioWorkspace)
#include "tst_GioWorkspace.moc"
