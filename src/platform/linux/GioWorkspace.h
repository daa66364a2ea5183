#pragma once

#include "platform/Workspace.h"

// The workspace of a freedesktop session: applications are launched from their desktop entries
// through GIO with startup notification, URLs go to the desktop's handler for their scheme (never
// through a shell), icons come from the icon theme.
class GioWorkspace : public Workspace {
public:
    void openURL(const QUrl& url) override;
    void launchApplication(const QString& desktopEntryPath, LaunchFinished finished) override;
    QIcon applicationIcon(const QString& desktopEntryPath) override;
};
