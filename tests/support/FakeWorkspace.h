#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// A workspace that only records what it is asked to do. Launches stay pending until the test
// finishes them through `launches`.
class FakeWorkspace : public Workspace {
public:
    struct Launch {
        QString desktopEntryPath;
        LaunchFinished finished;
    };

    QList<QUrl> openedURLs;
    QList<Launch> launches;
    QStringList iconRequests;

    void openURL(const QUrl& url) override;
    void launchApplication(const QString& desktopEntryPath, LaunchFinished finished) override;
    // Always a null icon; the path is recorded.
    QIcon applicationIcon(const QString& desktopEntryPath) override;
};
