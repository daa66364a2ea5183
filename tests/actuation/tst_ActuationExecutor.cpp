/*
 * Tests how ActuationExecutor finds an application's desktop entry by name across an ordered list
 * of folders, how it builds that list from the XDG variables, how it re-reads folders that change,
 * what it logs on a miss, and how launches are reported. A FakeWorkspace records each launch
 * request and lets a test finish it with success or an error, while two tests launch for real
 * through GioWorkspace. initTestCase builds one fixture tree in a temporary directory that all
 * lookup rows share; later tests add their own subfolders under the same root, outside the four
 * fixture folders.
 */
#include "FakeWorkspace.h"
#include "FixtureFiles.h"
#include "LogCapture.h"

#include "actuation/ActuationExecutor.h"
#include "platform/linux/GioWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>
#include <sys/time.h>

class tst_ActuationExecutor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void lookup_data();
    void lookup();
    void defaultFoldersAreTheXdgOnesWithTheUserFolderLast();
    void foldersFromTheEnvironment_data();
    void foldersFromTheEnvironment();
    void changedFoldersAreReadAgain();
    void notFoundLogsTheNameAsPassedAndTheFolders_data();
    void notFoundLogsTheNameAsPassedAndTheFolders();
    void launchIsReportedWhenTheWorkspaceFinishes_data();
    void launchIsReportedWhenTheWorkspaceFinishes();
    void realLaunchRunsTheEntrysCommand();
    void realLaunchFailureOnlyShowsInTheLog();

private:
    // Every fixture path is relative to the temporary root, so expected URLs are built the same
    // way as the files.
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // Removed with the test object. It holds the four lookup folders and the extra folders that
    // single tests create.
    QTemporaryDir m_root;
    QStringList m_folders;
};

void tst_ActuationExecutor::initTestCase()
{
    QVERIFY(m_root.isValid());
    // The folder order mirrors the defaults, with the user's folder last; the lookup rows depend
    // on this order.
    m_folders = {path("local"), path("system"), path("flatpak"), path("user")};

    // Notes exists in three folders, so the "first folder wins" row must return the local one.
    writeFile(path("local/Notes.desktop"), desktopEntry("Notes"));
    writeFile(path("system/Notes.desktop"), desktopEntry("Notes"));
    writeFile(path("user/Notes.desktop"), desktopEntry("Notes"));
    // Within a folder the file name comes before a Name= match, whatever the order of the files.
    writeFile(path("system/Calc.desktop"), desktopEntry("Calculator"));
    // a-calc.desktop has Name=Calc and Calc.desktop has Name=Calculator, so looking up "Calc" must
    // prefer the file name over the Name= match.
    writeFile(path("system/a-calc.desktop"), desktopEntry("Calc"));
    writeFile(path("user/Mine.desktop"), desktopEntry("Mine"));
    // An earlier folder's Name= match comes before a later folder's file.
    writeFile(path("local/b-sheet.desktop"), desktopEntry("Sheet"));
    writeFile(path("user/Sheet.desktop"), desktopEntry("Sheet"));
    // This entry mixes a comment line, blank lines, a translated Name, spaces around '=' and an
    // action group; the rows accept only the plain Name in the [Desktop Entry] group.
    writeFile(path("flatpak/org.example.Editor.desktop"),
              "# comment\n\n[Desktop Entry]\nType=Application\nName[de]=Texteditor\n"
              "Name = Text Editor\nExec=true\n\n[Desktop Action window]\nName=Only Action\n");
    // A directory named like an entry: found by file name in lookup, and shown to fail on launch
    // in realLaunchFailureOnlyShowsInTheLog.
    QVERIFY(QDir().mkpath(path("local/Folder.desktop")));
    // Never read: a FIFO would block, a device would never end.
    QCOMPARE(::mkfifo(QFile::encodeName(path("local/Pipe.desktop")).constData(), 0600), 0);
    // A symlink to a device that never ends, checked by the miss row, which must scan every file's
    // Name= without hanging.
    QVERIFY(QFile::link("/dev/zero", path("system/Zero.desktop")));
    // Items that only a name escaping the rules could reach.
    writeFile(path("local/sub/Deep.desktop"), desktopEntry("Deep"));
    // The file name is ".." followed by ".desktop", reachable only if ".." were accepted as a
    // name.
    writeFile(path("local/...desktop"), desktopEntry("Dots"));
    writeFile(path("local/Line\nBreak.desktop"), desktopEntry("Line"));
}

void tst_ActuationExecutor::lookup_data()
{
    QTest::addColumn<QString>("name");
    // The found column is relative to the fixture root; empty means no match is expected.
    QTest::addColumn<QString>("found"); // relative to the fixture root; empty for nothing

    QTest::newRow("first folder wins") << "Notes" << "local/Notes.desktop";
    QTest::newRow("second folder") << "Calc" << "system/Calc.desktop";
    QTest::newRow("user folder last") << "Mine" << "user/Mine.desktop";
    QTest::newRow(".app suffix") << "Notes.app" << "local/Notes.desktop";
    QTest::newRow(".APP suffix") << "Notes.APP" << "local/Notes.desktop";
    QTest::newRow(".DeskTop suffix") << "Notes.DeskTop" << "local/Notes.desktop";
    // Tab and no-break space (U+00A0) are trimmed as well as ordinary spaces.
    QTest::newRow("spaces around") << QStringLiteral(" \tNotes\u00a0 ") << "local/Notes.desktop";
    // Expected to miss: removing ".app" leaves "Notes ", and the space left before the suffix is
    // not trimmed again.
    QTest::newRow("spaces inside the suffix") << "Notes .app" << "";
    // With the suffix removed nothing is left, and an empty name finds nothing.
    QTest::newRow("only .app") << ".app" << "";
    QTest::newRow("only .desktop") << ".desktop" << "";
    QTest::newRow("only spaces") << "   " << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("slash") << "sub/Deep" << "";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("line break") << "Line\nBreak" << "";
    QTest::newRow("ordinary folder") << "Folder" << "local/Folder.desktop";
    // Matched by file name, so a FIFO can be returned without its content ever being read.
    QTest::newRow("FIFO by its file name") << "Pipe" << "local/Pipe.desktop";
    // A miss forces a Name= scan of every entry, so this row passes only if the FIFO and /dev/zero
    // are skipped rather than read.
    QTest::newRow("miss past a FIFO and a device") << "Nowhere" << "";
    QTest::newRow("Name= match") << "Text Editor" << "flatpak/org.example.Editor.desktop";
    QTest::newRow("Name= match with suffix") << "Text Editor.app" << "flatpak/org.example.Editor.desktop";
    // The suffix is matched without regard to case, but the Name= value only in its exact case.
    QTest::newRow("Name= in another case") << "text editor" << "";
    QTest::newRow("translated Name") << "Texteditor" << "";
    QTest::newRow("Name of an action") << "Only Action" << "";
    // local/b-sheet.desktop matches by Name= while user/Sheet.desktop matches by file name; the
    // earlier folder wins.
    QTest::newRow("Name= before a later file") << "Sheet" << "local/b-sheet.desktop";
}

void tst_ActuationExecutor::lookup()
{
    QFETCH(QString, name);
    QFETCH(QString, found);
    FakeWorkspace workspace;
    // Uses the fixture folders instead of the defaults, and the fake workspace so that nothing is
    // launched.
    const ActuationExecutor executor(workspace, m_folders);

    const std::optional<QUrl> url = executor.applicationURL(name);
    if (found.isEmpty()) {
        // The failure message shows the URL that was unexpectedly found.
        QVERIFY2(!url, qPrintable(url ? url->toString() : QString()));
    } else {
        QVERIFY(url);
        QCOMPARE(*url, QUrl::fromLocalFile(path(found)));
    }
}

void tst_ActuationExecutor::defaultFoldersAreTheXdgOnesWithTheUserFolderLast()
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The expected folders are derived from XDG_DATA_HOME, so without it there is nothing to
    // compare against.
    if (dataHome.isEmpty())
        QSKIP("runs in the isolated home, which sets XDG_DATA_HOME");
    const QStringList folders = ActuationExecutor::defaultApplicationDirectories();
    // The three system folders always come first, in this order.
    QCOMPARE(folders.mid(0, 3), QStringList({"/usr/local/share/applications", "/usr/share/applications",
                                              "/var/lib/flatpak/exports/share/applications"}));
    QVERIFY(folders.contains("/var/lib/snapd/desktop/applications"));
    QVERIFY(folders.contains(dataHome + "/flatpak/exports/share/applications"));
    QCOMPARE(folders.last(), dataHome + "/applications");
}

void tst_ActuationExecutor::foldersFromTheEnvironment_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("dataDirs");
    QTest::addColumn<QStringList>("extra"); // between the first three and the user's own folder
    QTest::addColumn<QString>("own");

    const QStringList snapAndUserFlatpak{"/var/lib/snapd/desktop/applications",
                                         "/h/data/flatpak/exports/share/applications"};
    // Unset data dirs act as /usr/local/share and /usr/share, whose folders are already among the
    // first three, so only the snap folder and the user's flatpak folder are added.
    QTest::newRow("unset data dirs are the usual two")
        << "/h/data" << "" << snapAndUserFlatpak << "/h/data/applications";
    // Trace: /opt/kde/share is added; /usr/share/ with its trailing slash equals a fixed folder
    // and is dropped; the snap folder takes its place in the list and appears once; the system
    // flatpak folder is already among the first three; /srv/apps follows; the user's flatpak
    // folder comes last among the extras.
    QTest::newRow("other data dirs in their order, duplicates once")
        << "/h/data" << "/opt/kde/share:/usr/share/:/var/lib/snapd/desktop:/var/lib/flatpak/exports/share:/srv/apps"
        << QStringList{"/opt/kde/share/applications", "/var/lib/snapd/desktop/applications",
                       "/srv/apps/applications", "/h/data/flatpak/exports/share/applications"}
        << "/h/data/applications";
    // "share", the empty entry and "./x" are not absolute and are skipped, leaving the same result
    // as unset data dirs.
    QTest::newRow("relative entries ignored")
        << "/h/data" << "share:/usr/share::./x" << snapAndUserFlatpak << "/h/data/applications";
    // The data home listed among the data dirs is removed there, so its applications folder
    // appears only once, at the end.
    QTest::newRow("the user's folder stays last")
        << "/h/data" << "/h/data:/opt/share"
        << QStringList{"/opt/share/applications", "/var/lib/snapd/desktop/applications",
                       "/h/data/flatpak/exports/share/applications"}
        << "/h/data/applications";
    // A relative data home is ignored, and the default under the passed home,
    // /home/me/.local/share, is used instead.
    QTest::newRow("relative data home")
        << "data" << "/usr/share"
        << QStringList{"/var/lib/snapd/desktop/applications", "/home/me/.local/share/flatpak/exports/share/applications"}
        << "/home/me/.local/share/applications";
}

void tst_ActuationExecutor::foldersFromTheEnvironment()
{
    QFETCH(QString, dataHome);
    QFETCH(QString, dataDirs);
    QFETCH(QStringList, extra);
    QFETCH(QString, own);
    const QStringList expected = QStringList{"/usr/local/share/applications", "/usr/share/applications",
                                             "/var/lib/flatpak/exports/share/applications"}
        + extra + QStringList{own};
    // The home directory is passed in, so the result does not depend on the account running the
    // test.
    QCOMPARE(ActuationExecutor::applicationDirectoriesFor(dataHome, dataDirs, "/home/me"), expected);
}

// A folder's entries are read once; an entry added or removed later is seen at the next lookup, in
// the folders' order, by the pill's lookup and the launch alike.
void tst_ActuationExecutor::changedFoldersAreReadAgain()
{
    // These folders sit beside the fixture folders and are used only by this test.
    const QStringList folders{path("changing/first"), path("changing/second")};
    QVERIFY(QDir().mkpath(folders[0]));
    QVERIFY(QDir().mkpath(folders[1]));
    FakeWorkspace workspace;
    ActuationExecutor executor(workspace, folders);
    // Both lookups miss on empty folders and so make the executor read them once before the
    // changes below.
    QVERIFY(!executor.applicationURL("Fresh"));
    QVERIFY(!executor.applicationURL("Fresh App"));

    // Some file systems date to the second: the folders' times are moved on explicitly.
    qint64 tick = 1'700'000'000;
    // Each call sets both folder times to one second past the previous call, so two changes within
    // one real second still differ.
    const auto touch = [&tick](const QString& folder) {
        const timeval tv{++tick, 0};
        const timeval times[2] = {tv, tv};
        QCOMPARE(::utimes(QFile::encodeName(folder).constData(), times), 0);
    };
    writeFile(folders[1] + "/Fresh.desktop", desktopEntry("Fresh"));
    writeFile(folders[1] + "/fresh-app.desktop", desktopEntry("Fresh App"));
    touch(folders[1]);
    // Both the file-name match and the Name= match see the newly added entries.
    QCOMPARE(executor.applicationURL("Fresh"), QUrl::fromLocalFile(folders[1] + "/Fresh.desktop"));
    QCOMPARE(executor.applicationURL("Fresh App"), QUrl::fromLocalFile(folders[1] + "/fresh-app.desktop"));

    // A Name= match in the first folder now outranks the file-name match in the second, and
    // requestOpen must use the refreshed lookup as well.
    writeFile(folders[0] + "/other.desktop", desktopEntry("Fresh"));
    touch(folders[0]);
    QVERIFY(executor.requestOpen("Fresh"));
    QCOMPARE(workspace.launches.value(0).desktopEntryPath, folders[0] + "/other.desktop");

    // After the removal, the lookup falls back to the second folder's file.
    QVERIFY(QFile::remove(folders[0] + "/other.desktop"));
    touch(folders[0]);
    QCOMPARE(executor.applicationURL("Fresh"), QUrl::fromLocalFile(folders[1] + "/Fresh.desktop"));

    // A folder that no longer exists gives a miss with no time change needed.
    QVERIFY(QDir(folders[1]).removeRecursively());
    QVERIFY(!executor.applicationURL("Fresh"));
}

void tst_ActuationExecutor::notFoundLogsTheNameAsPassedAndTheFolders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // The log shows the name exactly as passed, spaces and suffix included, not as trimmed for
    // lookup.
    QTest::newRow("only .app, spaced") << " .app " << " .app ";
    // CR and LF are escaped, so a crafted name cannot add a line to the log.
    QTest::newRow("line breaks stay on one line") << "Evil\r\nInjected" << "Evil\\r\\nInjected";
}

void tst_ActuationExecutor::notFoundLogsTheNameAsPassedAndTheFolders()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    FakeWorkspace workspace;
    ActuationExecutor executor(workspace, m_folders);
    LogCapture log;

    QVERIFY(!executor.requestOpen(name));

    QVERIFY(workspace.launches.isEmpty());
    // A miss launches nothing and logs a single line listing the folders searched, joined by ", ".
    QCOMPARE(log.lines, QStringList("⚠️ Actuation: no .app bundle found for \"" + shown + "\" in "
                                    + m_folders.join(", ")));
}

void tst_ActuationExecutor::launchIsReportedWhenTheWorkspaceFinishes_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("expected");
    // The success line names the entry's full path; the failure line appends the workspace's error
    // text after a dash.
    QTest::newRow("launched") << false << "🚀 Actuation: opened " + path("local/Notes.desktop");
    QTest::newRow("failed") << true << "⚠️ Actuation: failed to open " + path("local/Notes.desktop")
            + " — no such program";
}

void tst_ActuationExecutor::launchIsReportedWhenTheWorkspaceFinishes()
{
    QFETCH(bool, fails);
    QFETCH(QString, expected);
    FakeWorkspace workspace;
    ActuationExecutor executor(workspace, m_folders);
    LogCapture log;

    // True as soon as the launch is requested, also when it fails later.
    QVERIFY(executor.requestOpen("Notes.app"));
    // The fake records the request and its entry path without finishing it.
    QCOMPARE(workspace.launches.size(), 1);
    QCOMPARE(workspace.launches[0].desktopEntryPath, path("local/Notes.desktop"));
    // Nothing is logged until the workspace reports the outcome.
    QVERIFY(log.lines.isEmpty());

    // Finishing the recorded launch through its callback is what produces the single log line.
    if (fails)
        workspace.launches[0].finished(unexpected(QStringLiteral("no such program")));
    else
        workspace.launches[0].finished(Done{});
    QCOMPARE(log.lines, QStringList(expected));
}

void tst_ActuationExecutor::realLaunchRunsTheEntrysCommand()
{
    const QString marker = path("launched/marker");
    const QString script = path("launched/record.sh");
    // The script writes its arguments and DESKTOP_STARTUP_ID to a temporary file and then renames
    // it, so the marker only ever appears complete while QTRY polls for it.
    writeFile(script, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo \"startup=$DESKTOP_STARTUP_ID\"; }"
                      " > \"$0.tmp\" && mv \"$0.tmp\" \"" + marker.toUtf8() + "\"\n");
    // Owner-only read, write and execute permissions are enough for the launch through the Exec
    // line.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Exec points at the script with one argument, and StartupNotify=true asks the launcher to set
    // a startup-notification id.
    writeFile(path("launched/apps/recorder.desktop"),
              desktopEntry("Recorder", "StartupNotify=true\n").replace("Exec=true", "Exec=" + script.toUtf8() + " first-argument"));

    GioWorkspace workspace;
    ActuationExecutor executor(workspace, {path("launched/apps")});
    LogCapture log;

    QVERIFY(executor.requestOpen("Recorder"));

    // QTRY polls while running the event loop, which lets the asynchronous launch complete.
    QTRY_VERIFY(QFile::exists(marker));
    QFile file(marker);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The first line is the argument from the Exec line.
    QCOMPARE(lines.value(0), "first-argument");
    // A startup-notification id reaches the application, so that its window may take the front.
    QVERIFY2(lines.value(1).startsWith("startup=quorlfennet-"), lines.value(1).constData());
    // The success line is logged only once the launch has finished, so it too is waited for.
    QTRY_COMPARE(log.lines, QStringList("🚀 Actuation: opened " + path("launched/apps/recorder.desktop")));
}

void tst_ActuationExecutor::realLaunchFailureOnlyShowsInTheLog()
{
    // Three launches that fail in different ways: no Exec key, a program that does not exist, and
    // a directory in place of an entry.
    writeFile(path("broken/NoExec.desktop"), "[Desktop Entry]\nType=Application\nName=NoExec\n");
    writeFile(path("broken/Gone.desktop"), desktopEntry("Gone").replace("Exec=true", "Exec=/nonexistent/program"));
    QVERIFY(QDir().mkpath(path("broken/Folder.desktop")));
    GioWorkspace workspace;
    ActuationExecutor executor(workspace, {path("broken")});
    LogCapture log;

    const QStringList names{"NoExec", "Gone", "Folder"};
    // Each request returns true, because a failure only shows up later, when the launch finishes.
    for (const QString& name : names)
        QVERIFY(executor.requestOpen(name));

    // Each launch ends on its own; only the set of lines is fixed.
    QTRY_COMPARE(log.lines.size(), names.size());
    for (const QString& name : names) {
        // Each entry must have exactly one failure line with its path and a non-empty reason after
        // the dash, whatever the order in which the launches end.
        const QString prefix = "⚠️ Actuation: failed to open " + path("broken/" + name + ".desktop") + " — ";
        QVERIFY2(std::count_if(log.lines.cbegin(), log.lines.cend(),
                               [&](const QString& line) { return line.startsWith(prefix) && line.size() > prefix.size(); }) == 1,
                 qPrintable(log.lines.join('\n')));
    }
}

// Creates the application object and an event loop, which the QTRY checks and the real launches
// need.
QTEST_MAIN(tst_ActuationExecutor)
#include "tst_ActuationExecutor.moc"
