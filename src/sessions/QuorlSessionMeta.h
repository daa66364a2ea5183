#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

// What one session folder's "meta.json" says, with every member's fallback applied. Parsing is a
// pure function of the file's bytes.
struct QuorlSessionMeta {
    QString title;
    QString workingDirectory;
    // Nothing when "start_time" is missing or does not parse; the folder's date stands in then.
    std::optional<QDateTime> startedAt;
    bool isActive = true;
    std::optional<QDateTime> endedAt;
    // Always a finite number.
    double costUsd = 0;

    // Nothing when the bytes are not JSON or their top level is not an object.
    static std::optional<QuorlSessionMeta> parse(QByteArrayView json);
    // An ISO 8601 internet date-time, with or without a fraction of a second.
    static std::optional<QDateTime> parseDate(const QString& text);

    friend bool operator==(const QuorlSessionMeta&, const QuorlSessionMeta&) = default;
};
