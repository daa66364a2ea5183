/*
 * Turns the bytes of a session's "meta.json" into a QuorlSessionMeta and reads its internet
 * date-times. parse reads each member through small helpers that fall back when a member is
 * missing or has the wrong JSON type, computes the cost from the token counts and prices in
 * "stats", and passes the start and end texts to parseDate.
 */
#include "QuorlSessionMeta.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <cmath>

namespace {

// A missing member and one that is not a string both give `fallback`; an empty string is kept as
// it is.
QString stringMember(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

QJsonObject objectMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Missing or non-number members read as 0, so a missing price makes that half of the cost 0.
double numberMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : 0.0;
}

// Prices are per million tokens: 1,000,000 prompt tokens at 3 and 500,000 completion tokens at 15
// give (3,000,000 + 7,500,000) / 1,000,000 = 10.5.
double costOf(const QJsonObject& stats)
{
    const double promptTokens = numberMember(stats, QStringLiteral("session_prompt_tokens"));
    const double completionTokens = numberMember(stats, QStringLiteral("session_completion_tokens"));
    const double inputPrice = numberMember(stats, QStringLiteral("input_price_per_million"));
    const double outputPrice = numberMember(stats, QStringLiteral("output_price_per_million"));
    const double cost = (promptTokens * inputPrice + completionTokens * outputPrice) / 1000000.0;
    // Huge counts can overflow to infinity or NaN; NaN never equals itself, so such a session
    // would count as changed at every poll.
    return std::isfinite(cost) ? cost : 0.0;
}

} // namespace

std::optional<QuorlSessionMeta> QuorlSessionMeta::parse(QByteArrayView json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject meta = document.object();

    QuorlSessionMeta session;
    session.title = stringMember(meta, QStringLiteral("title"), QStringLiteral("Quorl session"));
    session.workingDirectory = stringMember(objectMember(meta, QStringLiteral("environment")),
                                            QStringLiteral("working_directory"), QString());
    const QJsonValue start = meta.value(QStringLiteral("start_time"));
    if (start.isString())
        session.startedAt = parseDate(start.toString());
    session.costUsd = costOf(objectMember(meta, QStringLiteral("stats")));
    const QJsonValue end = meta.value(QStringLiteral("end_time"));
    // Only a string "end_time" ends a session; a missing or null one leaves it running. A string
    // that does not parse still marks the session ended, but with no end time.
    session.isActive = !end.isString();
    if (end.isString())
        session.endedAt = parseDate(end.toString());
    return session;
}

std::optional<QDateTime> QuorlSessionMeta::parseDate(const QString& text)
{
    // Full date, "T", hh:mm:ss, an optional fraction, and "Z" or a ±hh:mm offset.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    int msecs = 0;
    if (match.hasCaptured(7)) {
        // Milliseconds are kept; further digits are cut.
        const QString fraction = (match.captured(7) + QStringLiteral("00")).left(3);
        msecs = fraction.toInt();
    }
    const QTime time(number(4), number(5), number(6), msecs);
    // The pattern only checks digit counts, so a month of 13 or a second of 60 is turned away
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 8 is the "Z"; without it, the ±hh:mm groups 9 to 11 matched. An offset of "+02:00"
    // gives 7200 seconds, and subtracting it turns 12:00+02:00 into 10:00 UTC.
    if (!match.hasCaptured(8)) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(9) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}
