#pragma once

#include "platform/Log.h"

#include <QString>
#include <QStringList>

#include <utility>

// Routes log lines into a list while it lives, then gives the lines back to the sink it replaced.
// The list is its own `lines`, or one the test keeps (a journal shared with fakes, say), each line
// after `prefix`.
class LogCapture {
public:
    LogCapture() : LogCapture(lines) {}
    explicit LogCapture(QStringList& into, QString prefix = {})
        : m_previous(Log::setSink([&into, prefix = std::move(prefix)](const QString& line) {
              into.append(prefix + line);
          }))
    {
    }
    ~LogCapture() { Log::setSink(std::move(m_previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    Log::Sink m_previous;
};
