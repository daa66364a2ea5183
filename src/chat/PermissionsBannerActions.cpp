/*
 * Backs the permissions banner's two buttons by calling through to the workspace and
 * screen-capture access it holds by reference, so both must outlive this object.
 */
#include "PermissionsBannerActions.h"

#include "platform/Log.h"
#include "platform/ScreenCaptureAccess.h"
#include "platform/Workspace.h"

PermissionsBannerActions::PermissionsBannerActions(Workspace& workspace, ScreenCaptureAccess& screenCapture,
                                                   QObject* parent)
    : QObject(parent)
    , m_workspace(workspace)
    , m_screenCapture(screenCapture)
{
}

void PermissionsBannerActions::openAccessibilitySettings()
{
    if (!m_workspace.openPrivacySettings(PrivacySettingsPane::accessibility))
        Log::line(QStringLiteral("🎯 Quorl Fennet: this desktop has no privacy settings for accessibility; nothing to open"));
}

void PermissionsBannerActions::requestScreenRecording()
{
    // The request is made before the pane opens and its result is not checked; a failed open only
    // writes a log line.
    m_screenCapture.request();
    if (!m_workspace.openPrivacySettings(PrivacySettingsPane::screenCapture))
        Log::line(QStringLiteral("🎯 Quorl Fennet: this desktop has no privacy settings for screen recording; nothing to open"));
}
