#pragma once

#include "QuorlSession.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// Polls the coding agent's session folder every 2 seconds and publishes the sessions worth
// showing: those still running and those that ended less than 30 minutes ago, at most four,
// running ones first. It only reads, and every failure is silent.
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

    const QList<QuorlSession>& sessions() const { return m_sessions; }
    QVariantList sessionsForQml() const;
    QString sessionsDirectory() const { return m_sessionsDirectory; }

    // Starts polling: one poll at once, then one every 2 s. Does nothing once started.
    Q_INVOKABLE void start();
    // One poll.
    void refresh();

    // An ISO 8601 internet date-time, with or without a fraction of a second.
    static std::optional<QDateTime> parseDate(const QString& text);

signals:
    void sessionsChanged();

private:
    std::optional<QuorlSession> parseSession(const QString& folderPath) const;
    static QDateTime modificationDate(const QString& path);

    QString m_sessionsDirectory;
    std::function<QDateTime()> m_now;
    QList<QuorlSession> m_sessions;
    QTimer* m_timer = nullptr;
};
