#pragma once

#include "QuorlSession.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The texts of the sessions strip's rows.
namespace SessionText {

// "$" and the cost with two decimals, e.g. "$0.42".
QString costText(double costUsd);
// The last component of a working directory; a trailing slash is ignored and "/" stays "/".
QString folderText(const QString& workingDirectory);
// "just now", "<n>m ago" or "<n>h ago" for the time from `date` to `now`.
QString relativeAge(const QDateTime& date, const QDateTime& now);
// "<folder> · working… · <cost>" while running, else "<folder> · done <age> · <cost>".
QString detailLine(const QuorlSession& session, const QDateTime& now);

} // namespace SessionText

// The strip's access to the texts above, as the QML singleton SessionText.
class SessionTextFormatter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SessionText)
    QML_SINGLETON

public:
    using QObject::QObject;

    // The detail line against `now`, the strip's reading of the shared clock.
    Q_INVOKABLE QString detailLine(const QuorlSession& session, const QDateTime& now) const;
};
