#pragma once

#include "platform/UrlError.h"

#include <QString>

#include <variant>

// The failures of a chat request that the callers tell apart.
class WorkerChatError {
public:
    enum class Kind { connectionFailed, serverError, invalidResponse };

    static WorkerChatError connectionFailed(UrlError underlying);
    static WorkerChatError serverError(int statusCode, QString body);
    static WorkerChatError invalidResponse();

    Kind kind() const { return m_kind; }
    const UrlError& underlying() const { return m_underlying; }
    int statusCode() const { return m_statusCode; }
    const QString& body() const { return m_body; }

    QString errorDescription() const;

private:
    Kind m_kind = Kind::invalidResponse;
    UrlError m_underlying;
    int m_statusCode = 0;
    QString m_body;
};

// What escapes `streamReply`: one of the chat errors above, or a transfer failure that is not
// a connection failure, passed on unchanged.
struct ChatStreamFailure {
    std::variant<WorkerChatError, UrlError> error;

    const WorkerChatError* chatError() const { return std::get_if<WorkerChatError>(&error); }
    bool isConnectionFailed() const
    {
        const auto* chat = chatError();
        return chat && chat->kind() == WorkerChatError::Kind::connectionFailed;
    }
    QString description() const;
};
