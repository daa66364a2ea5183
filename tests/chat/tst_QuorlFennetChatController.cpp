/*
 * Tests the chat controller against a scripted HTTP client, a fake screen-capture source, a
 * recording actuation, a fake workspace and in-memory user defaults. Each Fixture wires these into
 * a fresh controller, and ask() submits one question and waits until streaming ends. The cases
 * cover replay mode, worker failures that either continue with the canned demonstration or add an
 * error message, trailing OPEN_URL and OPEN_APP tokens that are removed from the shown text and
 * acted on, repair of lone surrogates, the transcript sent with later questions, and the
 * screenshot setting.
 */
#include "FakeWorkspace.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScreenCaptureFixtures.h"
#include "ScriptedHttpClient.h"

#include "chat/QuorlFennetChatController.h"
#include "chat/WorkerChatClient.h"
#include "chat/WorkerChatReplay.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Parses the request body as JSON; a missing "messages" key yields an empty array.
QJsonArray sentMessages(const HttpRequest& request)
{
    return QJsonDocument::fromJson(request.body).object().value("messages").toArray();
}

QString demonstrationAsShown()
{
    // The canned reply as the user sees it: the OPEN_APP:Notes token is removed from the text and
    // shows up instead as trace and open calls.
    return QString(WorkerChatReplay::cannedReplyText).remove(QStringLiteral("[OPEN_APP:Notes]"));
}

// The two transport failures lead to different outcomes: a lost connection after partial text is
// continued by the demonstration, while a cancellation ends in an error message.
const UrlError kDropped{UrlErrorCode::networkConnectionLost, QStringLiteral("The network connection was lost.")};
const UrlError kCancelled{UrlErrorCode::cancelled, QStringLiteral("The transfer was cancelled.")};

// Exact assistant text expected after a worker failure, with the failure description placed inside
// the parentheses.
QString workerErrorText(const QString& description)
{
    return QStringLiteral("I couldn't reach the worker (") + description
        + QStringLiteral("). Check that wrangler dev is running on 127.0.0.1:8787, or set chat mode to replay.");
}

struct Fixture {
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeScreenCaptureSource capture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    // The same actuation object fills two constructor slots, so its single calls list records
    // traces and opens in the order they happen, such as "trace:Notes" then "open:Notes".
    QuorlFennetChatController controller{
        {defaults, http, capture, actuation, actuation, workspace, {}, 0ms}};
    QStringList log;
    // Appends log lines to log for as long as it lives; it is declared after log so log exists
    // when it starts.
    LogCapture logCapture{log};

    QStringList texts() const
    {
        QStringList out;
        for (const ChatMessage& message : controller.messages())
            out.append(message.text);
        return out;
    }
};

// Submits and waits until the reply has ended.
bool ask(Fixture& f, const QString& question)
{
    f.controller.submit(question);
    // Waits up to 20 seconds; a timeout returns false and fails the calling QVERIFY.
    return QTest::qWaitFor([&] { return !f.controller.isStreaming(); }, 20000);
}

}

class TestChatController : public QObject {
    Q_OBJECT
private slots:
    void replayForcedStreamsTheDemonstrationAndLaunchesNotes();
    void failuresOfTheWorker_data();
    void failuresOfTheWorker();
    void trailingLinkToken_data();
    void trailingLinkToken();
    void loneSurrogatesBecomeReplacementCharacters();
    void tokensWithoutDisplayText_data();
    void tokensWithoutDisplayText();
    void secondQuestionCarriesTheWholeTranscript();
    void submitWhileStreamingIsIgnored();
    void screenshotSetting_data();
    void screenshotSetting();
    void failedCaptureSendsTextOnly();
};

void TestChatController::replayForcedStreamsTheDemonstrationAndLaunchesNotes()
{
    Fixture f;
    f.defaults.setObject("quorlfennet.chatMode", QStringLiteral("replay"));
    // A single capture flagged as the cursor's screen.
    f.capture.result = QList<CompanionScreenCapture>{{smallJpeg(), "user's screen (cursor is here)", true}};
    QSignalSpy streaming(&f.controller, &QuorlFennetChatController::isStreamingChanged);

    QVERIFY(ask(f, "What is on my screen?"));

    QCOMPARE(f.texts(), QStringList({"What is on my screen?", demonstrationAsShown()}));
    QCOMPARE(f.controller.messages().at(0).role, ChatRole::user);
    QVERIFY(f.controller.messages().at(0).hasScreenshot); // captured although sent nowhere
    QCOMPARE(f.controller.messages().at(1).role, ChatRole::assistant);
    // The trace comes before the open for the same app.
    QCOMPARE(f.actuation.calls, QStringList({"trace:Notes", "open:Notes"}));
    // Replay mode never contacts the worker.
    QVERIFY(f.http.requests.isEmpty());
    // Exactly one rise to true and one fall to false across the whole reply.
    QCOMPARE(streaming.size(), 2);
    QCOMPARE(streaming.at(0).at(0).toBool(), true);
    QCOMPARE(streaming.at(1).at(0).toBool(), false);
}

void TestChatController::failuresOfTheWorker_data()
{
    QTest::addColumn<QList<ScriptedResponse>>("responses");
    QTest::addColumn<QStringList>("expectedTexts");
    QTest::addColumn<int>("expectedRequests");

    const QString question = "q";
    // Two refusals and two requests: the connection is attempted again before the demonstration
    // takes over.
    QTest::newRow("refused twice: demonstration")
        << QList<ScriptedResponse>{ScriptedResponse::refused(), ScriptedResponse::refused()}
        << QStringList{question, demonstrationAsShown()} << 2;

    ScriptedResponse droppedAfterText = ScriptedResponse::events({ScriptedResponse::deltaLine("Partial")});
    droppedAfterText.failAfterLines = kDropped;
    // The partial text is kept and the demonstration is appended to the same assistant message.
    QTest::newRow("dropped after text: demonstration continues it")
        << QList<ScriptedResponse>{droppedAfterText}
        << QStringList{question, "Partial" + demonstrationAsShown()} << 1;

    ScriptedResponse cancelledAfterText = ScriptedResponse::events({ScriptedResponse::deltaLine("Partial [OPEN_AP")});
    cancelledAfterText.failAfterLines = kCancelled;
    // "Partial [OPEN_AP" ends like the start of a token, so it is held back; when the stream fails
    // it is flushed unchanged and the error follows as a separate message.
    QTest::newRow("other failure after text: held text flushed, error below")
        << QList<ScriptedResponse>{cancelledAfterText}
        << QStringList{question, "Partial [OPEN_AP", workerErrorText(kCancelled.localizedDescription)} << 1;

    // The expected description joins the status and the two body parts, giving "Worker error 500:
    // overloaded\ntry later".
    ScriptedResponse serverError{{}, {true, 500}, {"overloaded", "try later"}, {}};
    QTest::newRow("server error: one error message")
        << QList<ScriptedResponse>{serverError}
        << QStringList{question, workerErrorText("Worker error 500: overloaded\ntry later")} << 1;

    ScriptedResponse notHttp{{}, {false, 0}, {}, {}};
    QTest::newRow("not HTTP: one error message")
        << QList<ScriptedResponse>{notHttp}
        << QStringList{question, workerErrorText("Worker returned a non-HTTP response")} << 1;
}

void TestChatController::failuresOfTheWorker()
{
    QFETCH(QList<ScriptedResponse>, responses);
    QFETCH(QStringList, expectedTexts);
    QFETCH(int, expectedRequests);

    Fixture f;
    f.http.responses = responses;
    QVERIFY(ask(f, "q"));

    QCOMPARE(f.texts(), expectedTexts);
    QCOMPARE(f.http.requests.size(), expectedRequests);
    QCOMPARE(f.http.requests.first().url, WorkerChatClient::defaultEndpoint());
    // Everything after the question, including error messages, carries the assistant role.
    for (qsizetype i = 1; i < f.controller.messages().size(); ++i)
        QCOMPARE(f.controller.messages().at(i).role, ChatRole::assistant);
}

void TestChatController::trailingLinkToken_data()
{
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QStringList>("expectedTraces");
    QTest::addColumn<QList<QUrl>>("expectedOpened");
    QTest::addColumn<QStringList>("expectedLog");

    // The token arrives split across three deltas with white space around both it and its target;
    // all of it is trimmed and the trace is labelled with the host.
    QTest::newRow("web link at the end, white space around")
        << QStringList{"Read this \n", "[OPEN_URL:", " https://example.com/docs?a=1 ]  \n\n"}
        << "Read this" << QStringList{"trace:example.com"}
        << QList<QUrl>{QUrl("https://example.com/docs?a=1")} << QStringList{};
    // A target without a host is traced as "Link".
    QTest::newRow("mail link has no host")
        << QStringList{"Write to me [OPEN_URL:mailto:me@example.com]"} << "Write to me"
        << QStringList{"trace:Link"} << QList<QUrl>{QUrl("mailto:me@example.com")} << QStringList{};
    // Only the final token is acted on; the earlier one stays in the text as written.
    QTest::newRow("only the last of two tokens")
        << QStringList{"[OPEN_URL:https://a.example] [OPEN_URL:https://b.example]"}
        << "[OPEN_URL:https://a.example]" << QStringList{"trace:b.example"}
        << QList<QUrl>{QUrl("https://b.example")} << QStringList{};
    // A token followed by more text is not trailing, so it stays and nothing is opened.
    QTest::newRow("token inside the text stays")
        << QStringList{"See [OPEN_URL:https://example.com] later"}
        << "See [OPEN_URL:https://example.com] later" << QStringList{} << QList<QUrl>{} << QStringList{};
    // A scheme other than web links is removed from the text but not opened, and a log line names
    // the target.
    QTest::newRow("other scheme: removed, not opened")
        << QStringList{"Run it [OPEN_URL:file:///etc/passwd]"} << "Run it" << QStringList{}
        << QList<QUrl>{} << QStringList{"🔗 Actuation: invalid OPEN_URL target — file:///etc/passwd"};
    QTest::newRow("target that is no URL: removed, logged")
        << QStringList{"Go [OPEN_URL:not a url]"} << "Go" << QStringList{} << QList<QUrl>{}
        << QStringList{"🔗 Actuation: invalid OPEN_URL target — not a url"};
}

void TestChatController::trailingLinkToken()
{
    QFETCH(QStringList, deltas);
    QFETCH(QString, expectedText);
    QFETCH(QStringList, expectedTraces);
    QFETCH(QList<QUrl>, expectedOpened);
    QFETCH(QStringList, expectedLog);

    Fixture f;
    f.http.responses = {ScriptedResponse::replyOf(deltas)};
    QVERIFY(ask(f, "q"));

    QCOMPARE(f.texts(), QStringList({"q", expectedText}));
    QCOMPARE(f.actuation.calls, expectedTraces);
    QCOMPARE(f.workspace.openedURLs, expectedOpened);
    QCOMPARE(f.log, expectedLog);
}

void TestChatController::loneSurrogatesBecomeReplacementCharacters()
{
    // Written as JSON escapes, as a worker sends them: a lone high and a lone low surrogate (one
    // of them at the end of a delta), and a whole pair, which stays.
    Fixture f;
    f.http.responses = {ScriptedResponse::events({
        R"(data: {"type":"delta","text":"A \ud800 B \udc00 pair \ud83d\ude00 \ud800"})",
        R"(data: {"type":"delta","text":" end [OPEN_URL:https://example.com]"})",
        "data: [DONE]",
    })};
    QVERIFY(ask(f, "q"));

    const QString replacement(QChar::ReplacementCharacter);
    // The whole pair decodes to U+1F600, while each lone half becomes U+FFFD.
    QCOMPARE(f.texts(), QStringList({"q", "A " + replacement + " B " + replacement + " pair "
                                              + QString::fromUcs4(U"\U0001F600") + " " + replacement + " end"}));
    QCOMPARE(f.actuation.calls, QStringList{"trace:example.com"});
    QCOMPARE(f.workspace.openedURLs, QList<QUrl>{QUrl("https://example.com")});
}

void TestChatController::tokensWithoutDisplayText_data()
{
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QStringList>("expectedTexts");
    QTest::addColumn<QStringList>("expectedCalls");

    // Tokens alone produce no assistant message; it appears only with the later space, by which
    // time all four calls have been made.
    QTest::newRow("tokens first, then a space")
        << QStringList{"[OPEN_APP:Notes]", "[OPEN_APP:Mail]", " "} << QStringList{"q", " "}
        << QStringList{"trace:Notes", "open:Notes", "trace:Mail", "open:Mail"};
    // An unfinished token is held until the end, then flushed as text, and that flush creates the
    // assistant message.
    QTest::newRow("everything held: the flush makes the message")
        << QStringList{"[OPEN_APP:No"} << QStringList{"q", "[OPEN_APP:No"} << QStringList{};
    // When nothing displayable ever arrives, no assistant message is added at all, yet the token
    // is still acted on.
    QTest::newRow("nothing to show at all")
        << QStringList{"[OPEN_APP:Notes]", ""} << QStringList{"q"} << QStringList{"trace:Notes", "open:Notes"};
}

void TestChatController::tokensWithoutDisplayText()
{
    QFETCH(QStringList, deltas);
    QFETCH(QStringList, expectedTexts);
    QFETCH(QStringList, expectedCalls);

    Fixture f;
    f.http.responses = {ScriptedResponse::replyOf(deltas)};
    QStringList callsWhenAssistantAppeared;
    // Records the actuation calls at the moment the assistant message, index 1, is appended.
    connect(&f.controller, &QuorlFennetChatController::messageAppended, &f.controller,
            [&](int index) { if (index == 1) callsWhenAssistantAppeared = f.actuation.calls; });
    QVERIFY(ask(f, "q"));

    QCOMPARE(f.texts(), expectedTexts);
    QCOMPARE(f.actuation.calls, expectedCalls);
    // Checked only when an assistant message exists.
    if (expectedTexts.size() > 1)
        QCOMPARE(callsWhenAssistantAppeared, expectedCalls); // created only by the later text
}

void TestChatController::secondQuestionCarriesTheWholeTranscript()
{
    Fixture f;
    // First reply has its token stripped, the second is a 404 with an empty body, and the third
    // succeeds.
    f.http.responses = {ScriptedResponse::replyOf({"Answer [OPEN_URL:https://example.com]"}),
                        ScriptedResponse{{}, {true, 404}, {}, {}}, ScriptedResponse::replyOf({"ok"})};
    QVERIFY(ask(f, "first"));
    QVERIFY(ask(f, "second"));
    QVERIFY(ask(f, "third"));

    const QJsonArray sent = sentMessages(f.http.requests.at(2));
    QStringList roles, contents;
    for (const QJsonValue& message : sent) {
        roles.append(message["role"].toString());
        contents.append(message["content"].toString());
    }
    QCOMPARE(roles, QStringList({"user", "assistant", "user", "assistant", "user"}));
    // The transcript sends the displayed texts: "Answer" without its token, and the error text,
    // whose detail is empty after "Worker error 404: ".
    QCOMPARE(contents, QStringList({"first", "Answer", "second", workerErrorText("Worker error 404: "), "third"}));
}

void TestChatController::submitWhileStreamingIsIgnored()
{
    Fixture f;
    f.http.responses = {ScriptedResponse::replyOf({"one"}), ScriptedResponse::replyOf({"two"})};
    // The second submit arrives while the first is streaming and is dropped: "b" never appears and
    // only one request is made.
    f.controller.submit("a");
    f.controller.submit("b");
    QTRY_VERIFY(!f.controller.isStreaming());
    QCOMPARE(f.texts(), QStringList({"a", "one"}));
    QCOMPARE(f.http.requests.size(), 1);
}

void TestChatController::screenshotSetting_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("expectCapture");

    // Only a stored boolean false disables capture; the string "false" and the integer 0 still
    // capture.
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("false as a string") << QVariant(QStringLiteral("false")) << true;
    QTest::newRow("zero as an integer") << QVariant(qint64(0)) << true;
}

void TestChatController::screenshotSetting()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, expectCapture);

    Fixture f;
    if (stored.isValid())
        f.defaults.setObject("quorlfennet.includeScreenshot", stored);
    const QByteArray other = smallJpeg();
    // The first capture holds data that is not an image and is not the cursor's screen, so the
    // picture sent must come from the second.
    f.capture.result = QList<CompanionScreenCapture>{{"not a picture", "screen 1 of 2", false},
                                                     {other, "screen 2 of 2", true}};
    f.http.responses = {ScriptedResponse::replyOf({"seen"})};
    QVERIFY(ask(f, "look"));

    QCOMPARE(f.capture.callCount, expectCapture ? 1 : 0);
    QCOMPARE(f.controller.messages().first().hasScreenshot, expectCapture);
    // The last sent message's content is a plain string without a picture, and otherwise an array
    // of an image part followed by a text part.
    const QJsonValue content = sentMessages(f.http.requests.first()).last()["content"];
    if (!expectCapture) {
        QCOMPARE(content.toString(), QStringLiteral("look"));
        return;
    }
    const QJsonObject source = content.toArray().at(0)["source"].toObject();
    const QByteArray sentJpeg = QByteArray::fromBase64(source["data"].toString().toLatin1());
    QVERIFY(sentJpeg.startsWith("\xFF\xD8")); // the cursor screen's picture, re-encoded
    // Decoding must yield a 16 by 9 image.
    QCOMPARE(QImage::fromData(sentJpeg).size(), QSize(16, 9));
    QCOMPARE(content.toArray().at(1)["text"].toString(), QStringLiteral("look"));
}

void TestChatController::failedCaptureSendsTextOnly()
{
    Fixture f;
    // A capture error makes the question go out as text only, with a log line quoting the error's
    // description.
    f.capture.result = unexpected(ScreenCaptureError{"CompanionScreenCapture", -1, "No display available for capture"});
    f.http.responses = {ScriptedResponse::replyOf({"fine"})};
    QVERIFY(ask(f, "look"));

    QVERIFY(!f.controller.messages().first().hasScreenshot);
    QCOMPARE(sentMessages(f.http.requests.first()).last()["content"].toString(), QStringLiteral("look"));
    QCOMPARE(f.log, QStringList({"📸 Quorl Fennet: screenshot context unavailable (No display available for capture) — sending text only"}));
}

QTEST_MAIN(TestChatController)
#include "tst_QuorlFennetChatController.moc"
