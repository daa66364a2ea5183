// GLib's headers use `signals` as a field name, which Qt defines as a keyword macro: they come first.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <xcb/xcb.h>

#include "GioWorkspace.h"

#include "platform/Log.h"
#include "platform/RegularFile.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// The X server's current time, which the window manager compares with the user's last input to
// decide whether a new window may take the focus. Asked on a connection of our own, so that the
// answer does not have to be fished out of the application's event queue.
std::optional<quint32> x11ServerTime()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    std::optional<quint32> time;
    if (screens.rem > 0) {
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, 0, window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &eventMask);
        // An empty append changes nothing but still reports the change, stamped with the time.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection);
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
            const bool isPropertyNotify = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (isPropertyNotify)
                time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (isPropertyNotify)
                break;
        }
    }
    xcb_disconnect(connection);
    return time;
}

} // namespace

// A launch context that hands each launched application a startup-notification id carrying the
// current X server time, so that the window manager lets its window come to the front.
struct QfLaunchContext {
    GAppLaunchContext parent;
};

struct QfLaunchContextClass {
    GAppLaunchContextClass parentClass;
};

G_DEFINE_TYPE(QfLaunchContext, qf_launch_context, G_TYPE_APP_LAUNCH_CONTEXT)

static char* qf_launch_context_get_startup_notify_id(GAppLaunchContext*, GAppInfo*, GList*)
{
    static unsigned sequence = 0;
    QByteArray id = "quorlfennet-" + QByteArray::number(QCoreApplication::applicationPid()) + '-'
        + QByteArray::number(++sequence);
    if (const std::optional<quint32> time = x11ServerTime())
        id += "_TIME" + QByteArray::number(*time);
    return g_strdup(id.constData());
}

static void qf_launch_context_class_init(QfLaunchContextClass* contextClass)
{
    G_APP_LAUNCH_CONTEXT_CLASS(contextClass)->get_startup_notify_id =
        qf_launch_context_get_startup_notify_id;
}

static void qf_launch_context_init(QfLaunchContext*) {}

namespace {

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

GObjectPtr<GAppLaunchContext> newLaunchContext()
{
    return GObjectPtr<GAppLaunchContext>(
        G_APP_LAUNCH_CONTEXT(g_object_new(qf_launch_context_get_type(), nullptr)));
}

// GLib reads the file whole and blocking: a FIFO would hold the GUI thread for good and a link to a
// device would never end, so only a regular file of a sane size is handed over.
GObjectPtr<GDesktopAppInfo> loadDesktopEntry(const QString& path)
{
    constexpr qint64 maxEntryBytes = 1024 * 1024;
    const std::optional<RegularFile::Stamp> file = RegularFile::stamp(path);
    if (!file || file->size > maxEntryBytes)
        return nullptr;
    return GObjectPtr<GDesktopAppInfo>(
        g_desktop_app_info_new_from_filename(QFile::encodeName(path).constData()));
}

// GIO reports asynchronous ends through the GLib main context, which Qt serves only when its event
// loop is built on GLib (not, for example, with QT_NO_GLIB set).
bool glibContextIsServed()
{
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && dispatcher->inherits("QEventDispatcherGlib");
}

Expected<Done, QString> outcomeOf(gboolean succeeded, GError* error)
{
    if (succeeded)
        return Done{};
    const QString description = error ? QString::fromUtf8(error->message)
                                      : QStringLiteral("the launch failed");
    g_clear_error(&error);
    return unexpected(description);
}

void reportLater(Workspace::LaunchFinished finished, Expected<Done, QString> outcome)
{
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [finished = std::move(finished), outcome = std::move(outcome)] {
                           if (finished)
                               finished(outcome);
                       });
}

void onApplicationLaunched(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<Workspace::LaunchFinished> finished(
        static_cast<Workspace::LaunchFinished*>(data));
    GError* error = nullptr;
    const gboolean succeeded = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error);
    if (*finished)
        (*finished)(outcomeOf(succeeded, error));
    else
        g_clear_error(&error);
}

void logURLFailure(const QByteArray& uri, const Expected<Done, QString>& outcome)
{
    if (!outcome)
        Log::line(QStringLiteral("⚠️ Actuation: failed to open ") + QString::fromUtf8(uri)
                  + QStringLiteral(" — ") + outcome.error());
}

void onURLOpened(GObject*, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<QByteArray> uri(static_cast<QByteArray*>(data));
    GError* error = nullptr;
    const gboolean succeeded = g_app_info_launch_default_for_uri_finish(result, &error);
    logURLFailure(*uri, outcomeOf(succeeded, error));
}

} // namespace

void GioWorkspace::openURL(const QUrl& url)
{
    // The encoded form keeps every character that could mean something to a handler escaped; it is
    // handed to the handler as one argument.
    const QByteArray uri = url.toEncoded();
    const GObjectPtr<GAppLaunchContext> context = newLaunchContext();
    if (glibContextIsServed()) {
        g_app_info_launch_default_for_uri_async(uri.constData(), context.get(), nullptr, onURLOpened,
                                                new QByteArray(uri));
        return;
    }
    GError* error = nullptr;
    const gboolean succeeded = g_app_info_launch_default_for_uri(uri.constData(), context.get(), &error);
    logURLFailure(uri, outcomeOf(succeeded, error));
}

void GioWorkspace::launchApplication(const QString& desktopEntryPath, LaunchFinished finished)
{
    const GObjectPtr<GDesktopAppInfo> info = loadDesktopEntry(desktopEntryPath);
    if (!info) {
        const QString reason = QFileInfo(desktopEntryPath).isFile()
            ? QStringLiteral("not a desktop entry of an application that can be launched")
            : QStringLiteral("not a desktop entry file");
        reportLater(std::move(finished), unexpected(reason));
        return;
    }
    const GObjectPtr<GAppLaunchContext> context = newLaunchContext();
    if (glibContextIsServed()) {
        g_app_info_launch_uris_async(G_APP_INFO(info.get()), nullptr, context.get(), nullptr,
                                     onApplicationLaunched, new LaunchFinished(std::move(finished)));
        return;
    }
    GError* error = nullptr;
    const gboolean succeeded = g_app_info_launch_uris(G_APP_INFO(info.get()), nullptr, context.get(), &error);
    reportLater(std::move(finished), outcomeOf(succeeded, error));
}

QIcon GioWorkspace::applicationIcon(const QString& desktopEntryPath)
{
    const GObjectPtr<GDesktopAppInfo> info = loadDesktopEntry(desktopEntryPath);
    if (!info)
        return {};
    GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()));
    if (!icon)
        return {};
    if (G_IS_FILE_ICON(icon)) {
        char* path = g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon)));
        const QString file = path ? QFile::decodeName(path) : QString();
        g_free(path);
        return QFileInfo(file).isFile() ? QIcon(file) : QIcon();
    }
    if (G_IS_THEMED_ICON(icon)) {
        for (const gchar* const* name = g_themed_icon_get_names(G_THEMED_ICON(icon)); name && *name; ++name) {
            const QIcon themed = QIcon::fromTheme(QString::fromUtf8(*name));
            if (!themed.isNull())
                return themed;
        }
    }
    return {};
}
