#pragma once

#include <QtGlobal>

// The TCP connections that this process has begun to a port of the loopback address or any other
// host, counted where they begin: the first connect() on a socket. A later connect() on the same
// socket (the way some clients learn how the first one went) is no new attempt.
//
// Linking this file into a test puts its own socket() and connect() in front of the C library's
// for every library of the process.
namespace ConnectionAttempts {
int toPort(quint16 port);
}
