#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// A call put off to the event loop's next turn, made once however often it was asked for before
// then: what Qt.callLater does for a function, as a typed object that the QML linter can check.
//
//     DS.DeferredCall { id: scrollLater; onTriggered: list.scrollToBottom() }
//     onCountChanged: scrollLater.schedule()
class DeferredCall : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    Q_INVOKABLE void schedule();

signals:
    void triggered();

private:
    void run();

    bool m_isScheduled = false;
};
