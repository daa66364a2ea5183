#pragma once

#include <QString>

// What a reply's actuations call on: the pill that announces one, and the launch of an
// application by its exact name.
class TraceAnnouncer {
public:
    virtual ~TraceAnnouncer() = default;
    virtual void showTrace(const QString& appName) = 0;
};

class AppOpener {
public:
    virtual ~AppOpener() = default;
    // Launches the named application, or logs that none was found; the outcome is only logged.
    virtual void openApp(const QString& name) = 0;
};
