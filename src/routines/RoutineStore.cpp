/*
 * Keeps the routine list in memory and in the user defaults under defaultsKey, as compact JSON.
 * The constructor reads the stored list once, or seeds one disabled routine when none is stored.
 * Each later change edits m_routines, emits the fine-grained signal a list model follows
 * (appended, changed at an index, removed at an index) plus routinesChanged, then writes the whole
 * list back through persist. Decoding is all or nothing. An unreadable stored list is kept apart
 * by the defaults before the first write replaces it, and until that succeeds nothing is written.
 */
#include "RoutineStore.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Seconds from the Unix epoch to 1 January 2001 00:00:00 UTC, the stored dates' origin.
constexpr qint64 kReferenceDateOffsetSeconds = 978307200;

const QString kSeedName = QStringLiteral("Morning brief");
const QString kSeedPrompt = QStringLiteral(
    "Give me a short brief to start my day: today's calendar highlights, the weather in Paris, and "
    "the top three tech headlines I should know about. Keep it under 120 words, plain text, most "
    "important first.");
constexpr qint64 kSeedIntervalMinutes = 60;

// The milliseconds are taken from the reference date before the division, so that every
// millisecond of the years 1 to 9999 reads back as itself.
double toReferenceSeconds(const QDateTime& date)
{
    // Example: a date exactly at the reference origin gives 0.0, and one 1.5 s later gives 1.5.
    return double(date.toMSecsSinceEpoch() - kReferenceDateOffsetSeconds * 1000) / 1000.0;
}

std::optional<QDateTime> fromReferenceSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    // Dates are kept to the millisecond; a finer fraction stored by another writer is rounded.
    const double msecs = std::round(seconds * 1000.0);
    // The bound stays below 2^53, so the millisecond count is an exact integer in a double and
    // fits a qint64.
    if (std::abs(msecs) > 9.0e15)
        return std::nullopt;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(msecs) + kReferenceDateOffsetSeconds * 1000,
                                                          QTimeZone::utc());
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QUuid> readUuid(const QJsonValue& value)
{
    // Only the hyphenated 36-character form is accepted, in either case and without braces.
    static const QRegularExpression canonical(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!value.isString() || !canonical.match(value.toString()).hasMatch())
        return std::nullopt;
    return QUuid::fromString(value.toString());
}

std::optional<qint64> readInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(sentinel);
    if (integer == sentinel && value.toDouble() != double(sentinel))
        return std::nullopt;
    return integer;
}

std::optional<Routine> readRoutine(const QJsonValue& element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject object = element.toObject();
    Routine routine;

    const std::optional<QUuid> id = readUuid(object.value(QLatin1String("id")));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue prompt = object.value(QLatin1String("prompt"));
    const std::optional<qint64> interval = readInteger(object.value(QLatin1String("intervalMinutes")));
    const QJsonValue enabled = object.value(QLatin1String("isEnabled"));
    // These five keys are required; a missing key or a wrong type rejects the routine.
    if (!id || !name.isString() || !prompt.isString() || !interval || !enabled.isBool())
        return std::nullopt;
    routine.id = *id;
    routine.name = name.toString();
    routine.prompt = prompt.toString();
    routine.intervalMinutes = *interval;
    routine.isEnabled = enabled.toBool();

    const QJsonValue lastRunAt = object.value(QLatin1String("lastRunAt"));
    // Absent or null means never run; a number that is no valid date, or any other type, rejects
    // the routine.
    if (lastRunAt.isDouble()) {
        routine.lastRunAt = fromReferenceSeconds(lastRunAt.toDouble());
        if (!routine.lastRunAt)
            return std::nullopt;
    } else if (!lastRunAt.isUndefined() && !lastRunAt.isNull()) {
        return std::nullopt;
    }

    const QJsonValue lastArtifact = object.value(QLatin1String("lastArtifact"));
    if (lastArtifact.isString())
        routine.lastArtifact = lastArtifact.toString();
    else if (!lastArtifact.isUndefined() && !lastArtifact.isNull())
        return std::nullopt;
    return routine;
}

}

RoutineStore::RoutineStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // A stored value, even one that fails to decode, means no seed is added.
    if (const std::optional<QByteArray> stored = m_defaults.dataValue(defaultsKey)) {
        // An unreadable value is left in place until the next change of the list, which keeps it
        // apart before it replaces it.
        if (std::optional<QList<Routine>> routines = decode(*stored))
            m_routines = std::move(*routines);
        else
            m_unreadableStoredList = *stored;
        return;
    }
    // The seed routine starts disabled, has never run, and is written at once through persist.
    m_routines.append(Routine{QUuid::createUuid(), kSeedName, kSeedPrompt, kSeedIntervalMinutes, false,
                              std::nullopt, std::nullopt});
    persist();
}

int RoutineStore::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_routines.size(); ++i) {
        if (m_routines[i].id == id)
            return i;
    }
    return -1;
}

void RoutineStore::setEnabled(bool enabled, const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    // Signals and writes even when the value is unchanged; the list model then finds no changed
    // role.
    m_routines[index].isEnabled = enabled;
    emit routineChanged(index);
    emit routinesChanged();
    persist();
}

void RoutineStore::recordRun(const QUuid& id, const QString& artifact, const QDateTime& at)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    // Each field is announced on its own, so a listener sees the new run date before the new
    // artifact.
    m_routines[index].lastRunAt = at;
    emit routineChanged(index);
    emit routinesChanged();
    m_routines[index].lastArtifact = artifact;
    emit routineChanged(index);
    emit routinesChanged();
    persist();
}

void RoutineStore::addRoutine(const QString& name, const QString& prompt, qint64 intervalMinutes)
{
    // New routines are disabled and have never run.
    m_routines.append(Routine{QUuid::createUuid(), name, prompt, intervalMinutes, false, std::nullopt,
                              std::nullopt});
    emit routineAppended();
    emit routinesChanged();
    persist();
}

void RoutineStore::deleteRoutine(const QUuid& id)
{
    // From the end, so that the indices still to come stay as they were.
    for (int index = int(m_routines.size()) - 1; index >= 0; --index) {
        // Every routine with that id is removed, and routineRemoved gives the index it had, with
        // the list already shorter by one.
        if (m_routines[index].id == id) {
            m_routines.removeAt(index);
            emit routineRemoved(index);
        }
    }
    // Sent and written even when no routine matched.
    emit routinesChanged();
    persist();
}

std::optional<QUuid> RoutineStore::idFromText(const QString& text)
{
    const QUuid id = QUuid::fromString(text);
    // The nil id parses as null, and so does every text that is no id.
    if (id.isNull() && text.compare(QUuid().toString(QUuid::WithoutBraces), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return id;
}

void RoutineStore::setEnabled(bool enabled, const QString& id)
{
    if (const std::optional<QUuid> uuid = idFromText(id))
        setEnabled(enabled, *uuid);
}

void RoutineStore::deleteRoutine(const QString& id)
{
    // A text that names no routine still writes the list, as an unknown id does.
    deleteRoutine(idFromText(id).value_or(QUuid::createUuid()));
}

int RoutineStore::enabledCount() const
{
    return int(std::count_if(m_routines.cbegin(), m_routines.cend(),
                             [](const Routine& routine) { return routine.isEnabled; }));
}

void RoutineStore::persist()
{
    // Without a kept copy of the unreadable value, the write is skipped so that value stays in
    // place.
    if (m_unreadableStoredList && !keepUnreadableStoredList())
        return;
    m_defaults.setObject(defaultsKey, encode(m_routines));
}

// One bad element makes the whole stored list unreadable; the user's routines are in it all the
// same, so they are kept before the first write replaces them. While they cannot be kept, nothing
// is written.
bool RoutineStore::keepUnreadableStoredList()
{
    // On success, the reset below lets later writes go straight through; on failure, keeping the
    // copy is tried again at the next change.
    const Expected<QString, QString> kept = m_defaults.keepUnreadableValue(defaultsKey, *m_unreadableStoredList);
    if (!kept) {
        Log::line(QStringLiteral("⚠️ Routines: the stored routine list cannot be read, nor kept apart (%1); "
                                 "it is not replaced")
                      .arg(kept.error()));
        return false;
    }
    Log::line(QStringLiteral("⚠️ Routines: the stored routine list cannot be read; kept it in %1 before replacing it")
                  .arg(kept.value()));
    m_unreadableStoredList.reset();
    return true;
}

QByteArray RoutineStore::encode(const QList<Routine>& routines)
{
    QJsonArray array;
    for (const Routine& routine : routines) {
        QJsonObject object{
            {QStringLiteral("id"), routine.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("name"), routine.name},
            {QStringLiteral("prompt"), routine.prompt},
            {QStringLiteral("intervalMinutes"), routine.intervalMinutes},
            {QStringLiteral("isEnabled"), routine.isEnabled},
        };
        // Absent optional values leave their keys out, which readRoutine reads back as never run.
        if (routine.lastRunAt)
            object.insert(QStringLiteral("lastRunAt"), toReferenceSeconds(*routine.lastRunAt));
        if (routine.lastArtifact)
            object.insert(QStringLiteral("lastArtifact"), *routine.lastArtifact);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Routine>> RoutineStore::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A parse error, or a top level that is not an array, fails the whole decode.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Routine> routines;
    for (const QJsonValue& element : document.array()) {
        std::optional<Routine> routine = readRoutine(element);
        // One bad element fails the whole list, and no routines are kept from it.
        if (!routine)
            return std::nullopt;
        routines.append(std::move(*routine));
    }
    return routines;
}
