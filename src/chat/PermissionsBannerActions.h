#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class ScreenCaptureAccess;
class Workspace;

// What the permissions banner's "Enable" buttons do. Made in C++ with the workspace and the
// screen-capture access, and handed to the banner; neither action changes the banner or any
// stored state, and neither checks afterwards whether the permission was granted.
class PermissionsBannerActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made in C++ with the workspace and the screen-capture access")
public:
    PermissionsBannerActions(Workspace& workspace, ScreenCaptureAccess& screenCapture, QObject* parent = nullptr);

    // Opens the desktop's privacy settings for accessibility, or logs that there are none.
    Q_INVOKABLE void openAccessibilitySettings();
    // Asks for screen-capture access (the answer is ignored), then opens the desktop's privacy
    // settings for screen capture, or logs that there are none.
    Q_INVOKABLE void requestScreenRecording();

private:
    Workspace& m_workspace;
    ScreenCaptureAccess& m_screenCapture;
};
