/*
 * Builds each chat error through a factory that sets its kind and only the fields that kind reads,
 * and turns errors into display text. ChatStreamFailure's description uses the chat error's text
 * when the variant holds one, else the transfer error's own.
 */
#include "WorkerChatError.h"

WorkerChatError WorkerChatError::connectionFailed(UrlError underlying)
{
    WorkerChatError error;
    error.m_kind = Kind::connectionFailed;
    error.m_underlying = std::move(underlying);
    return error;
}

WorkerChatError WorkerChatError::serverError(int statusCode, QString body)
{
    WorkerChatError error;
    error.m_kind = Kind::serverError;
    error.m_statusCode = statusCode;
    error.m_body = std::move(body);
    return error;
}

WorkerChatError WorkerChatError::invalidResponse()
{
    WorkerChatError error;
    error.m_kind = Kind::invalidResponse;
    return error;
}

QString WorkerChatError::errorDescription() const
{
    switch (m_kind) {
    case Kind::connectionFailed:
        return QStringLiteral("Could not reach the worker at 127.0.0.1:8787 (")
            + m_underlying.localizedDescription + u')';
    case Kind::serverError:
        return QStringLiteral("Worker error ") + QString::number(m_statusCode) + QStringLiteral(": ")
            + m_body;
    case Kind::invalidResponse:
        return QStringLiteral("Worker returned a non-HTTP response");
    }
    // Reached only if m_kind holds a value outside the enum; the text is then empty.
    return {};
}

QString ChatStreamFailure::description() const
{
    if (const auto* chat = chatError())
        return chat->errorDescription();
    // A null chatError() means the variant holds a UrlError, so std::get cannot throw here.
    return std::get<UrlError>(error).description();
}
