/*
 * Implements the null monitor's start and stop as no-ops, so starting it launches nothing.
 */
#include "WakeWordMonitor.h"

void NullWakeWordMonitor::startIfAvailable() {}

void NullWakeWordMonitor::stop() {}
