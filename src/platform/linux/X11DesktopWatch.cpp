#include "X11DesktopWatch.h"

#include "XcbReply.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QRegularExpression>
#include <QtEndian>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Reply = XcbReply<T>;

constexpr quint8 kXSettingsString = 1;

// Reads the XSETTINGS wire format: fields in the byte order the property names, each one padded
// to four bytes.
class XSettingsReader {
public:
    explicit XSettingsReader(const QByteArray& data) : m_data(data)
    {
        m_bigEndian = m_data.size() > 0 && m_data[0] == 1;
        m_at = 4;
    }
    bool has(qsizetype bytes) const { return bytes >= 0 && m_at + bytes <= m_data.size(); }
    quint8 card8()
    {
        return has(1) ? quint8(m_data[m_at++]) : 0;
    }
    quint16 card16()
    {
        if (!has(2))
            return fail(), 0;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_at);
        m_at += 2;
        return m_bigEndian ? qFromBigEndian<quint16>(p) : qFromLittleEndian<quint16>(p);
    }
    quint32 card32()
    {
        if (!has(4))
            return fail(), 0;
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_at);
        m_at += 4;
        return m_bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
    }
    QByteArray bytes(quint32 length)
    {
        if (!has(length))
            return fail(), QByteArray();
        QByteArray out = m_data.mid(m_at, length);
        m_at += (qsizetype(length) + 3) & ~qsizetype(3);
        return out;
    }
    void skip(qsizetype length)
    {
        if (!has(length))
            return fail();
        m_at += length;
    }
    bool ok() const { return m_ok; }

private:
    void fail()
    {
        m_ok = false;
        m_at = m_data.size();
    }

    const QByteArray& m_data;
    qsizetype m_at = 0;
    bool m_bigEndian = false;
    bool m_ok = true;
};

}

bool X11DesktopWatch::isDarkThemeName(const QString& themeName)
{
    static const QRegularExpression separators(QStringLiteral("[-_:. ]"));
    const QStringList words = themeName.split(separators, Qt::SkipEmptyParts);
    return std::any_of(words.begin(), words.end(),
                       [](const QString& word) { return word.compare(u"dark", Qt::CaseInsensitive) == 0; });
}

std::optional<QString> X11DesktopWatch::xsettingsString(const QByteArray& settings, const QByteArray& name)
{
    XSettingsReader reader(settings);
    reader.card32(); // serial
    const quint32 count = reader.card32();
    for (quint32 i = 0; i < count && reader.ok(); ++i) {
        const quint8 type = reader.card8();
        reader.skip(1);
        const QByteArray settingName = reader.bytes(reader.card16());
        reader.card32(); // the serial of its last change
        switch (type) {
        case 0: // integer
            reader.card32();
            break;
        case kXSettingsString: {
            const QByteArray value = reader.bytes(reader.card32());
            if (reader.ok() && settingName == name)
                return QString::fromUtf8(value);
            break;
        }
        case 2: // colour
            reader.skip(8);
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QList<ReservedStrip> X11DesktopWatch::stripsOfStrut(const QList<quint32>& strut, QSize root)
{
    if (strut.size() != 4 && strut.size() < 12)
        return {};
    const bool partial = strut.size() >= 12;
    // The span along the edge; a whole edge for a plain strut or a span that says nothing.
    auto span = [&](int startIndex, int length) -> std::pair<int, int> {
        if (!partial || strut[startIndex + 1] < strut[startIndex])
            return {0, length};
        return {int(strut[startIndex]), int(strut[startIndex + 1] - strut[startIndex] + 1)};
    };
    QList<ReservedStrip> strips;
    const int left = int(std::min<quint32>(strut[0], root.width()));
    const int right = int(std::min<quint32>(strut[1], root.width()));
    const int top = int(std::min<quint32>(strut[2], root.height()));
    const int bottom = int(std::min<quint32>(strut[3], root.height()));
    if (left > 0) {
        const auto [y, h] = span(4, root.height());
        strips.append({ReservedStrip::Edge::left, QRect(0, y, left, h)});
    }
    if (right > 0) {
        const auto [y, h] = span(6, root.height());
        strips.append({ReservedStrip::Edge::right, QRect(root.width() - right, y, right, h)});
    }
    if (top > 0) {
        const auto [x, w] = span(8, root.width());
        strips.append({ReservedStrip::Edge::top, QRect(x, 0, w, top)});
    }
    if (bottom > 0) {
        const auto [x, w] = span(10, root.width());
        strips.append({ReservedStrip::Edge::bottom, QRect(x, root.height() - bottom, w, bottom)});
    }
    return strips;
}

// Lives in the watch's thread; every X request it makes may wait there.
class DesktopPropertiesListener : public QObject {
    Q_OBJECT
public:
    ~DesktopPropertiesListener() override
    {
        delete m_notifier;
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    void start()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem > 0 && i < screenNumber; xcb_screen_next(&it), ++i) {
        }
        if (it.rem == 0)
            return;
        m_root = it.data->root;
        m_clientList = atom("_NET_CLIENT_LIST");
        m_strutPartial = atom("_NET_WM_STRUT_PARTIAL");
        m_strut = atom("_NET_WM_STRUT");
        m_workArea = atom("_NET_WORKAREA");
        m_settingsSelection = atom("_XSETTINGS_S" + QByteArray::number(screenNumber));
        m_settings = atom("_XSETTINGS_SETTINGS");

        // Selected before anything is read, so that no change falls between the two.
        const uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootEvents);
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (xfixes && xfixes->present) {
            m_xfixesFirstEvent = xfixes->first_event;
            Reply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
            if (version)
                xcb_xfixes_select_selection_input(m_connection, m_root, m_settingsSelection,
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                                      | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                                      | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        readSettingsOwner();
        readStrips();

        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &DesktopPropertiesListener::readEvents);
        readEvents();
    }

signals:
    void stripsRead(const QList<ReservedStrip>& strips);
    void themeNameRead(const QString& themeName);

private:
    xcb_atom_t atom(const QByteArray& name) const
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                             uint32_t longs) const
    {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, longs), nullptr));
    }

    // The reads below wait for replies, and xcb queues the events that arrive meanwhile without
    // the socket becoming readable again: so events are taken until a round finds none.
    void readEvents()
    {
        while (readEventRound()) {
        }
    }

    bool readEventRound()
    {
        bool any = false;
        bool strips = false;
        bool settings = false;
        bool owner = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            any = true;
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (notify->window == m_settingsOwner && notify->atom == m_settings)
                    settings = true;
                else if (notify->atom == m_strutPartial || notify->atom == m_strut || notify->atom == m_clientList
                         || notify->atom == m_workArea)
                    strips = true;
            } else if (type == XCB_MAP_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY
                       || type == XCB_CONFIGURE_NOTIFY) {
                strips = true;
            } else if (m_xfixesFirstEvent && type == m_xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                owner = true;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(m_connection)) {
            m_notifier->setEnabled(false);
            return false;
        }
        if (owner)
            readSettingsOwner();
        else if (settings)
            readSettings();
        if (strips)
            readStrips();
        return any;
    }

    void readSettingsOwner()
    {
        Reply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, m_settingsSelection), nullptr));
        m_settingsOwner = owner ? owner->owner : xcb_window_t(XCB_WINDOW_NONE);
        if (m_settingsOwner != XCB_WINDOW_NONE) {
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, m_settingsOwner, XCB_CW_EVENT_MASK, &events);
        }
        readSettings();
    }

    void readSettings()
    {
        QString themeName;
        if (m_settingsOwner != XCB_WINDOW_NONE) {
            // Far more than any settings manager writes.
            constexpr uint32_t maxLongs = 64 * 1024;
            if (const auto reply = property(m_settingsOwner, m_settings, m_settings, maxLongs)) {
                const QByteArray data(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                      xcb_get_property_value_length(reply.get()));
                themeName = X11DesktopWatch::xsettingsString(data, "Net/ThemeName").value_or(QString());
            }
        }
        if (themeName != m_lastThemeName || !m_settingsAnswered) {
            m_settingsAnswered = true;
            m_lastThemeName = themeName;
            emit themeNameRead(themeName);
        }
    }

    QList<xcb_window_t> topLevelWindows() const
    {
        QList<xcb_window_t> windows;
        // Under a window manager the clients are inside its frames; without one they are the
        // root's children.
        if (const auto list = property(m_root, m_clientList, XCB_ATOM_WINDOW, 4096)) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
            const int count = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_window_t));
            windows = QList<xcb_window_t>(ids, ids + count);
        }
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
                if (!windows.contains(children[i]))
                    windows.append(children[i]);
        }
        return windows;
    }

    void readStrips()
    {
        Reply<xcb_get_geometry_reply_t> rootGeometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
        if (!rootGeometry)
            return;
        const QSize rootSize(rootGeometry->width, rootGeometry->height);
        QList<ReservedStrip> strips;
        for (const xcb_window_t window : topLevelWindows()) {
            // Told of a strut that the window sets or changes later.
            const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &events);
            auto strut = property(window, m_strutPartial, XCB_ATOM_CARDINAL, 12);
            if (!strut || xcb_get_property_value_length(strut.get()) < 12 * 4)
                strut = property(window, m_strut, XCB_ATOM_CARDINAL, 4);
            if (!strut || strut->format != 32 || xcb_get_property_value_length(strut.get()) == 0)
                continue;
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const auto* values = static_cast<const quint32*>(xcb_get_property_value(strut.get()));
            const QList<quint32> strutValues(values, values + xcb_get_property_value_length(strut.get()) / 4);
            strips.append(X11DesktopWatch::stripsOfStrut(strutValues, rootSize));
        }
        if (strips != m_lastStrips || !m_stripsAnswered) {
            m_stripsAnswered = true;
            m_lastStrips = strips;
            emit stripsRead(strips);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_settingsOwner = XCB_WINDOW_NONE;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_atom_t m_strutPartial = XCB_ATOM_NONE;
    xcb_atom_t m_strut = XCB_ATOM_NONE;
    xcb_atom_t m_workArea = XCB_ATOM_NONE;
    xcb_atom_t m_settingsSelection = XCB_ATOM_NONE;
    xcb_atom_t m_settings = XCB_ATOM_NONE;
    uint8_t m_xfixesFirstEvent = 0;
    QList<ReservedStrip> m_lastStrips;
    QString m_lastThemeName;
    bool m_stripsAnswered = false;
    bool m_settingsAnswered = false;
};

X11DesktopWatch::X11DesktopWatch(QObject* parent) : DesktopAppearance(parent)
{
    qRegisterMetaType<QList<ReservedStrip>>();
    auto* listener = new DesktopPropertiesListener;
    listener->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, listener, &QObject::deleteLater);
    connect(listener, &DesktopPropertiesListener::stripsRead, this, &X11DesktopWatch::stripsRead,
            Qt::QueuedConnection);
    connect(listener, &DesktopPropertiesListener::themeNameRead, this, &X11DesktopWatch::themeNameRead,
            Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("desktop watch"));
    m_thread.start();
    QMetaObject::invokeMethod(listener, &DesktopPropertiesListener::start, Qt::QueuedConnection);
}

X11DesktopWatch::~X11DesktopWatch()
{
    m_thread.quit();
    m_thread.wait();
}

std::optional<bool> X11DesktopWatch::prefersDark() const
{
    if (m_themeName.isEmpty())
        return std::nullopt;
    return isDarkThemeName(m_themeName);
}

void X11DesktopWatch::stripsRead(const QList<ReservedStrip>& strips)
{
    m_strips = strips;
    emit reservedStripsChanged();
}

void X11DesktopWatch::themeNameRead(const QString& themeName)
{
    const std::optional<bool> before = prefersDark();
    m_themeName = themeName;
    if (prefersDark() != before)
        emit appearanceChanged();
}

#include "X11DesktopWatch.moc"
