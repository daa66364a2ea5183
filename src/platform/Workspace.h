#pragma once

#include "Expected.h"

#include <QString>
#include <QUrl>

#include <functional>

class QIcon;

// The privacy areas of the desktop's settings that govern a permission the system needs.
enum class PrivacySettingsPane { accessibility, screenCapture };

// The desktop's workspace: opening URLs and applications, and the icons of applications.
// An application is a desktop entry file, named by its path.
class Workspace {
public:
    // The end of a launch: nothing, or the failure's user-readable description.
    using LaunchFinished = std::function<void(const Expected<Done, QString>& outcome)>;

    virtual ~Workspace() = default;

    // Opens the URL with the desktop's handler for its scheme; the outcome is only logged.
    virtual void openURL(const QUrl& url) = 0;

    // Starts the application of the desktop entry at `desktopEntryPath` so that its window comes
    // to the front. Returns at once; `finished` is called later, on the main thread, once the
    // launch was handed over or failed.
    virtual void launchApplication(const QString& desktopEntryPath, LaunchFinished finished) = 0;

    // The icon the desktop entry names, from the icon theme or its own file; a null icon when it
    // names none that can be found.
    virtual QIcon applicationIcon(const QString& desktopEntryPath) = 0;

    // Opens the desktop's settings on the privacy area of `pane`. Returns false, having done
    // nothing, when the desktop has no such area: an X11 session gates neither watching the
    // keyboard nor reading the screen, so by default there is none.
    virtual bool openPrivacySettings(PrivacySettingsPane pane)
    {
        (void)pane;
        return false;
    }
};
