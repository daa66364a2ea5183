#pragma once

#include "Routine.h"
#include "RoutineStore.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The store's routines as a list model for the routines screen: one row per routine, in store
// order. An added routine inserts its row, a deleted one removes its row, and a change to a
// routine (its switch, a run's result) changes the roles of its own row and no other.
class RoutineListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(RoutineStore* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        // The id as upper-case text, which the store and the scheduler take from views.
        RoutineIDRole = Qt::UserRole + 1,
        NameRole,
        IntervalMinutesRole,
        IsEnabledRole,
        // The date of the last run; undefined before the first.
        LastRunAtRole,
        // The last run's result or failure text, as stored; empty before the first run.
        LastArtifactRole,
    };
    Q_ENUM(Role)

    explicit RoutineListModel(QObject* parent = nullptr);
    explicit RoutineListModel(RoutineStore* store, QObject* parent = nullptr);

    RoutineStore* store() const { return m_store; }
    void setStore(RoutineStore* store);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void storeChanged();
    void countChanged();

private:
    void routineAppended();
    void routineChanged(int index);
    void routineRemoved(int index);
    void resync();

    QPointer<RoutineStore> m_store;
    // The routines as the rows last announced them. The store changes its list before it tells,
    // so the model keeps its own copy and announces each change against the rows views hold.
    QList<Routine> m_rows;
};
