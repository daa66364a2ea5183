#pragma once

#include "platform/NotificationCenter.h"

#include <QStringList>

#include <optional>

// Notifications through the org.freedesktop.Notifications service of the session bus.
//
// There is nothing to allow on this desktop: the application may notify whenever the service is
// reachable on the bus, and the service shows every notification, also while the application is
// in front.
class FreedesktopNotificationCenter : public NotificationCenter {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");
    // The sound theme's name for a newly received message.
    static inline const QString defaultSoundName = QStringLiteral("message-new-instant");
    // Carries the request's identifier; the service numbers notifications itself.
    static inline const QString identifierHint = QStringLiteral("x-quorlfennet-identifier");

    // `applicationName` is shown as the sender; `desktopEntry`, when given, names the
    // application's desktop file (without ".desktop") for the service to take the icon from.
    explicit FreedesktopNotificationCenter(QString applicationName, QString desktopEntry = {});

    // True when the service answers on the session bus (starting it if the bus can).
    QCoro::Task<bool> requestAuthorization() override;
    // One Notify call: the title as summary, the body shown as plain text, the default sound as
    // the "sound-name" hint, the server's own expiry.
    QCoro::Task<Expected<Done, QString>> add(NotificationRequest request) override;

    // The body as the service shows it verbatim: servers that read markup in bodies get the three
    // markup characters escaped.
    static QString bodyText(const QString& body, const QStringList& capabilities);

private:
    QCoro::Task<Expected<QStringList, QString>> capabilities();

    QString m_applicationName;
    QString m_desktopEntry;
    std::optional<QStringList> m_capabilities;
};
