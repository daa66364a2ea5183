#pragma once

#include "Expected.h"

#include <QString>

enum class LoginItemStatus {
    notRegistered,
    // Registered, and the desktop starts the application when the user logs in.
    enabled,
    // The user switched it off in the desktop's settings; only the user switches it on again, and
    // registering fails.
    requiresApproval,
};

struct LoginItemError {
    QString description;
};

// Starting the main application when the user logs in.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() = 0;
    // Registers the application to start at login; afterwards the status is enabled.
    virtual Expected<Done, LoginItemError> registerItem() = 0;
};
