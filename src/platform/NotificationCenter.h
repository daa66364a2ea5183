#pragma once

#include "Expected.h"

#include <QString>

#include <QCoro/QCoroTask>

// One notification, delivered at once.
struct NotificationRequest {
    // Distinct per notification, so that none replaces another.
    QString identifier;
    QString title;
    QString body;
    bool playsDefaultSound = true;
};

// The desktop's notification service.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Asks to show alerts with sound; true when allowed. Callers add their requests whatever the
    // answer.
    virtual QCoro::Task<bool> requestAuthorization() = 0;
    // Hands the request to the service; fails with a description of what went wrong.
    virtual QCoro::Task<Expected<Done, QString>> add(NotificationRequest request) = 0;
};
