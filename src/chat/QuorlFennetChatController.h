#pragma once

#include "ChatMessage.h"
#include "WorkerChatReplay.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class AppOpener;
class HttpClient;
class ScreenCaptureSource;
class TraceAnnouncer;
class UserDefaults;
class Workspace;

// The model of the chat panel: owns the transcript and runs one streamed reply at a time.
class QuorlFennetChatController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel manager owns the one chat controller.")
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
public:
    struct Neighbours {
        UserDefaults& defaults;
        HttpClient& http;
        ScreenCaptureSource& screenCapture;
        TraceAnnouncer& trace;
        AppOpener& apps;
        Workspace& workspace;
        // Where questions go; the worker's fixed endpoint unless a test points elsewhere.
        QUrl chatEndpoint;
        std::chrono::milliseconds replayPause = WorkerChatReplay::piecePause;
    };

    explicit QuorlFennetChatController(Neighbours neighbours, QObject* parent = nullptr);

    const QList<ChatMessage>& messages() const { return m_messages; }
    bool isStreaming() const { return m_isStreaming; }

    // Sends a question; ignored while a reply streams.
    Q_INVOKABLE void submit(const QString& text);

signals:
    // Fired for every change of the transcript: a message appended at `index`, text added to
    // the end of the message at `index`, or that message edited in place otherwise.
    void messageAppended(int index);
    void messageTextAppended(int index, const QString& text);
    void messageChanged(int index);
    void messagesChanged();
    void isStreamingChanged(bool isStreaming);

private:
    struct ReplyState;

    QCoro::Task<> runReply(QUuid userMessageId, ChatHistory history);
    QCoro::Task<std::optional<QString>> captureFrontmostScreenshotBase64();
    bool isScreenshotContextEnabled();
    void handleDelta(ReplyState& reply, const QString& delta);
    void appendToAssistantMessage(ReplyState& reply, const QString& text);
    void finishNormally(ReplyState& reply);
    void finishWithError(ReplyState& reply, const QString& errorDescription);
    void executeTrailingURLToken(const std::optional<QUuid>& messageId);

    int indexOf(const QUuid& id) const;
    QUuid appendMessage(ChatRole role, const QString& text);
    void setStreaming(bool streaming);
    ChatHistory history() const;

    Neighbours m_neighbours;
    QList<ChatMessage> m_messages;
    bool m_isStreaming = false;
};
