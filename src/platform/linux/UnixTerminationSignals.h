#pragma once

#include "platform/TerminationSignals.h"

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into termination requests on the main thread, so that a request from the desktop
// or the terminal to end the process ends it the way quitting does. The handlers only write the
// signal's number to a socket pair; the event loop reads it. One instance at a time; destroying
// it puts the previous handlers back.
class UnixTerminationSignals : public TerminationSignals {
    Q_OBJECT
public:
    explicit UnixTerminationSignals(QObject* parent = nullptr);
    ~UnixTerminationSignals() override;

private:
    void readSignals();

    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
};
