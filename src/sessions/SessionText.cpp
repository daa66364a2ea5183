/*
 * Builds the text pieces of a session row in the sessions strip and joins them into its detail
 * line; the QML singleton only forwards to these functions.
 */
#include "SessionText.h"

#include <cmath>

namespace SessionText {

QString costText(double costUsd)
{
    return QStringLiteral("$") + QString::asprintf("%.2f", costUsd);
}

QString folderText(const QString& workingDirectory)
{
    QString path = workingDirectory;
    // Example: "/home/u/app/" becomes "/home/u/app" and gives "app"; "///" stops at "/" and stays
    // "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString relativeAge(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid())
        return QStringLiteral("just now");
    const double x = date.msecsTo(now) / 1000.0;
    // A date after `now` gives a negative span, which also reads "just now". 90 s gives "1m ago"
    // and 7,300 s gives "2h ago"; counts are cut down, never rounded.
    if (std::isnan(x) || x < 60)
        return QStringLiteral("just now");
    if (x < 3600)
        return QString::number(static_cast<qint64>(x / 60)) + QStringLiteral("m ago");
    return QString::number(static_cast<qint64>(x / 3600)) + QStringLiteral("h ago");
}

QString detailLine(const QuorlSession& session, const QDateTime& now)
{
    const QString folder = folderText(session.workingDirectory);
    const QString cost = costText(session.costUsd);
    if (session.isActive)
        return folder + QStringLiteral(" \u00B7 working\u2026 \u00B7 ") + cost;
    // A finished session with no end time is aged from its start.
    return folder + QStringLiteral(" \u00B7 done ") + relativeAge(session.endedAt.value_or(session.startedAt), now)
        + QStringLiteral(" \u00B7 ") + cost;
}

} // namespace SessionText

QString SessionTextFormatter::detailLine(const QuorlSession& session, const QDateTime& now) const
{
    return SessionText::detailLine(session, now);
}
