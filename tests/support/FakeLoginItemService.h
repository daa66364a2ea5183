#pragma once

#include "platform/LoginItemService.h"

#include <QStringList>

#include <optional>

// A login item with the status the test sets; registering succeeds (and enables it) unless
// `failure` is set.
class FakeLoginItemService : public LoginItemService {
public:
    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    std::optional<LoginItemError> failure;
    int registerCalls = 0;
    QStringList* journal = nullptr;

    LoginItemStatus status() override
    {
        if (journal)
            journal->append(QStringLiteral("login:status"));
        return currentStatus;
    }
    Expected<Done, LoginItemError> registerItem() override
    {
        ++registerCalls;
        if (journal)
            journal->append(QStringLiteral("login:register"));
        if (failure)
            return unexpected(*failure);
        currentStatus = LoginItemStatus::enabled;
        return Done{};
    }
};
