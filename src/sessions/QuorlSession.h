#pragma once

#include <QDateTime>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// One coding-agent session as read from its folder's "meta.json".
class QuorlSession {
    Q_GADGET
    QML_VALUE_TYPE(quorlSession)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString workingDirectory MEMBER workingDirectory)
    Q_PROPERTY(bool isActive MEMBER isActive)
    Q_PROPERTY(double costUsd MEMBER costUsd)
    Q_PROPERTY(QDateTime startedAt MEMBER startedAt)
    // The end time, or an invalid date when there is none.
    Q_PROPERTY(QDateTime endedAt READ endedAtOrInvalid)
    Q_PROPERTY(bool hasEndedAt READ hasEndedAt)

public:
    QString id;
    QString title;
    QString workingDirectory;
    bool isActive = false;
    double costUsd = 0;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;

    QDateTime endedAtOrInvalid() const { return endedAt.value_or(QDateTime()); }
    bool hasEndedAt() const { return endedAt.has_value(); }

    friend bool operator==(const QuorlSession&, const QuorlSession&) = default;
};
