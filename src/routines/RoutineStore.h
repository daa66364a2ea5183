#pragma once

#include "Routine.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QVariantList>

#include <optional>

class UserDefaults;

// The one owner of the ordered routine list, mirrored to the user defaults after every change.
// Main thread only.
class RoutineStore : public QObject {
    Q_OBJECT
    // The list for views: one map per routine with the keys of the stored form ("id" as its
    // upper-case text, "lastRunAt" as a date); an absent value has no key.
    Q_PROPERTY(QVariantList routines READ routinesForQml NOTIFY routinesChanged)
public:
    static inline const QString defaultsKey = QStringLiteral("quorlfennet.routines");

    explicit RoutineStore(UserDefaults& defaults, QObject* parent = nullptr);

    // In creation order.
    const QList<Routine>& routines() const { return m_routines; }
    QVariantList routinesForQml() const;

    void setEnabled(bool enabled, const QUuid& id);
    void recordRun(const QUuid& id, const QString& artifact, const QDateTime& at);
    void addRoutine(const QString& name, const QString& prompt, qint64 intervalMinutes);
    // Removes every routine with this id; writes the list also when none matched.
    void deleteRoutine(const QUuid& id);

    // The stored form: a compact JSON array, one object per routine.
    static QByteArray encode(const QList<Routine>& routines);
    // All or nothing: nothing when any element cannot be read.
    static std::optional<QList<Routine>> decode(const QByteArray& data);

signals:
    // After every change of the list, also one that leaves it equal.
    void routinesChanged();

private:
    void persist();
    int indexOf(const QUuid& id) const;

    UserDefaults& m_defaults;
    QList<Routine> m_routines;
};
