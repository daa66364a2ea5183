#pragma once

#include "WakeWordMonitor.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class ChildProcessLifetime;
class QProcess;
class UserDefaults;

// Starts the wake-word sidecar (an interpreter of a local virtual environment running the
// detector script), reads its output lines and restarts it when it exits on its own: after a
// delay, at most `maxRestarts` times in a row until it reports "READY" again. Main thread only.
//
// The sidecar folder is "quorlfennet.wakewordDir", else defaultSidecarDirectory(). It must hold
// ".venv/bin/python", "hey_quorl_sidecar.py", "hey_quorl.onnx" and "hey_quorl.onnx.data".
class WakeWordSidecarMonitor : public QObject, public WakeWordMonitor {
    Q_OBJECT
public:
    static constexpr int maxRestarts = 5;
    static constexpr std::chrono::milliseconds defaultRestartDelay{3000};

    WakeWordSidecarMonitor(UserDefaults& defaults, ChildProcessLifetime& childLifetime,
                           std::chrono::milliseconds restartDelay = defaultRestartDelay, QObject* parent = nullptr);
    // Ends a sidecar that still runs, also one asked to terminate that has not exited yet.
    ~WakeWordSidecarMonitor() override;

    // Launches the sidecar when the setting allows it and its four files are there. Does nothing
    // while a sidecar runs or a restart is pending: there is only ever one.
    void startIfAvailable() override;
    // Asks the sidecar to terminate and cancels a pending restart; it is not restarted after this.
    void stop() override;

    // $XDG_DATA_HOME/com.quorlfennet.app/wakeword (~/.local/share/… by default).
    static QString defaultSidecarDirectory();

    // The sidecar's process id, 0 while none runs.
    qint64 processId() const;
    int restartCount() const { return m_restartCount; }
    bool isRestartPending() const { return m_restartTimer.isActive(); }

private:
    QString sidecarDirectory();
    void launch(const QString& interpreter, const QString& script);
    void handleLine(const QString& line);
    void handleTermination(int status);

    UserDefaults& m_defaults;
    ChildProcessLifetime& m_childLifetime;
    QPointer<QProcess> m_process;
    // The running sidecar's exit handler, cut by stop so that its exit causes no restart.
    QMetaObject::Connection m_terminationHandler;
    int m_restartCount = 0;
    QTimer m_restartTimer;
};
