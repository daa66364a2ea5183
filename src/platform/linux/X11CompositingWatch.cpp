/*
 * Watches compositing from a thread of its own. A CompositingSelectionListener is moved there and
 * opens its own xcb connection. It reads the owner of the compositing selection once, then follows
 * XFixes selection events, emitting ownerChanged each time. The watch receives these over a queued
 * connection and keeps the last state. The thread starts before start() is queued, and the
 * listener is deleted through deleteLater when the thread finishes.
 */
#include "X11CompositingWatch.h"

#include "XcbReply.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

template <typename T>
using Reply = XcbReply<T>;

}

// Lives in the watch's thread; every X request it makes may wait there.
class CompositingSelectionListener : public QObject {
    Q_OBJECT
public:
    ~CompositingSelectionListener() override
    {
        delete m_notifier;
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    void start()
    {
        int screenNumber = 0;
        // A failed connect still gives a connection object, which the destructor disconnects;
        // start then leaves before any emit, so no answer ever comes and compositing stays
        // assumed.
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
        Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr));
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
        if (!atom || !xfixes || !xfixes->present)
            return;
        // XFixes numbers its events from this base; readEvents compares each event against it plus
        // the notify offset.
        m_firstEvent = xfixes->first_event;
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
        if (!version)
            return;

        const xcb_screen_t* screen = screenAt(screenNumber);
        if (!screen)
            return;
        // Selected before the owner is read, so that no change falls between the two.
        xcb_xfixes_select_selection_input(m_connection, screen->root, atom->atom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom->atom), nullptr));
        // A failed owner reply counts as no owner, so this first answer then says there is no
        // compositing.
        emit ownerChanged(owner && owner->owner != XCB_WINDOW_NONE);

        m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        connect(m_notifier, &QSocketNotifier::activated, this, &CompositingSelectionListener::readEvents);
        // Drains events that are already queued on the connection before the socket wakes the
        // notifier.
        readEvents();
    }

signals:
    void ownerChanged(bool owned);

private:
    const xcb_screen_t* screenAt(int number) const
    {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
            if (i == number)
                return it.data;
        return nullptr;
    }

    void readEvents()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit marks events sent by another client; it is masked off so that those
            // count too.
            if ((event->response_type & 0x7f) == m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
                emit ownerChanged(notify->owner != XCB_WINDOW_NONE);
            }
            std::free(event);
        }
        // After a connection error no more events can arrive, so the notifier is turned off.
        if (xcb_connection_has_error(m_connection))
            m_notifier->setEnabled(false);
    }

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    uint8_t m_firstEvent = 0;
};

X11CompositingWatch::X11CompositingWatch(QObject* parent) : CompositingWatch(parent)
{
    auto* listener = new CompositingSelectionListener;
    listener->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, listener, &QObject::deleteLater);
    connect(listener, &CompositingSelectionListener::ownerChanged, this, &X11CompositingWatch::ownerChanged, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("compositing watch"));
    m_thread.start();
    QMetaObject::invokeMethod(listener, &CompositingSelectionListener::start, Qt::QueuedConnection);
}

X11CompositingWatch::~X11CompositingWatch()
{
    m_thread.quit();
    // quit ends the listener's event loop; waiting keeps the watch alive until that thread has
    // stopped.
    m_thread.wait();
}

void X11CompositingWatch::ownerChanged(bool owned)
{
    // compositingChanged comes before answered, so a listener of answered already sees the final
    // state. Example: the state starts true, and a first answer of false emits
    // compositingChanged(false) and then answered.
    const bool first = !m_answered;
    m_answered = true;
    if (owned != m_compositing) {
        m_compositing = owned;
        emit compositingChanged(owned);
    }
    if (first)
        emit answered();
}

#include "X11CompositingWatch.moc"
