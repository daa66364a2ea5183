#pragma once

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QList>

#include <QCoro/QCoroTimer>

#include <memory>
#include <optional>

// A notification centre that records what it is asked. While the authorization answer is held,
// requestAuthorization waits; every call yields to the event loop once. A test waits for
// `inFlight` to reach 0 before the centre goes away.
class FakeNotificationCenter : public NotificationCenter {
public:
    int authorizationRequests = 0;
    bool allows = true;
    QList<NotificationRequest> added;
    // The next adds fail with these descriptions, one each.
    QList<QString> failures;
    // Calls not yet answered.
    int inFlight = 0;

    void holdAuthorization(bool held) { *m_held = held; }

    QCoro::Task<bool> requestAuthorization() override
    {
        ++authorizationRequests;
        ++inFlight;
        const std::shared_ptr<bool> held = m_held;
        do {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(*held ? 5 : 0);
            co_await timer;
        } while (*held);
        --inFlight;
        co_return allows;
    }

    QCoro::Task<Expected<Done, QString>> add(NotificationRequest request) override
    {
        ++inFlight;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(0);
        co_await timer;
        --inFlight;
        if (!failures.isEmpty())
            co_return unexpected(failures.takeFirst());
        added.append(std::move(request));
        co_return Done{};
    }

private:
    std::shared_ptr<bool> m_held = std::make_shared<bool>(false);
};
