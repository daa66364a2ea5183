#include "voice/FennetDictationManager.h"

#include "FakeAudioInput.h"
#include "FakeMainQueueScheduler.h"
#include "FakeMediaAuthorization.h"
#include "FakeSpeechRecognizer.h"
#include "FakeTranscriptionProvider.h"
#include "LogCapture.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(MediaAuthorizationStatus)
Q_DECLARE_METATYPE(SpeechRecognizerAuthorization)

namespace {

const QString kTag = QStringLiteral("🎙️ FennetDictationManager: ");

QString line(const char* text)
{
    return kTag + QString::fromUtf8(text);
}

// Runs what the callbacks and answers queued on the event loop.
void settle()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

struct Fixture {
    std::shared_ptr<FakeTranscriptionProvider> provider = std::make_shared<FakeTranscriptionProvider>();
    FakeAudioInput audio;
    FakeMediaAuthorization microphone;
    FakeSpeechRecognizer speech;
    FakeMainQueueScheduler scheduler;
    int activations = 0;

    QStringList log;
    LogCapture capture{log};
    // Every published assignment, in order.
    QStringList published;
    QStringList updates;
    QStringList submits;
    std::unique_ptr<FennetDictationManager> manager;

    Fixture()
    {
        speech.status = SpeechRecognizerAuthorization::authorized;
        manager = std::make_unique<FennetDictationManager>(FennetDictationManager::Neighbours{
            provider, audio, microphone, speech, scheduler, [this] { ++activations; }});
        auto record = [this](const char* name) {
            return [this, name](auto value) { published.append(QString::fromUtf8(name) + u'=' + QVariant(value).toString()); };
        };
        QObject::connect(manager.get(), &FennetDictationManager::isPreparingToRecordChanged, record("preparing"));
        QObject::connect(manager.get(), &FennetDictationManager::isRecordingFromKeyboardShortcutChanged,
                         record("recording"));
        QObject::connect(manager.get(), &FennetDictationManager::isFinalizingTranscriptChanged, record("finalizing"));
        QObject::connect(manager.get(), &FennetDictationManager::currentAudioPowerLevelChanged, record("level"));
    }

    QCoro::Task<> start(CancellationToken cancellation = {}, QString draft = {})
    {
        return manager->startPushToTalkFromKeyboardShortcut(
            std::move(draft), [this](const QString& text) { updates.append(text); },
            [this](const QString& text) { submits.append(text); }, std::move(cancellation));
    }
    void stop() { manager->stopPushToTalk(FennetDictationStartSource::keyboardShortcut); }

    std::shared_ptr<FakeTranscriptionSession> session() const
    {
        return provider->sessions.empty() ? nullptr : provider->sessions.back();
    }
    bool isIdle() const
    {
        return !manager->isPreparingToRecord() && !manager->isRecordingFromKeyboardShortcut()
            && !manager->isFinalizingTranscript() && manager->currentAudioPowerLevel() == 0;
    }
    bool isRecording() const
    {
        return !manager->isPreparingToRecord() && manager->isRecordingFromKeyboardShortcut()
            && !manager->isFinalizingTranscript();
    }
    // Starts a dictation with every authorization granted and no prompt; it records at once.
    void startRecording(QString draft = {})
    {
        const QCoro::Task<> task = start({}, std::move(draft));
        QVERIFY(task.isReady());
        QVERIFY(isRecording());
    }
};

}

class TestFennetDictationManager : public QObject {
    Q_OBJECT

private slots:
    void startSequenceRecordsBeforeTheSessionOpens();
    void pressWhileInProgressIsIgnored_data();
    void pressWhileInProgressIsIgnored();
    void permissionsOnFirstUse_data();
    void permissionsOnFirstUse();
    void requestsWhileThePromptIsShownShareIt();
    void recentAnswerIsReused_data();
    void recentAnswerIsReused();
    void releaseDuringPermissionCheck_data();
    void releaseDuringPermissionCheck();
    void releaseWhileTheSessionOpensTearsItDown();
    void cancelWhileTheSessionOpensLeavesTheMicrophoneOff();
    void sessionStartFailure_data();
    void sessionStartFailure();
    void finalTranscriptWait_data();
    void finalTranscriptWait();
    void releaseWithoutSessionWaitsTheDefaultDelay();
    void finalTranscriptWhileHeldIsOnlyStored();
    void callbacksWithOwningCapturesSurviveTheStart();
    void secondStopChangesNothing();
    void errorWhileRecordingAbandonsTheDictation();
    void callbacksOfAnEndedSessionAreDropped();
    void composedDraft_data();
    void composedDraft();
    void cancelCurrentDictation_data();
    void cancelCurrentDictation();
    void inputLevelFollowsChannelZero();
};

void TestFennetDictationManager::startSequenceRecordsBeforeTheSessionOpens()
{
    Fixture f;
    struct Snapshot {
        bool preparing, recording, audioRunning;
    };
    std::optional<Snapshot> atOpening;
    f.provider->onStartRequested = [&] {
        atOpening = Snapshot{f.manager->isPreparingToRecord(), f.manager->isRecordingFromKeyboardShortcut(),
                             f.audio.isRunning};
    };

    const QCoro::Task<> task = f.start();
    QVERIFY(task.isReady());

    QCOMPARE(f.log, (QStringList{line("start requested (keyboardShortcut)"),
                                 line("opening transcription provider Fake"),
                                 line("provider ready, starting audio engine"), line("recognition session started")}));
    QCOMPARE(f.published, (QStringList{"preparing=true", "finalizing=false", "recording=true", "level=0",
                                       "preparing=false"}));
    QVERIFY(atOpening);
    QVERIFY(atOpening->preparing);
    QVERIFY(atOpening->recording);
    QVERIFY(!atOpening->audioRunning);
    QVERIFY(f.audio.isRunning);
    QCOMPARE(f.audio.installCount, 1);
    QCOMPARE(f.audio.lastBufferFrames, 1024);
    QCOMPARE(f.activations, 0);
    QVERIFY(f.manager->isDictationInProgress());
}

void TestFennetDictationManager::pressWhileInProgressIsIgnored_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("checking permissions") << "checking";
    QTest::newRow("opening session") << "opening";
    QTest::newRow("recording") << "recording";
    QTest::newRow("finalizing") << "finalizing";
}

void TestFennetDictationManager::pressWhileInProgressIsIgnored()
{
    QFETCH(QString, state);
    Fixture f;
    if (state == "checking") {
        f.microphone.status = MediaAuthorizationStatus::notDetermined;
        f.start();
        f.scheduler.advanceSeconds(0.2);
        QVERIFY(f.microphone.isPromptShown());
    } else if (state == "opening") {
        f.provider->holdSessionStart = true;
        f.start();
        QVERIFY(f.provider->isSessionStartHeld());
    } else {
        f.startRecording();
        if (state == "finalizing")
            f.stop();
    }
    QVERIFY(f.manager->isDictationInProgress());
    const qsizetype linesBefore = f.log.size();
    const QStringList publishedBefore = f.published;

    QVERIFY(f.start().isReady());
    QCOMPARE(f.log.size(), linesBefore);
    QCOMPARE(f.published, publishedBefore);
    QCOMPARE(f.provider->keytermsSeen.size(), size_t(state == "checking" ? 0 : 1));
    QCOMPARE(f.microphone.requestCount, state == "checking" ? 1 : 0);
}

void TestFennetDictationManager::permissionsOnFirstUse_data()
{
    QTest::addColumn<bool>("requiresSpeech");
    QTest::addColumn<MediaAuthorizationStatus>("microphoneStatus");
    QTest::addColumn<SpeechRecognizerAuthorization>("speechStatus");
    QTest::addColumn<bool>("microphoneAnswer");
    QTest::addColumn<SpeechRecognizerAuthorization>("speechAnswer");
    QTest::addColumn<bool>("initialPrompt");
    QTest::addColumn<int>("microphonePrompts");
    QTest::addColumn<int>("speechPrompts");
    QTest::addColumn<bool>("records");

    using M = MediaAuthorizationStatus;
    using S = SpeechRecognizerAuthorization;
    QTest::newRow("upload provider: only the microphone is asked")
        << false << M::notDetermined << S::notDetermined << true << S::denied << true << 1 << 0 << true;
    QTest::newRow("upload provider: microphone refused")
        << false << M::notDetermined << S::notDetermined << false << S::authorized << true << 1 << 0 << false;
    QTest::newRow("recognizer provider: both granted")
        << true << M::notDetermined << S::notDetermined << true << S::authorized << true << 1 << 1 << true;
    QTest::newRow("recognizer provider: microphone refused, speech not asked")
        << true << M::notDetermined << S::notDetermined << false << S::authorized << true << 1 << 0 << false;
    QTest::newRow("recognizer provider: speech refused")
        << true << M::notDetermined << S::notDetermined << true << S::denied << true << 1 << 1 << false;
    QTest::newRow("recognizer provider: only speech still open")
        << true << M::authorized << S::notDetermined << true << S::authorized << true << 0 << 1 << true;
    QTest::newRow("microphone denied before: no prompt")
        << false << M::denied << S::authorized << true << S::authorized << false << 0 << 0 << false;
    QTest::newRow("microphone restricted: no prompt")
        << true << M::restricted << S::authorized << true << S::authorized << false << 0 << 0 << false;
    QTest::newRow("speech denied before: no prompt")
        << true << M::authorized << S::denied << true << S::authorized << false << 0 << 0 << false;
}

void TestFennetDictationManager::permissionsOnFirstUse()
{
    QFETCH(bool, requiresSpeech);
    QFETCH(MediaAuthorizationStatus, microphoneStatus);
    QFETCH(SpeechRecognizerAuthorization, speechStatus);
    QFETCH(bool, microphoneAnswer);
    QFETCH(SpeechRecognizerAuthorization, speechAnswer);
    QFETCH(bool, initialPrompt);
    QFETCH(int, microphonePrompts);
    QFETCH(int, speechPrompts);
    QFETCH(bool, records);

    Fixture f;
    f.provider->needsSpeechPermission = requiresSpeech;
    f.microphone.status = microphoneStatus;
    f.speech.status = speechStatus;
    f.speech.answerToRequest = speechAnswer;
    QCOMPARE(f.manager->needsInitialPermissionPrompt(), initialPrompt);

    const QCoro::Task<> task = f.start();
    if (initialPrompt) {
        QCOMPARE(f.log, (QStringList{line("start requested (keyboardShortcut)"),
                                     line("requesting initial permissions")}));
        QCOMPARE(f.activations, 1);
        // The pause comes first, with every flag still down.
        f.scheduler.advanceSeconds(0.19);
        QCOMPARE(f.microphone.requestCount + f.speech.authorizationRequestCount, 0);
        QVERIFY(f.published.isEmpty());
        f.scheduler.advanceSeconds(0.01);
    } else {
        QCOMPARE(f.activations, 0);
        QVERIFY(!f.log.contains(line("requesting initial permissions")));
    }
    if (f.microphone.isPromptShown()) {
        QVERIFY(f.manager->isPreparingToRecord());
        f.microphone.answer(microphoneAnswer);
    }
    settle();

    QVERIFY(task.isReady());
    QCOMPARE(f.microphone.requestCount, microphonePrompts);
    QCOMPARE(f.speech.authorizationRequestCount, speechPrompts);
    QCOMPARE(f.isRecording(), records);
    QCOMPARE(f.log.contains(line("permissions missing or denied")), !records);
    if (!records) {
        QVERIFY(f.isIdle());
        QVERIFY(f.provider->sessions.empty());
    }
}

void TestFennetDictationManager::requestsWhileThePromptIsShownShareIt()
{
    Fixture f;
    f.microphone.status = MediaAuthorizationStatus::notDetermined;
    CancellationToken firstPress;
    const QCoro::Task<> first = f.start(firstPress);
    f.scheduler.advanceSeconds(0.2);
    QVERIFY(f.microphone.isPromptShown());

    // Released while the prompt is on screen, then pressed again.
    firstPress.cancel();
    f.stop();
    QVERIFY(f.isIdle());
    const QCoro::Task<> second = f.start();
    f.scheduler.advanceSeconds(0.2);
    QCOMPARE(f.microphone.requestCount, 1);

    f.microphone.answer(true);
    settle();
    QVERIFY(first.isReady());
    QVERIFY(second.isReady());
    QCOMPARE(f.microphone.requestCount, 1);
    QVERIFY(f.log.contains(line("start cancelled (shortcut released during permission check)")));
    QCOMPARE(f.log.count(line("recognition session started")), 1);
    QVERIFY(f.isRecording());
    QCOMPARE(f.provider->sessions.size(), size_t(1));
}

void TestFennetDictationManager::recentAnswerIsReused_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<MediaAuthorizationStatus>("microphoneStatusThen");
    QTest::addColumn<bool>("records");

    QTest::newRow("0.5 s later: reused, speech not consulted") << 0.5 << MediaAuthorizationStatus::authorized << true;
    QTest::newRow("0.5 s later: microphone denied meanwhile") << 0.5 << MediaAuthorizationStatus::denied << false;
    QTest::newRow("1.0 s later: statuses read again") << 1.0 << MediaAuthorizationStatus::authorized << false;
}

void TestFennetDictationManager::recentAnswerIsReused()
{
    QFETCH(double, elapsed);
    QFETCH(MediaAuthorizationStatus, microphoneStatusThen);
    QFETCH(bool, records);

    Fixture f;
    f.provider->needsSpeechPermission = true;
    f.speech.status = SpeechRecognizerAuthorization::notDetermined;
    f.speech.answerToRequest = SpeechRecognizerAuthorization::denied;
    f.start();
    f.scheduler.advanceSeconds(0.2);
    settle();
    QVERIFY(f.log.contains(line("permissions missing or denied")));
    QCOMPARE(f.speech.authorizationRequestCount, 1);

    f.scheduler.advanceSeconds(elapsed);
    f.microphone.status = microphoneStatusThen;
    f.log.clear();
    f.start();
    settle();
    QCOMPARE(f.isRecording(), records);
    QCOMPARE(f.log.contains(line("permissions missing or denied")), !records);
    QVERIFY(!f.log.contains(line("requesting initial permissions")));
    QCOMPARE(f.speech.authorizationRequestCount, 1);
    QCOMPARE(f.microphone.requestCount, 0);
}

void TestFennetDictationManager::releaseDuringPermissionCheck_data()
{
    QTest::addColumn<bool>("callerCancels");
    QTest::addColumn<QString>("ending");
    QTest::newRow("task cancelled") << true << line("start cancelled (shortcut released during permission check)");
    QTest::newRow("stop alone") << false << line("start request superseded");
}

void TestFennetDictationManager::releaseDuringPermissionCheck()
{
    QFETCH(bool, callerCancels);
    QFETCH(QString, ending);

    Fixture f;
    f.microphone.status = MediaAuthorizationStatus::notDetermined;
    CancellationToken press;
    const QCoro::Task<> task = f.start(press);
    f.scheduler.advanceSeconds(0.2);
    QVERIFY(f.manager->isPreparingToRecord());

    if (callerCancels)
        press.cancel();
    f.stop();
    QVERIFY(f.isIdle());
    QVERIFY(!f.log.contains(line("stop requested (keyboardShortcut)")));

    f.microphone.answer(true);
    settle();
    QVERIFY(task.isReady());
    QCOMPARE(f.log.last(), ending);
    QVERIFY(f.isIdle());
    QVERIFY(f.provider->sessions.empty());
    QCOMPARE(f.audio.startCount, 0);
    QVERIFY(f.updates.isEmpty() && f.submits.isEmpty());
}

void TestFennetDictationManager::releaseWhileTheSessionOpensTearsItDown()
{
    Fixture f;
    f.provider->holdSessionStart = true;
    CancellationToken press;
    const QCoro::Task<> task = f.start(press);
    QVERIFY(f.provider->isSessionStartHeld());

    press.cancel();
    f.stop();
    QVERIFY(f.manager->isFinalizingTranscript());
    QVERIFY(f.manager->isPreparingToRecord());
    QVERIFY(!f.manager->isRecordingFromKeyboardShortcut());
    QCOMPARE(f.scheduler.pendingDelaysInMilliseconds(), std::vector<qint64>{2400});

    f.provider->finishSessionStart();
    QVERIFY(task.isReady());
    QCOMPARE(f.log.last(), line("start cancelled (shortcut released during session start)"));
    QCOMPARE(f.session()->cancels, 1);
    QVERIFY(!f.audio.isRunning);
    QVERIFY(!f.audio.hasTap());
    QVERIFY(f.isIdle());
    // The fallback armed at the release is gone with the dictation it belonged to.
    QVERIFY(f.scheduler.pendingDelaysInMilliseconds().empty());
}

void TestFennetDictationManager::cancelWhileTheSessionOpensLeavesTheMicrophoneOff()
{
    Fixture f;
    f.provider->holdSessionStart = true;
    const QCoro::Task<> task = f.start();
    f.manager->cancelCurrentDictation(false);
    QVERIFY(f.isIdle());

    f.provider->finishSessionStart();
    QVERIFY(task.isReady());
    QCOMPARE(f.log.last(), line("start request superseded"));
    QCOMPARE(f.session()->cancels, 1);
    QCOMPARE(f.audio.startCount, 0);
    QVERIFY(!f.audio.hasTap());
    QVERIFY(f.isIdle());

    // The next press starts afresh.
    f.startRecording();
    QCOMPARE(f.provider->sessions.size(), size_t(2));
}

void TestFennetDictationManager::sessionStartFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("audioStarts");
    const QString prefix = QStringLiteral("❌ FennetDictationManager: failed to start recognition session (Fake): ");
    QTest::newRow("provider cannot open a session") << "provider" << prefix + "engine unavailable" << 0;
    QTest::newRow("audio input cannot start") << "audio" << prefix + "device busy" << 1;
    QTest::newRow("no input device") << "device" << prefix + "No audio input device is available." << 0;
}

void TestFennetDictationManager::sessionStartFailure()
{
    QFETCH(QString, failure);
    QFETCH(QString, logged);
    QFETCH(int, audioStarts);

    Fixture f;
    if (failure == "provider")
        f.provider->startFailure = QStringLiteral("engine unavailable");
    else if (failure == "audio")
        f.audio.startResult = unexpected(AudioInputError{QStringLiteral("device busy")});
    else
        f.audio.format = {};

    QVERIFY(f.start().isReady());
    QCOMPARE(f.log.last(), logged);
    QVERIFY(!f.log.contains(line("recognition session started")));
    QCOMPARE(f.audio.startCount, audioStarts);
    QVERIFY(f.isIdle());
    QVERIFY(!f.manager->isDictationInProgress());
    // The session, when one was opened, is dropped without being cancelled.
    for (const auto& session : f.provider->sessions) {
        QCOMPARE(session->cancels, 0);
        QCOMPARE(session.use_count(), 1);
    }
}

void TestFennetDictationManager::finalTranscriptWait_data()
{
    QTest::addColumn<double>("fallbackDelay");
    QTest::addColumn<QString>("heardSoFar");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("eventText");
    QTest::addColumn<QStringList>("submitted");
    QTest::addColumn<bool>("errorLogged");

    QTest::newRow("final arrives") << 8.0 << "what is" << "final" << " what is this " << QStringList{"what is this"}
                                   << false;
    QTest::newRow("final is blank") << 8.0 << "" << "final" << " \n" << QStringList{} << false;
    QTest::newRow("error with text in hand") << 8.0 << "open the" << "error" << "upload failed"
                                             << QStringList{"open the"} << false;
    QTest::newRow("error with nothing heard") << 8.0 << "" << "error" << "upload failed" << QStringList{} << true;
    QTest::newRow("recognizer fallback elapses") << 1.8 << "so far" << "none" << "" << QStringList{"so far"}
                                                 << false;
    QTest::newRow("upload fallback elapses") << 8.0 << "so far" << "none" << "" << QStringList{"so far"} << false;
}

void TestFennetDictationManager::finalTranscriptWait()
{
    QFETCH(double, fallbackDelay);
    QFETCH(QString, heardSoFar);
    QFETCH(QString, event);
    QFETCH(QString, eventText);
    QFETCH(QStringList, submitted);
    QFETCH(bool, errorLogged);

    Fixture f;
    f.provider->sessionFallbackDelay = fallbackDelay;
    f.startRecording();
    const auto session = f.session();
    if (!heardSoFar.isEmpty())
        session->sendUpdate(heardSoFar);
    settle();
    QVERIFY(f.updates.isEmpty() && f.submits.isEmpty());

    f.published.clear();
    f.stop();
    QCOMPARE(f.log.last(), line("stop requested (keyboardShortcut)"));
    QCOMPARE(f.published, (QStringList{"recording=false", "finalizing=true"}));
    QVERIFY(!f.audio.isRunning);
    QVERIFY(!f.audio.hasTap());
    QCOMPARE(session->finalRequests, 1);
    QCOMPARE(f.scheduler.pendingDelaysInMilliseconds(), std::vector<qint64>{qRound64(fallbackDelay * 1000)});

    if (event == "final") {
        session->sendFinal(eventText);
    } else if (event == "error") {
        session->sendError(eventText);
    } else {
        f.scheduler.advanceSeconds(fallbackDelay - 0.001);
        settle();
        QVERIFY(f.manager->isFinalizingTranscript());
        f.scheduler.advanceSeconds(0.002);
    }
    settle();

    QVERIFY(f.isIdle());
    QCOMPARE(f.submits, submitted);
    QVERIFY(f.updates.isEmpty());
    QCOMPARE(session->cancels, 1);
    QVERIFY(f.scheduler.pendingDelaysInMilliseconds().empty());
    QCOMPARE(f.log.contains(QStringLiteral("❌ Fennet dictation error (Fake): ") + eventText), errorLogged);
}

void TestFennetDictationManager::releaseWithoutSessionWaitsTheDefaultDelay()
{
    Fixture f;
    f.provider->holdSessionStart = true;
    // No cancellation: the start goes on once the session is open.
    const QCoro::Task<> task = f.start();
    f.stop();
    QCOMPARE(f.scheduler.pendingDelaysInMilliseconds(), std::vector<qint64>{2400});

    f.provider->finishSessionStart();
    QVERIFY(task.isReady());
    QCOMPARE(f.log.last(), line("recognition session started"));
    f.session()->sendUpdate(QStringLiteral("late words"));
    settle();

    f.scheduler.advanceSeconds(2.399);
    QVERIFY(f.manager->isFinalizingTranscript());
    f.scheduler.advanceSeconds(0.002);
    QVERIFY(f.isIdle());
    QCOMPARE(f.submits, QStringList{"late words"});
}

// Callbacks that own what they capture (heap-stored by std::function) must outlive the start
// coroutine's frame: the manager keeps its own copy until the dictation ends.
void TestFennetDictationManager::callbacksWithOwningCapturesSurviveTheStart()
{
    Fixture f;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    {
        const QCoro::Task<> task = f.manager->startPushToTalkFromKeyboardShortcut(
            QString(), [token](const QString&) {}, [token, &f](const QString& text) { f.submits.append(text); });
        QVERIFY(task.isReady());
    }
    token.reset();
    // Held by the manager alone now.
    QVERIFY(!watch.expired());
    f.stop();
    f.session()->sendFinal(QStringLiteral("kept alive"));
    settle();
    QCOMPARE(f.submits, QStringList{"kept alive"});
    QVERIFY(watch.expired());
    QVERIFY(f.isIdle());
}

void TestFennetDictationManager::finalTranscriptWhileHeldIsOnlyStored()
{
    Fixture f;
    f.startRecording();
    f.session()->sendFinal(QStringLiteral("early words"));
    settle();
    QVERIFY(f.isRecording());
    QVERIFY(f.submits.isEmpty());

    f.stop();
    f.scheduler.advanceSeconds(8.0);
    QVERIFY(f.isIdle());
    QCOMPARE(f.submits, QStringList{"early words"});
}

void TestFennetDictationManager::secondStopChangesNothing()
{
    Fixture f;
    f.startRecording();
    f.stop();
    f.scheduler.advanceSeconds(5.0);
    const QStringList log = f.log;
    const QStringList published = f.published;

    f.stop();
    QCOMPARE(f.log, log);
    QCOMPARE(f.published, published);
    QCOMPARE(f.session()->finalRequests, 1);
    // Still the first release's fallback, 3 s away.
    f.scheduler.advanceSeconds(2.9);
    QVERIFY(f.manager->isFinalizingTranscript());
    f.scheduler.advanceSeconds(0.2);
    QVERIFY(f.isIdle());
}

void TestFennetDictationManager::errorWhileRecordingAbandonsTheDictation()
{
    Fixture f;
    f.startRecording();
    f.session()->sendUpdate(QStringLiteral("half a sentence"));
    f.session()->sendError(QStringLiteral("recognizer stopped"));
    settle();

    QCOMPARE(f.log.last(), QStringLiteral("❌ Fennet dictation error (Fake): recognizer stopped"));
    QVERIFY(f.isIdle());
    QVERIFY(f.updates.isEmpty() && f.submits.isEmpty());
    QCOMPARE(f.session()->cancels, 1);
    QVERIFY(!f.audio.isRunning);
}

void TestFennetDictationManager::callbacksOfAnEndedSessionAreDropped()
{
    Fixture f;
    f.startRecording();
    const auto first = f.session();
    f.stop();
    f.scheduler.advanceSeconds(8.0);
    QVERIFY(f.isIdle());

    // Late: the dictation is over, and a new one is under way.
    first->sendFinal(QStringLiteral("too late"));
    settle();
    QVERIFY(f.isIdle());
    f.startRecording();
    first->sendUpdate(QStringLiteral("stale words"));
    first->sendError(QStringLiteral("stale failure"));
    settle();
    QVERIFY(f.isRecording());
    QVERIFY(!f.log.contains(QStringLiteral("❌ Fennet dictation error (Fake): stale failure")));

    f.session()->sendUpdate(QStringLiteral("fresh words"));
    f.stop();
    f.session()->sendFinal(QStringLiteral("fresh words"));
    settle();
    QCOMPARE(f.submits, QStringList{"fresh words"});
}

void TestFennetDictationManager::composedDraft_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("transcript");
    QTest::addColumn<QStringList>("updated");
    QTest::addColumn<QStringList>("submitted");

    QTest::newRow("after a letter: one space") << "hello" << " world " << QStringList{"hello world"} << QStringList{};
    QTest::newRow("after a line feed") << "hello\n" << "world" << QStringList{"hello\nworld"} << QStringList{};
    QTest::newRow("after a space") << "hello " << "world" << QStringList{"hello world"} << QStringList{};
    QTest::newRow("blank transcript hands the draft back") << "hello" << " " << QStringList{"hello"}
                                                           << QStringList{};
    QTest::newRow("draft of spaces auto-submits") << "   " << "world" << QStringList{} << QStringList{"world"};
    QTest::newRow("auto-submit, blank transcript") << "" << " " << QStringList{} << QStringList{};
    QTest::newRow("auto-submit, trimmed") << "" << " what is this?\n" << QStringList{}
                                          << QStringList{"what is this?"};
}

void TestFennetDictationManager::composedDraft()
{
    QFETCH(QString, draft);
    QFETCH(QString, transcript);
    QFETCH(QStringList, updated);
    QFETCH(QStringList, submitted);

    Fixture f;
    f.startRecording(draft);
    f.stop();
    f.session()->sendFinal(transcript);
    settle();
    QVERIFY(f.isIdle());
    QCOMPARE(f.updates, updated);
    QCOMPARE(f.submits, submitted);
}

void TestFennetDictationManager::cancelCurrentDictation_data()
{
    QTest::addColumn<bool>("preserve");
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QStringList>("updated");

    QTest::newRow("preserve, nothing heard") << true << "" << "" << QStringList{""};
    QTest::newRow("preserve, composed with the draft") << true << "note:" << " buy milk" << QStringList{"note: buy milk"};
    QTest::newRow("discard") << false << "note:" << "buy milk" << QStringList{};
}

void TestFennetDictationManager::cancelCurrentDictation()
{
    QFETCH(bool, preserve);
    QFETCH(QString, draft);
    QFETCH(QString, heard);
    QFETCH(QStringList, updated);

    Fixture f;
    f.manager->cancelCurrentDictation(true);
    QVERIFY(f.updates.isEmpty());
    QVERIFY(f.published.isEmpty());

    f.startRecording(draft);
    if (!heard.isEmpty())
        f.session()->sendUpdate(heard);
    settle();
    f.manager->cancelCurrentDictation(preserve);
    QVERIFY(f.isIdle());
    QCOMPARE(f.updates, updated);
    QVERIFY(f.submits.isEmpty());
    QCOMPARE(f.session()->cancels, 1);
    QVERIFY(!f.audio.isRunning);
}

void TestFennetDictationManager::inputLevelFollowsChannelZero()
{
    Fixture f;
    f.startRecording();
    const auto level = [&] { return f.manager->currentAudioPowerLevel(); };

    // Channel 0 at 0.05 everywhere: RMS 0.05, level 0.51; channel 1 is not looked at.
    AudioBuffer stereo = FakeAudioInput::constantBuffer(0.05f);
    stereo.channels.push_back(std::vector<float>(1024, 0.9f));
    QVERIFY(f.audio.deliver(stereo));
    settle();
    QVERIFY(qAbs(level() - 0.51) < 1e-5);

    // Silence decays it by 0.72 per buffer; a loud buffer jumps up at once, capped at 1.
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0)));
    settle();
    QVERIFY(qAbs(level() - 0.51 * 0.72) < 1e-5);
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0.5f)));
    settle();
    QCOMPARE(level(), 1.0);
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0.01f)));
    settle();
    QVERIFY(qAbs(level() - 0.72) < 1e-5);

    // A buffer without frames goes to the session but measures nothing.
    f.published.clear();
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0.3f, 0)));
    settle();
    QVERIFY(f.published.isEmpty());

    QCOMPARE(f.session()->appendedBuffers.load(), 5);
    QVERIFY(!f.session()->appendedOnMainThread);

    // A level still on its way when the tap goes does not outlive it.
    QVERIFY(f.audio.deliver(FakeAudioInput::constantBuffer(0.5f)));
    f.stop();
    settle();
    QVERIFY(qAbs(level() - 0.72) < 1e-5);
}

QTEST_GUILESS_MAIN(TestFennetDictationManager)
#include "tst_FennetDictationManager.moc"
