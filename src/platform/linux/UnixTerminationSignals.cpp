/*
 * Turns SIGTERM and SIGINT into events on the owner's thread through a socket pair. The handler
 * writes one byte per signal to one end. A QSocketNotifier on the other end wakes the event loop,
 * and readSignals turns each byte into terminationRequested. The pair lives in a file-scope array
 * so that the plain-function handler can reach it.
 */
#include "UnixTerminationSignals.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Index 0 is written by the handler and index 1 is read by the notifier; both are -1 while no
// instance holds them.
int signalFds[2] = {-1, -1};

void writeSignal(int signalNumber)
{
    // errno is saved and put back because write can change it under whatever code the signal
    // interrupted.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done about a full pipe here; the loop already has a request to read.
    [[maybe_unused]] const ssize_t written = ::write(signalFds[0], &byte, 1);
    errno = savedErrno;
}
}

UnixTerminationSignals::UnixTerminationSignals(QObject* parent) : TerminationSignals(parent)
{
    Q_ASSERT(signalFds[0] < 0);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalFds) != 0) {
        qWarning("UnixTerminationSignals: no socket pair (%s)", strerror(errno));
        signalFds[0] = signalFds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixTerminationSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = &writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);
}

UnixTerminationSignals::~UnixTerminationSignals()
{
    if (signalFds[0] < 0)
        return;
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    delete m_notifier;
    ::close(signalFds[0]);
    ::close(signalFds[1]);
    signalFds[0] = signalFds[1] = -1;
}

void UnixTerminationSignals::readSignals()
{
    unsigned char byte = 0;
    while (::read(signalFds[1], &byte, 1) == 1)
        emit terminationRequested(byte);
}
