/*
 * Builds the texts of a routine card. Interval labels are made from minutes. Last-run labels find
 * the largest calendar unit between a date and now, then hand that signed count to ICU's short
 * relative-date formatter. The RoutineRowLabels methods convert QML values (undefined dates, the
 * user's locale and local time) before calling the namespace functions.
 */
#include "RoutineRowLabels.h"

#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

icu::Locale icuLocale(const QLocale& locale)
{
    // The C locale has no relative phrases of its own.
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
    // The Qt name, such as fr_FR, is given to ICU as a locale id.
    return icu::Locale(name.toUtf8().constData());
}

// The largest calendar unit with a non-zero count from `from` to `to` (from <= to), and that count.
std::pair<URelativeDateTimeUnit, qint64> largestUnit(const QDateTime& from, const QDateTime& to)
{
    // Units are counted by stepping calendar additions, so month and year lengths come from the
    // calendar. Example: from 10:00:00 to 10:05:30 no year, month or day fits, 330 seconds remain,
    // and the result is 5 minutes.
    int years = 0;
    while (from.addYears(years + 1) <= to)
        ++years;
    if (years > 0)
        return {UDAT_REL_UNIT_YEAR, years};
    int months = 0;
    while (from.addMonths(months + 1) <= to)
        ++months;
    if (months > 0)
        return {UDAT_REL_UNIT_MONTH, months};
    int days = 0;
    while (from.addDays(days + 1) <= to)
        ++days;
    // Example: 15 whole days give 2 weeks; the leftover day is dropped.
    if (days >= 7)
        return {UDAT_REL_UNIT_WEEK, days / 7};
    if (days > 0)
        return {UDAT_REL_UNIT_DAY, days};
    const qint64 seconds = from.secsTo(to);
    if (seconds >= 3600)
        return {UDAT_REL_UNIT_HOUR, seconds / 3600};
    if (seconds >= 60)
        return {UDAT_REL_UNIT_MINUTE, seconds / 60};
    return {UDAT_REL_UNIT_SECOND, seconds};
}

std::optional<QString> relativePhrase(const icu::Locale& locale, double offset, URelativeDateTimeUnit unit)
{
    UErrorCode status = U_ZERO_ERROR;
    // A failure here or in formatting yields no phrase, and the caller then tries English.
    icu::RelativeDateTimeFormatter formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE,
                                             status);
    if (U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString text;
    formatter.formatNumeric(offset, unit, text, status);
    if (U_FAILURE(status))
        return std::nullopt;
    // UnicodeString holds UTF-16, so its buffer maps straight onto QChar.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}

namespace RoutineRow {

QString intervalLabel(qint64 minutes)
{
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min");
    // Example: 90 gives "1 h 30 min", and 120 gives "2 h".
    if (minutes % 60 == 0)
        return QString::number(minutes / 60) + QStringLiteral(" h");
    return QString::number(minutes / 60) + QStringLiteral(" h ") + QString::number(minutes % 60)
        + QStringLiteral(" min");
}

QString lastRunLabel(const std::optional<QDateTime>& date, const QDateTime& now, const QLocale& locale)
{
    if (!date || !date->isValid())
        return QStringLiteral("never run");
    // Calendar units count in the time zone of `now`, the user's own.
    const QDateTime then = date->toTimeZone(now.timeZone());
    const bool isPast = then < now;
    // Past dates count up to now and get a negative offset, while future ones get a positive
    // offset, since largestUnit needs from <= to.
    const auto [unit, count] = isPast ? largestUnit(then, now) : largestUnit(now, then);
    const double offset = isPast ? -double(count) : double(count);
    std::optional<QString> phrase = relativePhrase(icuLocale(locale), offset, unit);
    if (!phrase)
        phrase = relativePhrase(icu::Locale::getEnglish(), offset, unit);
    // If both locales fail, the label is "ran " alone.
    return QStringLiteral("ran ") + phrase.value_or(QString());
}

} // namespace RoutineRow

QString RoutineRowLabels::intervalLabel(qint64 minutes) const
{
    return RoutineRow::intervalLabel(minutes);
}

QString RoutineRowLabels::lastRunLabel(const QVariant& date, const QDateTime& now) const
{
    std::optional<QDateTime> lastRunAt;
    // Undefined and an invalid date both mean never run.
    if (date.canConvert<QDateTime>() && date.toDateTime().isValid())
        lastRunAt = date.toDateTime();
    return RoutineRow::lastRunLabel(lastRunAt, now.toLocalTime(), QLocale());
}
