/*
 * Tests the wake-word sidecar monitor against a fake sidecar folder whose interpreter is a shell
 * script, so each launch, its arguments and its output can be controlled and observed. Each test
 * writes a script body, builds a monitor over in-memory defaults that point at that folder, calls
 * startIfAvailable, then checks the captured log, the onWake count, the process id, the restart
 * state and the launch record. init builds a fresh folder, defaults and log capture before every
 * test, and cleanup drops them. Most tests pass a short restart delay to the constructor and poll
 * with QTRY, since the sidecar runs asynchronously.
 */
#include "voice/WakeWordSidecarMonitor.h"

#include "FixtureFiles.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"

#include "platform/linux/ParentDeathChildProcessLifetime.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString activeLine = QStringLiteral("🎧 Wake word ACTIVE — say « Hey Quorl »");
const QString firedLine = QStringLiteral("🎧 Wake word fired");

QString launchedLine(qint64 pid)
{
    return QStringLiteral("🎧 Wake word: sidecar launched (pid %1)").arg(pid);
}

// The delay defaults to "3", which matches the default three-second restart delay; tests built
// with 10ms pass "0.01".
QString exitedLine(int status, int restart, const QString& delay = QStringLiteral("3"))
{
    return QStringLiteral("🎧 Wake word: sidecar exited (status %1) — restart %2/5 in %3s")
        .arg(status)
        .arg(restart)
        .arg(delay);
}

// Signal 0 only probes whether the process exists. A zombie still passes, which is why isRunning
// exists. The pid > 0 guard matters because kill with 0 or a negative pid targets process groups.
bool isAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// Also false for a process that has ended and waits to be reaped by a parent that is not ours.
bool isRunning(qint64 pid)
{
    // The state field follows the last ')' and one space, because the command name in parentheses
    // may itself hold spaces or ')'. For "123 (sh) S 1 …", the last ')' sits at index 7, so state
    // is index 9, 'S'. Z is a zombie and X is dead.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    const qsizetype state = fields.lastIndexOf(')') + 2;
    return state < fields.size() && fields[state] != 'Z' && fields[state] != 'X';
}

// A sidecar folder as the monitor expects it. Its interpreter is a shell that notes each launch
// (working folder and arguments) and runs the script, itself a shell script whose body the test
// writes; the body sees its launch number as $n and can wait for a cue file with `cue NAME`.
class FakeSidecar {
public:
    // The QTemporaryDir deletes the folder, launch record included, when the FakeSidecar is
    // destroyed in cleanup.
    QTemporaryDir folder;

    // The path is canonical because the interpreter records `pwd -P`, the physical path, so launch
    // records compare equal even when the temporary folder lies behind a symlink.
    QString path() const { return QDir(folder.path()).canonicalPath(); }
    QString file(const QString& name) const { return path() + u'/' + name; }

    void write(const QByteArray& body, const QString& omitted = {})
    {
        const QByteArray launches = file(QStringLiteral("launches")).toUtf8();
        // The interpreter numbers this launch from the lines already in the record (a missing file
        // counts 0, so the first launch gets n=1) and appends "folder|arguments". It then execs
        // /bin/sh on the script, which keeps the pid the monitor launched.
        const QByteArray interpreter = "#!/bin/sh\n"
                                       "n=$(( $(cat '" + launches + "' 2>/dev/null | wc -l) + 1 ))\n"
                                       "printf '%s|%s\\n' \"$(pwd -P)\" \"$*\" >> '" + launches + "'\n"
                                       "export n\n"
                                       "exec /bin/sh \"$@\"\n";
        // cue polls every 10ms for a file named relative to the working folder, which is the
        // sidecar folder.
        const QByteArray script = "cue() { while [ ! -e \"$1\" ]; do sleep 0.01; done; }\n" + body + "\n";
        // These four files are what the monitor checks for; skipping the one named by omitted
        // tests each missing-file case.
        const QList<std::pair<QString, QByteArray>> files{
            {QStringLiteral(".venv/bin/python"), interpreter},
            {QStringLiteral("hey_quorl_sidecar.py"), script},
            {QStringLiteral("hey_quorl.onnx"), "model"},
            {QStringLiteral("hey_quorl.onnx.data"), "weights"},
        };
        for (const auto& [name, content] : files) {
            if (name == omitted)
                continue;
            writeFile(file(name), content);
            // Owner execute is set so the interpreter can be launched. Tests that need a
            // non-executable interpreter change it afterwards.
            QFile::setPermissions(file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void cue(const QString& name) const { writeFile(file(name), {}); }

    // Returns one entry per launch; no file yet means no launch happened, so the list is empty.
    QStringList launches() const
    {
        QFile f(file(QStringLiteral("launches")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

// Launch lines carry a fresh pid on every restart, so tests that follow several launches compare
// the log without them.
QStringList withoutLaunchLines(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("🎧 Wake word: sidecar launched (pid ")))
            kept << line;
    return kept;
}

}

class TestWakeWordSidecarMonitor : public QObject {
    Q_OBJECT

    std::optional<FakeSidecar> m_sidecar;
    std::optional<MemoryUserDefaults> m_defaults;
    ParentDeathChildProcessLifetime m_childLifetime;
    QStringList m_log;
    std::optional<LogCapture> m_capture;

    FakeSidecar& sidecar() { return *m_sidecar; }

private slots:
    void init()
    {
        m_sidecar.emplace();
        QVERIFY(m_sidecar->folder.isValid());
        m_defaults.emplace();
        // Points the monitor at the fake folder instead of the default location.
        m_defaults->setObject(QStringLiteral("quorlfennet.wakewordDir"), m_sidecar->path());
        m_log.clear();
        m_capture.emplace(m_log);
    }
    void cleanup()
    {
        // The capture is stopped before the sidecar folder and its scripts are deleted.
        m_capture.reset();
        m_sidecar.reset();
    }

    void launchesTheInterpreterOnTheScript()
    {
        sidecar().write("exec sleep 30");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
        monitor.startIfAvailable();
        const qint64 pid = monitor.processId();
        QVERIFY(isAlive(pid));
        QCOMPARE(m_log, QStringList{launchedLine(pid)});

        // The monitor runs the interpreter in the sidecar folder with the script path and fixed
        // threshold and cooldown flags. QTRY is needed because the child writes the record on its
        // own schedule.
        const QString expected = sidecar().path() + u'|' + sidecar().file(QStringLiteral("hey_quorl_sidecar.py"))
            + QStringLiteral(" --threshold 0.45 --cooldown 2.0");
        QTRY_COMPARE(sidecar().launches(), QStringList{expected});

        // One sidecar at a time.
        monitor.startIfAvailable();
        QCOMPARE(monitor.processId(), pid);
        QCOMPARE(m_log.size(), 1);
    }

    void handlesTheSidecarsLines_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("wakes");
        QTest::addColumn<QStringList>("lines");

        // Every body ends its output with READY, so that the test knows all before it was read.
        QTest::newRow("READY and WAKE in one write") << QByteArray("printf 'READY\\nWAKE\\nREADY\\n'") << 1
                                                     << QStringList{activeLine, firedLine, activeLine};
        QTest::newRow("blanks around, CR LF") << QByteArray("printf ' \\tWAKE  \\r\\nREADY\\r\\n'") << 1
                                              << QStringList{firedLine, activeLine};
        // Each separator besides LF also ends a line, so six WAKE tokens fire six times.
        QTest::newRow("every kind of line break")
            << QByteArray("printf 'WAKE\\vWAKE\\fWAKE\\rWAKE\\302\\205WAKE\\342\\200\\250WAKE\\342\\200\\251READY\\n'")
            << 6 << QStringList{firedLine, firedLine, firedLine, firedLine, firedLine, firedLine, activeLine};
        // Only a line that is exactly WAKE after trimming counts. Lowercase, a suffix, two tokens,
        // an invalid byte in front and blank lines all fire nothing and log nothing.
        QTest::newRow("case and stray text")
            << QByteArray("printf 'wake\\nWAKEUP\\nWAKE WAKE\\n\\377WAKE\\n\\n\\nREADY\\n'") << 0
            << QStringList{activeLine};
        // The script stops after "WA" until cued, so the monitor first reads a partial token and
        // must keep it until the rest arrives.
        QTest::newRow("token cut by a read")
            << QByteArray("printf 'WA'; cue go; printf 'KE\\nREA'; sleep 0.1; printf 'DY\\n'") << 1
            << QStringList{firedLine, activeLine};
        // Here a multi-byte line separator is split across two reads and must still be decoded as
        // one character.
        QTest::newRow("character cut by a read")
            << QByteArray("printf 'WAKE\\342\\200'; cue go; printf '\\250READY\\n'") << 1
            << QStringList{firedLine, activeLine};
    }

    void handlesTheSidecarsLines()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, wakes);
        QFETCH(QStringList, lines);

        // The trailing sleep keeps the sidecar alive, so no exit line joins the log.
        sidecar().write(body + "\nexec sleep 30");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
        int woken = 0;
        monitor.onWake = [&] { ++woken; };
        monitor.startIfAvailable();
        QVERIFY(monitor.processId());
        if (body.contains("cue go")) {
            // Waiting before the cue makes the first piece arrive as a read of its own, which is
            // the case under test.
            QTest::qWait(100); // lets the monitor read the first piece on its own
            sidecar().cue(QStringLiteral("go"));
        }

        const QStringList expected = QStringList{launchedLine(monitor.processId())} + lines;
        QTRY_COMPARE(m_log, expected);
        QCOMPARE(woken, wakes);
    }

    void lastLineWithoutLineBreakCountsAtTheEnd()
    {
        // The first launch prints WAKE with no line break and exits. The pending text must count
        // when output ends, and the fired line must come before the exit line. The second launch
        // only sleeps, so the log stops growing.
        sidecar().write("if [ $n = 1 ]; then printf 'WAKE'; exit 0; fi; exec sleep 30");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 10ms);
        int woken = 0;
        monitor.onWake = [&] { ++woken; };
        monitor.startIfAvailable();

        QTRY_COMPARE(sidecar().launches().size(), 2);
        QCOMPARE(woken, 1);
        QCOMPARE(withoutLaunchLines(m_log), (QStringList{firedLine, exitedLine(0, 1, QStringLiteral("0.01"))}));
    }

    void anExitRestartsItThreeSecondsLater()
    {
        sidecar().write("if [ $n = 1 ]; then exit 3; fi; printf 'READY\\n'; exec sleep 30");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
        monitor.startIfAvailable();

        QTRY_VERIFY(monitor.isRestartPending());
        QCOMPARE(m_log.last(), exitedLine(3, 1));
        QCOMPARE(monitor.processId(), 0);
        // Two seconds in, no relaunch may have happened yet; the next check allows up to five
        // seconds for it.
        QTest::qWait(2000);
        QCOMPARE(sidecar().launches().size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(sidecar().launches().size(), 2, 5000);
        QTRY_COMPARE(m_log.last(), activeLine);
        QVERIFY(isAlive(monitor.processId()));
        // Reporting READY after the restart set the restart count back to 0.
        QCOMPARE(monitor.restartCount(), 0);
    }

    void givesUpAfterFiveRestartsInARow()
    {
        // Exits with its launch number; the third launch reports ready before it dies.
        sidecar().write("if [ $n = 3 ]; then printf 'READY\\n'; fi; exit $n");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 10ms);
        monitor.startIfAvailable();

        const QString delay = QStringLiteral("0.01");
        const QStringList expected{
            exitedLine(1, 1, delay), exitedLine(2, 2, delay), activeLine,             exitedLine(3, 1, delay),
            exitedLine(4, 2, delay), exitedLine(5, 3, delay), exitedLine(6, 4, delay), exitedLine(7, 5, delay),
            QStringLiteral("🎧 Wake word: sidecar keeps dying (status 8) — giving up"),
        };
        // Eight shells one after another take a while on a busy machine.
        QTRY_COMPARE_WITH_TIMEOUT(withoutLaunchLines(m_log), expected, 30000);
        // The extra wait shows that no ninth launch follows.
        QTest::qWait(100);
        QCOMPARE(sidecar().launches().size(), 8);
        QVERIFY(!monitor.isRestartPending());
        QCOMPARE(monitor.processId(), 0);
    }

    void killedBySignalReportsTheSignal()
    {
        // The script kills its own shell, the launched pid, so the exit line reports status 9, the
        // signal number.
        sidecar().write("if [ $n = 1 ]; then kill -KILL $$; fi; exec sleep 30");
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 10ms);
        monitor.startIfAvailable();
        QTRY_COMPARE(sidecar().launches().size(), 2);
        QCOMPARE(withoutLaunchLines(m_log), QStringList{exitedLine(9, 1, QStringLiteral("0.01"))});
    }

    // stop is tested both while the sidecar runs and while a restart is pending after an exit.
    void stopEndsItForGood_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("while running") << QByteArray("printf 'READY\\n'; exec sleep 30");
        QTest::newRow("while waiting to restart") << QByteArray("exit 1");
    }

    void stopEndsItForGood()
    {
        QFETCH(QByteArray, body);
        sidecar().write(body);
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 200ms);
        monitor.startIfAvailable();
        const qint64 pid = monitor.processId();
        // The second line is the active line when the sidecar is running, or the exit line when it
        // is waiting to restart.
        QTRY_VERIFY(m_log.size() == 2);

        monitor.stop();
        QCOMPARE(monitor.processId(), 0);
        QVERIFY(!monitor.isRestartPending());
        QTRY_VERIFY(!isAlive(pid));
        // This waits twice the 200ms restart delay, so a restart that stop failed to cancel would
        // show up as a second launch or a new log line.
        QTest::qWait(400);
        QCOMPARE(sidecar().launches().size(), 1);
        QCOMPARE(m_log.size(), 2);

        // A second stop is a no-op.
        monitor.stop();
        // Stopped is not disabled: it can be started again.
        monitor.startIfAvailable();
        QVERIFY(monitor.processId());
    }

    void destroyingTheMonitorEndsTheSidecar_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("endsOnItsOwn");
        // Each notes with the file "trapped" that its trap is set.
        QTest::newRow("ends when asked")
            << QByteArray("trap 'printf bye > said-bye; exit 0' TERM; : > trapped; while :; do sleep 0.05; done") << true;
        QTest::newRow("ignores the request") << QByteArray("trap '' TERM; : > trapped; exec sleep 30") << false;
    }

    void destroyingTheMonitorEndsTheSidecar()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, endsOnItsOwn);
        sidecar().write(body);
        qint64 pid = 0;
        {
            WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
            monitor.startIfAvailable();
            pid = monitor.processId();
            // Leaving the scope before the trap is set could deliver TERM too early, so the test
            // waits for the "trapped" file.
            QTRY_VERIFY(QFile::exists(sidecar().file(QStringLiteral("trapped"))));
        }
        QVERIFY(pid);
        // The check is immediate, not polled: destruction must end the sidecar and reap it before
        // returning, since isAlive would still see an unreaped zombie.
        QVERIFY(!isAlive(pid));
        QCOMPARE(QFile::exists(sidecar().file(QStringLiteral("said-bye"))), endsOnItsOwn);
    }

    void sidecarEndsWhenTheApplicationIsKilled()
    {
        sidecar().write("printf 'READY\\n'; exec sleep 30");
        QProcess application;
        QByteArray output;
        connect(&application, &QProcess::readyReadStandardOutput, this,
                [&] { output += application.readAllStandardOutput(); });
        application.start(QStringLiteral(WAKEWORD_SIDECAR_HOST), {sidecar().path()});
        QVERIFY(application.waitForStarted());
        const auto killApplication = qScopeGuard([&] { application.kill(); application.waitForFinished(); });

        static const QRegularExpression launched(QStringLiteral("sidecar launched \\(pid (\\d+)\\)"));
        QTRY_VERIFY(QString::fromUtf8(output).contains(activeLine));
        const qint64 pid = launched.match(QString::fromUtf8(output)).captured(1).toLongLong();
        // isRunning is used rather than isAlive because, once the host dies, the sidecar is reaped
        // by some other parent and could linger as a zombie that kill would still report.
        QVERIFY(isRunning(pid));
        // The scope guards kill both processes if a check fails early, so no sleeper outlives the
        // test.
        const auto killSidecar = qScopeGuard([pid] { ::kill(pid_t(pid), SIGKILL); });

        // However the application dies, it cannot end the sidecar itself.
        QCOMPARE(::kill(pid_t(application.processId()), SIGKILL), 0);
        // SIGKILL gives the host no chance to run cleanup, so only the parent-death lifetime can
        // end the sidecar.
        QVERIFY(application.waitForFinished());
        QTRY_VERIFY(!isRunning(pid));
    }

    void missingFileIsLoggedAndNothingStarts_data()
    {
        QTest::addColumn<QString>("omitted");
        QTest::addColumn<QString>("named");
        QTest::newRow("interpreter") << QStringLiteral(".venv/bin/python") << QStringLiteral("python");
        QTest::newRow("script") << QStringLiteral("hey_quorl_sidecar.py") << QStringLiteral("hey_quorl_sidecar.py");
        QTest::newRow("model") << QStringLiteral("hey_quorl.onnx") << QStringLiteral("hey_quorl.onnx");
        QTest::newRow("weights") << QStringLiteral("hey_quorl.onnx.data") << QStringLiteral("hey_quorl.onnx.data");
    }

    void missingFileIsLoggedAndNothingStarts()
    {
        QFETCH(QString, omitted);
        QFETCH(QString, named);
        // Each row leaves out one required file; the interpreter is named only as "python" in the
        // log.
        sidecar().write("printf 'READY\\n'; exec sleep 30", omitted);
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 10ms);
        monitor.startIfAvailable();

        QCOMPARE(m_log, QStringList{QStringLiteral("🎧 Wake word: OFF — missing ") + named
                                    + QStringLiteral(" in ") + sidecar().path()});
        QCOMPARE(monitor.processId(), 0);
        QVERIFY(!monitor.isRestartPending());
        // The short wait, several restart delays long, confirms that no launch happens later.
        QTest::qWait(50);
        QVERIFY(sidecar().launches().isEmpty());
    }

    void withoutTheSettingTheFolderIsInTheUsersDataFolder()
    {
        // The test needs an absolute XDG_DATA_HOME; the default folder lies beneath it.
        const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/com.quorlfennet.app/wakeword");
        QVERIFY(folder.startsWith(u'/'));
        QCOMPARE(WakeWordSidecarMonitor::defaultSidecarDirectory(), folder);

        // Without the setting the monitor falls back to the default folder, where no interpreter
        // exists.
        m_defaults->removeObject(QStringLiteral("quorlfennet.wakewordDir"));
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
        monitor.startIfAvailable();
        QCOMPARE(m_log, QStringList{QStringLiteral("🎧 Wake word: OFF — missing python in ") + folder});
    }

    // Only a stored boolean false disables the sidecar. The text "false" and the number 0 do not.
    void onlyAStoredFalseDisablesIt_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<bool>("starts");
        QTest::newRow("absent") << QVariant() << true;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("text") << QVariant(QStringLiteral("false")) << true;
        QTest::newRow("number 0") << QVariant(qint64(0)) << true;
        QTest::newRow("false") << QVariant(false) << false;
    }

    void onlyAStoredFalseDisablesIt()
    {
        QFETCH(QVariant, setting);
        QFETCH(bool, starts);
        sidecar().write("exec sleep 30");
        m_defaults->setObject(QStringLiteral("quorlfennet.wakeword"), setting);
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime);
        monitor.startIfAvailable();

        QCOMPARE(monitor.processId() != 0, starts);
        if (!starts)
            QCOMPARE(m_log, QStringList{QStringLiteral("🎧 Wake word: disabled via defaults")});
    }

    void interpreterThatCannotRunIsLoggedOnce()
    {
        sidecar().write("exec sleep 30");
        // The interpreter is readable but not executable, so the existence check passes and the
        // launch itself fails.
        QFile::setPermissions(sidecar().file(QStringLiteral(".venv/bin/python")), QFile::ReadOwner);
        WakeWordSidecarMonitor monitor(*m_defaults, m_childLifetime, 10ms);
        monitor.startIfAvailable();

        QCOMPARE(m_log.size(), 1);
        QVERIFY2(m_log.first().startsWith(QStringLiteral("🎧 Wake word: failed to launch sidecar — ")), qPrintable(m_log.first()));
        QVERIFY(m_log.first().size() > QStringLiteral("🎧 Wake word: failed to launch sidecar — ").size());
        QCOMPARE(monitor.processId(), 0);
        // Five restart delays pass with no retry, so a launch failure is logged once and is not
        // treated like an exit.
        QTest::qWait(50);
        QVERIFY(!monitor.isRestartPending());
        QCOMPARE(m_log.size(), 1);
    }
};

// A core application without a GUI supplies the event loop that the QProcess signals, timers and
// QTRY polling need.
QTEST_GUILESS_MAIN(TestWakeWordSidecarMonitor)
#include "tst_WakeWordSidecarMonitor.moc"
