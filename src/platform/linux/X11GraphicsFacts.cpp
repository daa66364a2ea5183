#include "X11GraphicsFacts.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

bool renderNodeCanBeOpened()
{
    const QStringList nodes = QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System);
    for (const QString& node : nodes) {
        const QByteArray path = QFile::encodeName(QStringLiteral("/dev/dri/") + node);
        if (::access(path.constData(), R_OK | W_OK) == 0)
            return true;
    }
    return false;
}

struct DisplayOffers {
    bool directRendering = false;
    bool vendorGlx = false;
};

DisplayOffers askDisplay(xcb_connection_t* connection)
{
    constexpr std::array<const char*, 3> names{"DRI3", "DRI2", "NV-GLX"};
    std::array<xcb_query_extension_cookie_t, names.size()> cookies{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_query_extension(connection, uint16_t(std::strlen(names[i])), names[i]);
    std::array<bool, names.size()> present{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookies[i], nullptr);
        present[i] = reply && reply->present;
        std::free(reply);
    }
    return {present[0] || present[1], present[2]};
}

} // namespace

GraphicsFacts readX11GraphicsFacts()
{
    GraphicsFacts facts;
    facts.quickBackend = qEnvironmentVariable("QT_QUICK_BACKEND");
    if (!facts.quickBackend.isEmpty())
        return facts; // decided already; nothing more to ask
    facts.softwareGlForced = isTrueEnvironmentValue(qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE"));

    const bool renderNode = renderNodeCanBeOpened();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        facts.hasHardwareGl = renderNode;
        return facts;
    }
    const DisplayOffers offers = askDisplay(x11->connection());
    facts.hasHardwareGl = (offers.directRendering && renderNode) || offers.vendorGlx;
    return facts;
}
