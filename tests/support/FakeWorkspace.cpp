/*
 * Each call is only appended to the public lists that the test reads.
 */
#include "FakeWorkspace.h"

#include <QIcon>

void FakeWorkspace::openURL(const QUrl& url)
{
    openedURLs.append(url);
}

void FakeWorkspace::launchApplication(const QString& desktopEntryPath, LaunchFinished finished)
{
    // The callback is stored uncalled; the test ends the launch by calling it.
    launches.append({desktopEntryPath, std::move(finished)});
}

QIcon FakeWorkspace::applicationIcon(const QString& desktopEntryPath)
{
    iconRequests.append(desktopEntryPath);
    return {};
}
