#include "PanelNotifications.h"

PanelNotifications& PanelNotifications::instance()
{
    // Never destroyed: a post may come while the process ends.
    static PanelNotifications* const notifications = new PanelNotifications;
    return *notifications;
}

void PanelNotifications::postTapselDismissPanel()
{
    emit instance().tapselDismissPanel();
}
