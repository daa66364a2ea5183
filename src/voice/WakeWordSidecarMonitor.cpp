/*
 * Runs the wake-word sidecar as a child process, turns its standard output into trimmed lines and
 * acts on the "READY" and "WAKE" tokens. startIfAvailable checks the setting and the four files,
 * then launch wires the process: output chunks go through a shared SidecarOutputLines buffer to
 * handleLine, and a separately kept finished connection leads to handleTermination.
 * handleTermination arms the single-shot restart timer, whose timeout calls startIfAvailable
 * again, until the consecutive restart count reaches maxRestarts; a "READY" line resets that
 * count. stop cuts the finished connection before terminating, so that exit schedules no restart,
 * and the destructor waits for or kills every process still running.
 */
#include "WakeWordSidecarMonitor.h"

#include "platform/ChildProcessLifetime.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/WhiteSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <memory>

namespace {

// The sidecar is skipped when the first key's boolValue compares equal to false; the second key
// overrides the sidecar folder.
const QString wakeWordEnabledKey = QStringLiteral("quorlfennet.wakeword");
const QString wakeWordDirectoryKey = QStringLiteral("quorlfennet.wakewordDir");

// Cuts the sidecar's UTF-8 output into trimmed lines. A line (or a character) that a read cuts in
// two is held until the rest arrives, so a token never depends on how the pipe was read.
class SidecarOutputLines {
public:
    // Example: pending "REA" plus bytes "DY\nWA" returns ["READY"] and keeps "WA" for the next
    // call, so the token is the same however the pipe splits it.
    QStringList take(const QByteArray& bytes)
    {
        // The decoder is stateful, so a multibyte UTF-8 character split across two reads is
        // completed on the next call, not replaced.
        m_pending += m_decoder.decode(bytes);
        QStringList lines;
        qsizetype start = 0;
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (!isLineBreak(m_pending[i]))
                continue;
            // Consecutive breaks give empty spans, which are skipped; a line holding only spaces
            // still yields an empty string, which handleLine ignores.
            if (i > start)
                lines.append(trimmedHorizontally(QStringView(m_pending).mid(start, i - start)).toString());
            start = i + 1;
        }
        // Drops everything up to and including the last break; with no break, start is 0 and the
        // whole text stays pending.
        m_pending.remove(0, start);
        return lines;
    }

    // The text after the last line break, once the output has ended.
    QStringList finish()
    {
        QStringList lines;
        // Output that ends without a final line break still yields its last line here.
        if (!m_pending.isEmpty())
            lines.append(trimmedHorizontally(m_pending).toString());
        m_pending.clear();
        return lines;
    }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    QString m_pending;
};

}

WakeWordSidecarMonitor::WakeWordSidecarMonitor(UserDefaults& defaults, ChildProcessLifetime& childLifetime,
                                               std::chrono::milliseconds restartDelay, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_childLifetime(childLifetime)
{
    // Single-shot: each unexpected exit arms exactly one restart attempt.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(restartDelay);
    // The restart goes through the full availability check again, so a setting switched off or a
    // file removed meanwhile stops the restarts.
    connect(&m_restartTimer, &QTimer::timeout, this, &WakeWordSidecarMonitor::startIfAvailable);
}

WakeWordSidecarMonitor::~WakeWordSidecarMonitor()
{
    // stop first clears the restart timer and cuts the current termination handler. The loop then
    // covers every process created with this monitor as parent, including one already asked to
    // terminate that has not yet exited.
    stop();
    for (QProcess* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        // Disconnecting stops the output and finished handlers from calling into a monitor that is
        // being destroyed.
        disconnect(process, nullptr, this, nullptr);
        if (process->state() == QProcess::NotRunning)
            continue;
        // One second is allowed for the earlier terminate request; then the process is killed and
        // waited for with Qt's default timeout.
        if (!process->waitForFinished(1000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

QString WakeWordSidecarMonitor::defaultSidecarDirectory()
{
    // On Linux GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when that is unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/com.quorlfennet.app/wakeword");
}

qint64 WakeWordSidecarMonitor::processId() const
{
    // m_process is a QPointer, so it reads null both after stop or handleTermination clear it and
    // after deleteLater has destroyed the process.
    return m_process ? m_process->processId() : 0;
}

QString WakeWordSidecarMonitor::sidecarDirectory()
{
    // A relative setting is resolved against the current working directory, and cleanPath folds
    // "." and "..": "wake/../sidecar" with the working directory /home/me gives /home/me/sidecar.
    const QString path = m_defaults.stringValue(wakeWordDirectoryKey).value_or(defaultSidecarDirectory());
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

void WakeWordSidecarMonitor::startIfAvailable()
{
    // This guard keeps at most one sidecar: neither a running process nor an armed restart may be
    // doubled by a second call.
    if (m_process || m_restartTimer.isActive())
        return;
    if (m_defaults.boolValue(wakeWordEnabledKey) == false) {
        Log::line(QStringLiteral("🎧 Wake word: disabled via defaults"));
        return;
    }

    const QDir directory(sidecarDirectory());
    const QString interpreter = directory.filePath(QStringLiteral(".venv/bin/python"));
    const QString script = directory.filePath(QStringLiteral("hey_quorl_sidecar.py"));
    // All four files are checked before anything starts; the first missing one is logged by file
    // name only, together with the folder.
    for (const QString& required : {interpreter, script, directory.filePath(QStringLiteral("hey_quorl.onnx")),
                                    directory.filePath(QStringLiteral("hey_quorl.onnx.data"))}) {
        if (!QFileInfo::exists(required)) {
            Log::line(QStringLiteral("🎧 Wake word: OFF — missing ") + QFileInfo(required).fileName()
                      + QStringLiteral(" in ") + directory.path());
            return;
        }
    }
    launch(interpreter, script);
}

void WakeWordSidecarMonitor::launch(const QString& interpreter, const QString& script)
{
    // The interpreter runs directly from its full path with an argument list: no shell, no
    // search of PATH.
    auto* process = new QProcess(this);
    process->setProgram(interpreter);
    // Fixed arguments: the script path first, then its detection options.
    process->setArguments({script, QStringLiteral("--threshold"), QStringLiteral("0.45"),
                           QStringLiteral("--cooldown"), QStringLiteral("2.0")});
    // The sidecar runs with the script's own folder as its working directory, whatever the
    // application's working directory is.
    process->setWorkingDirectory(QFileInfo(script).absolutePath());
    // Only standard output is read as tokens; the child's standard error and standard input are
    // passed straight through to the application's own.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // It holds the microphone: it must not outlive the application, also when the application
    // crashes or is killed.
    m_childLifetime.endWithThisProcess(*process);

    // Lines are read until the output ends, also after stop.
    const QPointer<WakeWordSidecarMonitor> self(this);
    // Shared by both handlers below, so a partial line left by the last ready-read is completed by
    // the drain on exit.
    const auto output = std::make_shared<SidecarOutputLines>();
    // self is checked before each line because handleLine runs onWake, which may destroy the
    // monitor partway through a batch.
    const auto deliver = [self](const QStringList& lines) {
        for (const QString& line : lines) {
            if (!self)
                return;
            self->handleLine(line);
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, output, deliver] { deliver(output->take(process->readAllStandardOutput())); });
    // On exit the remaining bytes are read, the unterminated tail is flushed, and only then is the
    // process object scheduled for deletion, which also nulls the QPointer.
    connect(process, &QProcess::finished, this, [process, output, deliver] {
        deliver(output->take(process->readAllStandardOutput()));
        deliver(output->finish());
        process->deleteLater();
    });
    // Kept apart so that stop can disconnect just this handler. Being connected after the output
    // handler, it runs after the final lines, a trailing "READY" included, have been handled.
    const QMetaObject::Connection terminationHandler =
        connect(process, &QProcess::finished, this, [self](int exitCode) {
            if (self)
                self->handleTermination(exitCode);
        });

    process->start();
    // Blocks until the process has started or failed. A failed start logs the error and arms no
    // restart, since handleTermination runs only on finished.
    if (!process->waitForStarted(-1)) {
        Log::line(QStringLiteral("🎧 Wake word: failed to launch sidecar — ") + process->errorString());
        process->deleteLater();
        return;
    }
    // The process and its handler are stored only once it has really started, so
    // startIfAvailable's guard never sees a process that failed to launch.
    m_process = process;
    m_terminationHandler = terminationHandler;
    Log::line(QStringLiteral("🎧 Wake word: sidecar launched (pid %1)").arg(process->processId()));
}

void WakeWordSidecarMonitor::handleLine(const QString& line)
{
    // Resetting here makes maxRestarts a limit on consecutive exits with no "READY" between them.
    if (line == QStringLiteral("READY")) {
        Log::line(QStringLiteral("🎧 Wake word ACTIVE — say « Hey Quorl »"));
        m_restartCount = 0;
    } else if (line == QStringLiteral("WAKE")) {
        Log::line(QStringLiteral("🎧 Wake word fired"));
        if (onWake) {
            // A copy: the callback may replace itself.
            const auto callback = onWake;
            callback();
        }
    }
}

// Example with maxRestarts 5 and a 3000 ms delay: exits one to five each log "restart n/5 in 3s"
// and arm the timer; a sixth exit without an intervening "READY" gives up and leaves the sidecar
// off.
void WakeWordSidecarMonitor::handleTermination(int status)
{
    // Clearing these lets the timer's later call to startIfAvailable pass its guard.
    m_process = nullptr;
    m_terminationHandler = {};
    if (m_restartCount < maxRestarts) {
        ++m_restartCount;
        Log::line(QStringLiteral("🎧 Wake word: sidecar exited (status %1) — restart %2/%3 in %4s")
                      .arg(status)
                      .arg(m_restartCount)
                      .arg(maxRestarts)
                      .arg(double(m_restartTimer.interval()) / 1000.0));
        m_restartTimer.start();
    } else {
        Log::line(QStringLiteral("🎧 Wake word: sidecar keeps dying (status %1) — giving up").arg(status));
    }
}

void WakeWordSidecarMonitor::stop()
{
    m_restartTimer.stop();
    if (m_process) {
        // Cut before terminate, so the exit is not taken as a crash; the output handlers stay
        // connected and still read the last lines.
        disconnect(m_terminationHandler);
        m_process->terminate();
    }
    // Cleared even when no process ran, so a later startIfAvailable starts fresh.
    m_terminationHandler = {};
    m_process = nullptr;
}
