#pragma once

#include <QObject>

// Requests from outside the application to end it (the desktop or a terminal asking the process
// to stop), delivered on the main thread so that they end it the way quitting does.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void terminationRequested(int signalNumber);
};
