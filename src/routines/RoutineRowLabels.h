#pragma once

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The texts of a routine card and of the add-routine form's interval chips.
namespace RoutineRow {

// "15 min", "1 h" or "1 h 30 min"; anything below an hour, zero and negative values included,
// in minutes. Plain digits, never grouped or localised.
QString intervalLabel(qint64 minutes);
// "never run", or "ran " and the short relative phrase of `locale` for `date` seen from `now`
// ("ran 5 min. ago" in English).
QString lastRunLabel(const std::optional<QDateTime>& date, const QDateTime& now, const QLocale& locale);

} // namespace RoutineRow

// The routines views' access to the texts above, as the QML singleton RoutineLabels.
class RoutineRowLabels : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RoutineLabels)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString intervalLabel(qint64 minutes) const;
    // `date` is a date, or undefined for a routine that has never run; seen from `now` (the
    // card's reading of the shared clock) in the user's locale.
    Q_INVOKABLE QString lastRunLabel(const QVariant& date, const QDateTime& now) const;
    // `text` without white space and newlines at either end.
    Q_INVOKABLE QString trimmed(const QString& text) const { return text.trimmed(); }
};
