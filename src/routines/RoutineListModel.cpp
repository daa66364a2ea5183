/*
 * Mirrors a RoutineStore's list as rows for views. setStore connects the store's append, change
 * and remove signals to handlers that each check the store's list against m_rows and announce only
 * that one step. When the check fails, or the store is set or destroyed, resync copies the whole
 * list and resets the model. countChanged follows each insert or remove, and follows a reset only
 * when the row count differs.
 */
#include "RoutineListModel.h"

RoutineListModel::RoutineListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

RoutineListModel::RoutineListModel(RoutineStore* store, QObject* parent)
    : QAbstractListModel(parent)
{
    setStore(store);
}

void RoutineListModel::setStore(RoutineStore* store)
{
    // Setting the same store again does nothing, so no reset and no storeChanged are sent.
    if (m_store == store)
        return;
    // Every connection from the old store to this model is dropped, so its later signals no longer
    // reach the rows.
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (store) {
        connect(store, &RoutineStore::routineAppended, this, &RoutineListModel::routineAppended);
        connect(store, &RoutineStore::routineChanged, this, &RoutineListModel::routineChanged);
        connect(store, &RoutineStore::routineRemoved, this, &RoutineListModel::routineRemoved);
        connect(store, &QObject::destroyed, this, &RoutineListModel::resync);
    }
    // The rows are rebuilt from the new store, or emptied when it is null, before storeChanged is
    // sent.
    resync();
    emit storeChanged();
}

int RoutineListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RoutineListModel::data(const QModelIndex& index, int role) const
{
    if (index.parent().isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Routine& routine = m_rows.at(index.row());
    switch (role) {
    case RoutineIDRole:
        // Same upper-case, brace-less text that the store writes for the id.
        return routine.id.toString(QUuid::WithoutBraces).toUpper();
    case Qt::DisplayRole:
    case NameRole:
        return routine.name;
    case IntervalMinutesRole:
        return routine.intervalMinutes;
    case IsEnabledRole:
        return routine.isEnabled;
    case LastRunAtRole:
        return routine.lastRunAt ? QVariant(*routine.lastRunAt) : QVariant();
    case LastArtifactRole:
        return routine.lastArtifact.value_or(QString());
    default:
        return {};
    }
}

QHash<int, QByteArray> RoutineListModel::roleNames() const
{
    return {
        {RoutineIDRole, "routineID"},
        {NameRole, "name"},
        {IntervalMinutesRole, "intervalMinutes"},
        {IsEnabledRole, "isEnabled"},
        {LastRunAtRole, "lastRunAt"},
        {LastArtifactRole, "lastArtifact"},
    };
}

void RoutineListModel::routineAppended()
{
    const QList<Routine>& routines = m_store->routines();
    // Anything but one more routine at the end means the rows fell out of step.
    if (routines.size() != m_rows.size() + 1) {
        resync();
        return;
    }
    // Example: with 3 rows and a store of 4 routines, row 3 is inserted as a copy of the store's
    // last routine.
    const int row = int(m_rows.size());
    beginInsertRows({}, row, row);
    m_rows.append(routines.last());
    endInsertRows();
    emit countChanged();
}

void RoutineListModel::routineChanged(int index)
{
    const QList<Routine>& routines = m_store->routines();
    // The row is patched only when both lists have the same length and the same id at that index;
    // anything else resets the model.
    if (routines.size() != m_rows.size() || index < 0 || index >= m_rows.size()
        || routines.at(index).id != m_rows.at(index).id) {
        resync();
        return;
    }
    const Routine& now = routines.at(index);
    Routine& shown = m_rows[index];
    QList<int> roles;
    if (now.name != shown.name)
        roles << NameRole << Qt::DisplayRole;
    if (now.intervalMinutes != shown.intervalMinutes)
        roles << IntervalMinutesRole;
    if (now.isEnabled != shown.isEnabled)
        roles << IsEnabledRole;
    if (now.lastRunAt != shown.lastRunAt)
        roles << LastRunAtRole;
    if (now.lastArtifact != shown.lastArtifact)
        roles << LastArtifactRole;
    // The copy is taken before the empty check, so m_rows matches the store either way.
    shown = now;
    // A value set to the one it had changes nothing that a view shows.
    if (roles.isEmpty())
        return;
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, roles);
}

void RoutineListModel::routineRemoved(int index)
{
    // The store must already be one shorter than the rows, as it is after each single removal.
    if (m_store->routines().size() != m_rows.size() - 1 || index < 0 || index >= m_rows.size()) {
        resync();
        return;
    }
    beginRemoveRows({}, index, index);
    m_rows.removeAt(index);
    endRemoveRows();
    emit countChanged();
}

void RoutineListModel::resync()
{
    const QList<Routine> routines = m_store ? m_store->routines() : QList<Routine>();
    // Equal lists need no reset, so views are not reset for nothing.
    if (routines == m_rows)
        return;
    const bool countChanges = routines.size() != m_rows.size();
    beginResetModel();
    m_rows = routines;
    endResetModel();
    if (countChanges)
        emit countChanged();
}
