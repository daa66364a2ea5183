#pragma once

#include "QuorlSession.h"
#include "QuorlSessionMeta.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QuorlSessionScanner;

// Polls the coding agent's session folder every 2 seconds and publishes the sessions worth
// showing: those still running and those that ended less than 30 minutes ago, at most four,
// running ones first. It only reads, and every failure is silent. The folder is read on a worker
// thread; the result is published on the main thread.
class QuorlSessionWatcher : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList sessions READ sessionsForQml NOTIFY sessionsChanged)

public:
    static constexpr double recentWindow = 1800;
    static constexpr int maxSessions = 4;
    static constexpr int pollIntervalMs = 2000;
    // Only the most recently modified folders are read at each poll.
    static constexpr int maxFoldersRead = 40;

    // Watches ".quorl/logs/session" in the current user's home.
    explicit QuorlSessionWatcher(QObject* parent = nullptr);
    // Watches ".quorl/logs/session" in `homeDirectory`, with `now` as the clock.
    QuorlSessionWatcher(const QString& homeDirectory, std::function<QDateTime()> now, QObject* parent = nullptr);
    ~QuorlSessionWatcher() override;

    const QList<QuorlSession>& sessions() const { return m_sessions; }
    QVariantList sessionsForQml() const;
    QString sessionsDirectory() const { return m_sessionsDirectory; }

    // Starts polling: one poll at once, then one every 2 s. Does nothing once started.
    Q_INVOKABLE void start();
    // One poll, read on a worker thread and published when it is done. While a poll is being read,
    // another one is made once it is done, and the earlier result, which may predate the caller's
    // reason to ask, is dropped.
    void refresh();

    // An ISO 8601 internet date-time, with or without a fraction of a second.
    static std::optional<QDateTime> parseDate(const QString& text) { return QuorlSessionMeta::parseDate(text); }

signals:
    void sessionsChanged();
    // A poll's result was applied, whether it changed `sessions` or not.
    void refreshed();

private:
    using ScanResult = std::optional<QList<QuorlSession>>;

    void startScan();
    void scanFinished();
    void publish(const ScanResult& result);

    QString m_sessionsDirectory;
    std::function<QDateTime()> m_now;
    QList<QuorlSession> m_sessions;
    QTimer* m_timer = nullptr;
    // Used by one scan at a time; a scan still running when the watcher goes keeps it alive.
    std::shared_ptr<QuorlSessionScanner> m_scanner;
    QFutureWatcher<ScanResult> m_scan;
    bool m_scanning = false;
    bool m_scanAgain = false;
};
