#pragma once

#include <QUrl>

// The desktop's workspace: opening URLs (and, as more of the system needs them, applications).
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the URL with the desktop's handler for its scheme; the outcome is only logged.
    virtual void openURL(const QUrl& url) = 0;
};
