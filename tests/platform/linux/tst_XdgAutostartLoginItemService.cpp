/*
 * Checks the XDG autostart login item against real files. init points XDG_CONFIG_DIRS at a fresh
 * temporary folder for system entries and deletes the user's entry, so each service starts with no
 * entry. Each test writes user or system entries, builds a service for a program path, and checks
 * status() against notRegistered, enabled or requiresApproval. It then calls registerItem and
 * reads the written file back. commandOf parses the Exec line with GLib as a desktop would, so the
 * check is on the program that would really start, not on the text that was written.
 */
#include "platform/linux/XdgAutostartLoginItemService.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

namespace {

// The user's entry path under the writable generic config location. The service must report this
// same path from entryPath().
QString userEntry()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/com.quorlfennet.app.desktop");
}

// Creates any missing parent folders, then truncates and writes the file. A QVERIFY failure
// returns from this helper only.
void writeFile(const QString& path, const QByteArray& contents)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// A missing or unreadable file reads as an empty array.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program and arguments that a desktop runs for the entry's Exec line, read with GLib: the
// string escapes undone by its key-file reader, the field code "%%" expanded, then the command
// line split as GLib splits it before running it.
QStringList commandOf(const QString& path)
{
    GKeyFile* file = g_key_file_new();
    QStringList words;
    if (g_key_file_load_from_file(file, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
        if (exec) {
            // Only "%%" is expanded. Any other field code would stay in the words and make the
            // comparison fail.
            const QByteArray expanded = QByteArray(exec).replace("%%", "%");
            gint argc = 0;
            gchar** argv = nullptr;
            // If the line cannot be split, words stays empty and cannot equal the expected
            // one-word list.
            if (g_shell_parse_argv(expanded.constData(), &argc, &argv, nullptr)) {
                for (gint i = 0; i < argc; ++i)
                    words.append(QString::fromUtf8(argv[i]));
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return words;
}

}

class TestXdgAutostartLoginItemService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> systemDir;

private slots:
    // Runs before every test. Each test gets its own empty system folder, and the user entry is
    // removed, so earlier tests leave no entry behind. The environment is set before any service
    // is built.
    void init()
    {
        systemDir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(systemDir->path()));
        QFile::remove(userEntry());
    }

    // Program paths that need escaping or quoting in an Exec line. They include spaces, shell
    // quotes, backticks, $ and backslashes, a % that would otherwise be read as the field code %u,
    // a line break that would otherwise begin an Exec key of its own, and non-ASCII letters.
    void registeringWritesAnEntryThatStartsTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("plain") << "/usr/bin/quorlfennet";
        QTest::newRow("spaces") << "/opt/Quorl Fennet/bin/quorlfennet";
        QTest::newRow("shell characters") << R"(/home/a "b" `c` $HOME \d/quorlfennet)";
        QTest::newRow("field code") << "/tmp/100%u/quorlfennet";
        QTest::newRow("line break") << "/tmp/x\nExec=/bin/false\n/quorlfennet";
        QTest::newRow("unicode") << "/home/zoë/Programme/quorlfennet";
    }
    void registeringWritesAnEntryThatStartsTheProgram()
    {
        QFETCH(QString, program);
        XdgAutostartLoginItemService service(program);
        QCOMPARE(service.status(), LoginItemStatus::notRegistered);

        QVERIFY(service.registerItem().hasValue());

        QCOMPARE(service.entryPath(), userEntry());
        QCOMPARE(service.status(), LoginItemStatus::enabled);
        // The Exec line must split into exactly one word equal to the program path, whatever
        // characters the path contains.
        QCOMPARE(commandOf(userEntry()), QStringList{program});
    }

    void theUsersHiddenEntryIsLeftAlone()
    {
        // How KDE and XFCE record that the user switched starting at login off.
        const QByteArray switchedOff = "[Desktop Entry]\nType=Application\nExec=/old/quorlfennet\nHidden=true\n";
        writeFile(userEntry(), switchedOff);
        XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/quorlfennet"));
        // A user entry with Hidden=true counts as requiresApproval. registerItem must refuse, name
        // the file in its error, and leave the file byte for byte as it was.
        QCOMPARE(service.status(), LoginItemStatus::requiresApproval);

        const auto result = service.registerItem();

        QVERIFY(!result.hasValue());
        QVERIFY2(result.error().description.contains(userEntry()), qPrintable(result.error().description));
        QCOMPARE(readFile(userEntry()), switchedOff);
        QCOMPARE(service.status(), LoginItemStatus::requiresApproval);
    }

    void anEntryForAnotherProgramIsWrittenAgain_data()
    {
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<LoginItemStatus>("status");
        QTest::newRow("this program") << QByteArray("/usr/bin/quorlfennet") << LoginItemStatus::enabled;
        // Quoting in Exec does not change which program the entry starts.
        QTest::newRow("this program, quoted") << QByteArray("\"/usr/bin/quorlfennet\"") << LoginItemStatus::enabled;
        QTest::newRow("moved elsewhere") << QByteArray("/opt/old/quorlfennet") << LoginItemStatus::notRegistered;
        // A bare name that PATH cannot resolve counts as a different program.
        QTest::newRow("not found in PATH") << QByteArray("quorlfennet-not-installed") << LoginItemStatus::notRegistered;
        QTest::newRow("no Exec") << QByteArray() << LoginItemStatus::notRegistered;
    }
    void anEntryForAnotherProgramIsWrittenAgain()
    {
        QFETCH(QByteArray, exec);
        QFETCH(LoginItemStatus, status);
        // The Exec line is left out entirely for the empty row.
        writeFile(userEntry(), "[Desktop Entry]\nType=Application\n" + (exec.isEmpty() ? QByteArray() : "Exec=" + exec + "\n"));
        XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/quorlfennet"));
        QCOMPARE(service.status(), status);
        // An entry that already starts this program needs no rewriting.
        if (status == LoginItemStatus::enabled)
            return;

        QVERIFY(service.registerItem().hasValue());

        QCOMPARE(service.status(), LoginItemStatus::enabled);
        QCOMPARE(commandOf(userEntry()), QStringList{QStringLiteral("/usr/bin/quorlfennet")});
    }

    void aProgramFoundInPathIsTheSameProgram()
    {
        // An entry may name the program without its folder; PATH says which program that is.
        QTemporaryDir bin;
        const QString program = bin.filePath(QStringLiteral("quorlfennet"));
        writeFile(program, "#!/bin/sh\n");
        // The owner execute bit lets the PATH lookup accept the script as a program.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The scope guard puts PATH back even if a later check returns early.
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
        // The temporary folder is prepended so it wins the lookup over any other program with the
        // same name.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        writeFile(userEntry(), "[Desktop Entry]\nType=Application\nExec=quorlfennet\n");

        QCOMPARE(XdgAutostartLoginItemService(program).status(), LoginItemStatus::enabled);
        QCOMPARE(XdgAutostartLoginItemService(QStringLiteral("/usr/bin/quorlfennet")).status(),
                 LoginItemStatus::notRegistered);
    }

    void systemEntryCountsUnlessTheUsersOwnHidesIt()
    {
        writeFile(systemDir->filePath(QStringLiteral("autostart/com.quorlfennet.app.desktop")),
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/quorlfennet\n");
        XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/quorlfennet"));
        QCOMPARE(service.status(), LoginItemStatus::enabled);

        // A user entry holding only Hidden=true, with no Exec line, overrides the system entry.
        writeFile(userEntry(), "[Desktop Entry]\nHidden=true\n");
        QCOMPARE(service.status(), LoginItemStatus::requiresApproval);
    }

    void aHiddenSystemEntryIsOverriddenByTheUsersOwn()
    {
        writeFile(systemDir->filePath(QStringLiteral("autostart/com.quorlfennet.app.desktop")),
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/quorlfennet\nHidden=true\n");
        XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/quorlfennet"));
        // A hidden system entry leaves the item unregistered. Registering writes a user entry,
        // which then takes precedence.
        QCOMPARE(service.status(), LoginItemStatus::notRegistered);
        QVERIFY(service.registerItem().hasValue());
        QCOMPARE(service.status(), LoginItemStatus::enabled);
    }

    void failureIsDescribed()
    {
        // A file where the autostart folder belongs: no entry can be written.
        const QString folder = QFileInfo(userEntry()).absolutePath();
        // The folder is removed and a plain file is written at its path, so any attempt to create
        // an entry inside it fails.
        QDir(folder).removeRecursively();
        writeFile(folder, "not a folder");
        XdgAutostartLoginItemService service(QStringLiteral("/usr/bin/quorlfennet"));

        const auto result = service.registerItem();

        QVERIFY(!result.hasValue());
        // The error description must name the folder that could not be used.
        QVERIFY2(result.error().description.contains(folder), qPrintable(result.error().description));
        QCOMPARE(service.status(), LoginItemStatus::notRegistered);
        QFile::remove(folder);
    }
};

QTEST_GUILESS_MAIN(TestXdgAutostartLoginItemService)
#include "tst_XdgAutostartLoginItemService.moc"
