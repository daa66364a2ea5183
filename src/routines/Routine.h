#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// A saved prompt sent to the worker on a fixed interval, with the result of its latest run.
// Nothing is checked here: every value is stored as given.
struct Routine {
    QUuid id;
    QString name;
    QString prompt;
    qint64 intervalMinutes = 0;
    bool isEnabled = false;
    // When the last run finished.
    std::optional<QDateTime> lastRunAt;
    // The last run's result, or its failure text.
    std::optional<QString> lastArtifact;

    bool operator==(const Routine&) const = default;
};
