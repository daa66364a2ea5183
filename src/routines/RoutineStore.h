#pragma once

#include "Routine.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class UserDefaults;

// The one owner of the ordered routine list, mirrored to the user defaults after every change.
// Main thread only.
class RoutineStore : public QObject {
    Q_OBJECT
    // How many routines are switched on, for the badge. Views show the list itself through a
    // RoutineListModel.
    Q_PROPERTY(int enabledCount READ enabledCount NOTIFY routinesChanged)
    QML_ELEMENT
    QML_UNCREATABLE("The panel manager owns the one store.")
public:
    static inline const QString defaultsKey = QStringLiteral("quorlfennet.routines");

    explicit RoutineStore(UserDefaults& defaults, QObject* parent = nullptr);

    // In creation order.
    const QList<Routine>& routines() const { return m_routines; }
    int enabledCount() const;

    void setEnabled(bool enabled, const QUuid& id);
    void recordRun(const QUuid& id, const QString& artifact, const QDateTime& at);
    Q_INVOKABLE void addRoutine(const QString& name, const QString& prompt, qint64 intervalMinutes);
    // Removes every routine with this id; writes the list also when none matched.
    void deleteRoutine(const QUuid& id);

    // For views, which know a routine by its "id" text; a text that is no id acts as an unknown
    // id does.
    Q_INVOKABLE void setEnabled(bool enabled, const QString& id);
    Q_INVOKABLE void deleteRoutine(const QString& id);
    // The id that an "id" text names; nothing for a text that is no id.
    static std::optional<QUuid> idFromText(const QString& text);

    // The stored form: a compact JSON array, one object per routine.
    static QByteArray encode(const QList<Routine>& routines);
    // All or nothing: nothing when any element cannot be read.
    static std::optional<QList<Routine>> decode(const QByteArray& data);

signals:
    // After every change of the list, also one that leaves it equal.
    void routinesChanged();
    // The same changes one routine at a time, each made already and told just before its
    // routinesChanged: a routine added at the end, fields set on the routine at `index`, the
    // routine at `index` taken out.
    void routineAppended();
    void routineChanged(int index);
    void routineRemoved(int index);

private:
    void persist();
    bool keepUnreadableStoredList();
    int indexOf(const QUuid& id) const;

    UserDefaults& m_defaults;
    QList<Routine> m_routines;
    // The stored value that could not be decoded, until it has been kept apart: the first write
    // replaces it.
    std::optional<QByteArray> m_unreadableStoredList;
};
