/*
 * Keeps the chat transcript: submit appends the question, marks the controller as streaming and
 * starts runReply, a coroutine that may attach a screenshot and then streams the answer from the
 * worker or, on a connection failure or forced replay, from the canned reply. Each piece goes
 * through handleDelta, which feeds the reply's token parser, appends the visible text to one
 * assistant message and opens any named apps. finishNormally or finishWithError flushes the
 * parser's held text and clears streaming; only finishNormally acts on a trailing open-URL token.
 * After every co_await it stops if the controller is gone.
 */
#include "QuorlFennetChatController.h"

#include "CompanionScreenCapture.h"
#include "TrailingOpenURLToken.h"
#include "WorkerChatClient.h"

#include "actuation/Actuation.h"
#include "actuation/ActuationTokenParser.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QtQml/QQmlExtensionPlugin>

// The chat card's views, which show this controller's transcript, and the modules they import;
// imported here so that whoever shows the card need not.
Q_IMPORT_QML_PLUGIN(QuorlFennet_ChatPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_RoutinesPlugin)
Q_IMPORT_QML_PLUGIN(QuorlFennet_SessionsPlugin)

namespace {

const QString kIncludeScreenshotKey = QStringLiteral("quorlfennet.includeScreenshot");
// The quality given to QImage::save, on its 0–100 scale.
constexpr int kRequestJpegQuality = 60;
constexpr double kChatRequestTimeout = 60.0;

// Re-encodes the captured JPEG for the request; the bytes go out unchanged when that fails.
QByteArray reencodeForRequest(const QByteArray& jpeg)
{
    // A null image means the bytes could not be decoded, so they are sent as they came.
    const QImage image = QImage::fromData(jpeg);
    if (image.isNull())
        return jpeg;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", kRequestJpegQuality) || out.isEmpty())
        return jpeg;
    return out;
}

// A surrogate without its partner (a JSON "\ud800" escape can carry one) becomes U+FFFD: the
// reply stays valid text, which the trailing-token search needs.
QString withLoneSurrogatesReplaced(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        // A valid pair is skipped as a unit by the extra ++i; e.g. a high surrogate followed by
        // "b", or a low surrogate with no high one before it, is replaced at i.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

}

// Lives in runReply's coroutine frame; the delta callback captures it by reference, and every
// helper receives it by reference, so it must not be copied out.
struct QuorlFennetChatController::ReplyState {
    QUuid userMessageId;
    ChatHistory history;
    std::optional<QString> screenshot;
    std::optional<QUuid> assistantMessageID;
    ActuationTokenParser parser;
};

QuorlFennetChatController::QuorlFennetChatController(Neighbours neighbours, QObject* parent)
    : QObject(parent)
    , m_neighbours(std::move(neighbours))
{
    if (m_neighbours.chatEndpoint.isEmpty())
        m_neighbours.chatEndpoint = WorkerChatClient::defaultEndpoint();
}

void QuorlFennetChatController::submit(const QString& text)
{
    // The dropped text is not added to the transcript either.
    if (m_isStreaming)
        return;
    // history() is taken after the append, so the request includes this question.
    const QUuid userMessageId = appendMessage(ChatRole::user, text);
    setStreaming(true);
    runReply(userMessageId, history());
}

QCoro::Task<> QuorlFennetChatController::runReply(QUuid userMessageId, ChatHistory history)
{
    QPointer<QuorlFennetChatController> self(this);
    // Each reply starts with a fresh parser and no assistant message; the first visible text
    // creates one.
    ReplyState reply{userMessageId, std::move(history), std::nullopt, std::nullopt, {}};

    reply.screenshot = co_await captureFrontmostScreenshotBase64();
    if (!self)
        co_return;
    if (reply.screenshot) {
        // Looked up by id rather than kept as an index; -1 means the message is gone and nothing
        // is marked.
        if (const int index = indexOf(userMessageId); index >= 0) {
            m_messages[index].hasScreenshot = true;
            emit messageChanged(index);
            emit messagesChanged();
        }
    }

    auto onDelta = [self, &reply](const QString& delta) {
        if (self)
            self->handleDelta(reply, delta);
    };

    if (!WorkerChatReplay::isReplayForced(m_neighbours.defaults)) {
        WorkerChatClient client(m_neighbours.http, m_neighbours.chatEndpoint, kChatRequestTimeout);
        const auto streamed = co_await client.streamReply(reply.history, reply.screenshot, onDelta);
        if (!self)
            co_return;
        if (streamed) {
            finishNormally(reply);
            co_return;
        }
        if (!streamed.error().isConnectionFailed()) {
            finishWithError(reply, streamed.error().description());
            co_return;
        }
        // The worker is not running: the demonstration reply continues whatever text had arrived.
    }

    // The same onDelta is reused, so the canned pieces go through the same parser into the same
    // assistant message.
    const auto replayed = co_await WorkerChatReplay::streamCannedReply(onDelta, {}, m_neighbours.replayPause);
    if (!self)
        co_return;
    if (replayed)
        finishNormally(reply);
    else
        finishWithError(reply, QString::fromUtf8(replayed.error().description()));
}

QCoro::Task<std::optional<QString>> QuorlFennetChatController::captureFrontmostScreenshotBase64()
{
    if (!isScreenshotContextEnabled())
        co_return std::nullopt;

    QPointer<QuorlFennetChatController> self(this);
    const ScreenCaptureResult captured = co_await m_neighbours.screenCapture.captureAllScreensAsJPEG();
    if (!self)
        co_return std::nullopt;
    if (!captured) {
        Log::line(QStringLiteral("📸 Quorl Fennet: screenshot context unavailable (")
                  + captured.error().description() + QStringLiteral(") — sending text only"));
        co_return std::nullopt;
    }
    const QList<CompanionScreenCapture>& screens = captured.value();
    if (screens.isEmpty())
        co_return std::nullopt;

    // The screen under the cursor wins; otherwise the first captured screen is used.
    const CompanionScreenCapture* chosen = &screens.first();
    for (const CompanionScreenCapture& screen : screens) {
        if (screen.isCursorScreen) {
            chosen = &screen;
            break;
        }
    }
    // Base64 output is ASCII, so Latin-1 conversion loses nothing.
    co_return QString::fromLatin1(reencodeForRequest(chosen->imageData).toBase64());
}

bool QuorlFennetChatController::isScreenshotContextEnabled()
{
    // An unset key counts as enabled.
    return m_neighbours.defaults.boolValue(kIncludeScreenshotKey).value_or(true);
}

void QuorlFennetChatController::handleDelta(ReplyState& reply, const QString& delta)
{
    // The parser may hold back text that could still become a token; only displayText is shown,
    // and each app name gets a trace before it is opened.
    const ActuationTokenParser::Output parsed = reply.parser.feed(withLoneSurrogatesReplaced(delta));
    appendToAssistantMessage(reply, parsed.displayText);
    for (const QString& appName : parsed.appNames) {
        m_neighbours.trace.showTrace(appName);
        m_neighbours.apps.openApp(appName);
    }
}

void QuorlFennetChatController::appendToAssistantMessage(ReplyState& reply, const QString& text)
{
    // Empty pieces are skipped so that no empty assistant message is created before the first
    // visible text.
    if (text.isEmpty())
        return;
    if (reply.assistantMessageID) {
        if (const int index = indexOf(*reply.assistantMessageID); index >= 0) {
            m_messages[index].text += text;
            emit messageTextAppended(index, text);
            emit messagesChanged();
            return;
        }
    }
    // Reached on the first visible text, or when the earlier assistant message is no longer in the
    // transcript.
    reply.assistantMessageID = appendMessage(ChatRole::assistant, text);
}

void QuorlFennetChatController::finishNormally(ReplyState& reply)
{
    // Text the parser still held is appended first, so the trailing-token search sees the whole
    // reply.
    appendToAssistantMessage(reply, reply.parser.heldBuffer());
    executeTrailingURLToken(reply.assistantMessageID);
    setStreaming(false);
}

void QuorlFennetChatController::finishWithError(ReplyState& reply, const QString& errorDescription)
{
    appendToAssistantMessage(reply, reply.parser.heldBuffer());
    appendMessage(ChatRole::assistant,
                  QStringLiteral("I couldn't reach the worker (") + errorDescription
                      + QStringLiteral("). Check that wrangler dev is running on 127.0.0.1:8787, "
                                       "or set chat mode to replay."));
    setStreaming(false);
}

void QuorlFennetChatController::executeTrailingURLToken(const std::optional<QUuid>& messageId)
{
    if (!messageId)
        return;
    const int index = indexOf(*messageId);
    if (index < 0)
        return;

    // The token is removed from the shown text even when its target is not an openable link.
    std::optional<TrailingOpenURLToken> token = TrailingOpenURLToken::take(m_messages[index].text);
    if (!token)
        return;
    m_messages[index].text = token->remainingText;
    emit messageChanged(index);
    emit messagesChanged();

    if (!token->url) {
        Log::line(QStringLiteral("🔗 Actuation: invalid OPEN_URL target — ") + token->target);
        return;
    }
    const QUrl& url = *token->url;
    // A mail link has no host, so its trace reads "Link".
    m_neighbours.trace.showTrace(url.host().isEmpty() ? QStringLiteral("Link") : url.host());
    m_neighbours.workspace.openURL(url);
}

int QuorlFennetChatController::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_messages.size(); ++i) {
        if (m_messages[i].id == id)
            return i;
    }
    return -1;
}

QUuid QuorlFennetChatController::appendMessage(ChatRole role, const QString& text)
{
    const QUuid id = QUuid::createUuid();
    m_messages.append(ChatMessage{id, role, text, false});
    emit messageAppended(m_messages.size() - 1);
    emit messagesChanged();
    return id;
}

void QuorlFennetChatController::setStreaming(bool streaming)
{
    // Emits even when the value is unchanged.
    m_isStreaming = streaming;
    emit isStreamingChanged(streaming);
}

ChatHistory QuorlFennetChatController::history() const
{
    ChatHistory turns;
    turns.reserve(m_messages.size());
    // Every message is sent, earlier error messages included.
    for (const ChatMessage& message : m_messages)
        turns.append(ChatTurn{chatRoleName(message.role), message.text});
    return turns;
}
