/*
 * Sends desktop notifications as Notify calls to the notification service on the session bus.
 * capabilities() asks the service once with GetCapabilities and keeps a successful answer in
 * m_capabilities. requestAuthorization() succeeds exactly when that question is answered, and
 * add() uses the answer only to decide whether the body needs markup escaping. Bus and reply
 * errors become the error text of an Expected through the describe helpers.
 */
#include "FreedesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

#include <QCoro/QCoroDBusPendingCall>

namespace {

// The server's own expiry.
constexpr int kDefaultExpiry = -1;

// An error from a bus that never connected may carry no text, so a fixed sentence is returned for
// it; otherwise the result is the message, or the error name when the message is empty.
QString describe(const QDBusError& error)
{
    if (!error.isValid())
        return QStringLiteral("The session bus is not available.");
    return error.message().isEmpty() ? error.name() : error.message();
}

// The same choice for an error reply: its message, or its error name when the message is empty.
QString describe(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QString applicationName, QString desktopEntry)
    : m_applicationName(std::move(applicationName)), m_desktopEntry(std::move(desktopEntry))
{
}

// Example: with "body-markup" listed, "a<b & c" becomes "a&lt;b &amp; c"; without it the body is
// returned unchanged. '&' is escaped too, so text that looks like an entity is shown as typed.
QString FreedesktopNotificationCenter::bodyText(const QString& body, const QStringList& capabilities)
{
    if (!capabilities.contains(QStringLiteral("body-markup")))
        return body;
    QString escaped;
    escaped.reserve(body.size());
    for (const QChar c : body) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

// A failed call is not cached, so the next caller asks the service again.
QCoro::Task<Expected<QStringList, QString>> FreedesktopNotificationCenter::capabilities()
{
    if (m_capabilities)
        co_return *m_capabilities;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return unexpected(describe(bus.lastError()));
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return unexpected(describe(reply));
    // A missing or non-list first argument gives an empty list, and that empty list is cached like
    // any other answer.
    const QStringList answered = reply.arguments().value(0).toStringList();
    // Kept for the run: a service does not change its capabilities.
    m_capabilities = answered;
    co_return answered;
}

QCoro::Task<bool> FreedesktopNotificationCenter::requestAuthorization()
{
    const Expected<QStringList, QString> answered = co_await capabilities();
    co_return answered.hasValue();
}

QCoro::Task<Expected<Done, QString>> FreedesktopNotificationCenter::add(NotificationRequest request)
{
    // A service that does not tell its capabilities is still asked to notify; its answer says
    // whether it can.
    const Expected<QStringList, QString> known = co_await capabilities();
    const QStringList serverCapabilities = known ? known.value() : QStringList();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return unexpected(describe(bus.lastError()));

    QVariantMap hints;
    if (request.playsDefaultSound)
        hints.insert(QStringLiteral("sound-name"), defaultSoundName);
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    // The identifier hint is sent on every call, even when the identifier is empty.
    hints.insert(identifierHint, request.identifier);

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, no icon
    // name, summary, body, no actions, hints, expiry timeout.
    call << m_applicationName << uint(0) << QString() << request.title
         << bodyText(request.body, serverCapabilities) << QStringList() << hints << kDefaultExpiry;
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return unexpected(describe(reply));
    // The id that the service returns is not kept.
    co_return Done{};
}
