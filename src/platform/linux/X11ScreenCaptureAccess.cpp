#include "X11ScreenCaptureAccess.h"

#include "X11PermissionProbe.h"

#include <QString>

X11ScreenCaptureAccess::X11ScreenCaptureAccess(std::shared_ptr<X11PermissionProbe> probe)
    : m_probe(std::move(probe))
{
}

X11ScreenCaptureAccess::X11ScreenCaptureAccess(const QByteArray& displayName)
    : m_probe(std::make_shared<X11PermissionProbe>(displayName))
{
}

X11ScreenCaptureAccess::~X11ScreenCaptureAccess() = default;

bool X11ScreenCaptureAccess::preflight()
{
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return false;
    return m_probe->canReadScreen();
}

bool X11ScreenCaptureAccess::request()
{
    return preflight();
}
