import QtQuick

// The list of routine cards. Its cards read which one is expanded and which are running from it,
// and hand their actions to it, so that a card reads nothing outside itself but its list.
ListView {
    property string expandedRoutineID
    property list<string> runningRoutineIDs

    signal toggleExpanded(string routineID)
    signal setEnabled(bool enabled, string routineID)
    signal runNow(string routineID)
    signal deleteRoutine(string routineID)
}
