#include "voice/FennetTranscriptionProviderFactory.h"

#include "FakeSpeechRecognizer.h"
#include "LogCapture.h"
#include "MemoryUserDefaults.h"
#include "ScriptedHttpClient.h"

#include <QTest>

class TestFennetTranscriptionProviderFactory : public QObject {
    Q_OBJECT
private slots:
    void choosesFromTheSetting_data();
    void choosesFromTheSetting();
    void theChoiceHoldsForTheRun();
};

void TestFennetTranscriptionProviderFactory::choosesFromTheSetting_data()
{
    QTest::addColumn<QVariant>("stt"); // invalid: absent
    QTest::addColumn<QVariant>("workerURL");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<bool>("requiresSpeechRecognitionPermission");
    QTest::addColumn<QString>("logLine");

    const QString viaLoopback = "🎙️ Transcription: using Sonnvar via http://127.0.0.1:8787/transcribe";
    const QString fallback = "⚠️ Transcription: Sonnvar disabled — falling back to Apple Speech";
    const QVariant noURL;
    QTest::newRow("absent") << QVariant() << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("empty") << QVariant("") << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("Apple") << QVariant("Apple") << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("APPLE") << QVariant("APPLE") << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("space before") << QVariant(" apple") << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("space after") << QVariant("apple ") << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("not text") << QVariant(true) << noURL << "Sonnvar" << false << viaLoopback;
    QTest::newRow("apple") << QVariant("apple") << noURL << "Apple Speech" << true << fallback;
    QTest::newRow("worker elsewhere") << QVariant() << QVariant("http://10.0.0.7:9000/api")
                                      << "Sonnvar" << false
                                      << "🎙️ Transcription: using Sonnvar via http://10.0.0.7:9000/api/transcribe";
    QTest::newRow("password in the worker URL")
        << QVariant() << QVariant("http://fennet:hunter2@10.0.0.7:9000") << "Sonnvar" << false
        << "🎙️ Transcription: using Sonnvar via http://fennet@10.0.0.7:9000/transcribe";
}

void TestFennetTranscriptionProviderFactory::choosesFromTheSetting()
{
    QFETCH(QVariant, stt);
    QFETCH(QVariant, workerURL);
    QFETCH(QString, displayName);
    QFETCH(bool, requiresSpeechRecognitionPermission);
    QFETCH(QString, logLine);

    MemoryUserDefaults defaults;
    if (stt.isValid())
        defaults.setObject("quorlfennet.stt", stt);
    if (workerURL.isValid())
        defaults.setObject("quorlfennet.workerURL", workerURL);
    ScriptedHttpClient http;
    FakeSpeechRecognizer speech;

    LogCapture log;
    const auto provider = FennetTranscriptionProviderFactory::makeDefaultProvider(defaults, http, speech);
    QVERIFY(provider);
    QCOMPARE(provider->displayName(), displayName);
    QCOMPARE(provider->requiresSpeechRecognitionPermission(), requiresSpeechRecognitionPermission);
    QVERIFY(provider->isConfigured());
    QCOMPARE(log.lines, QStringList{logLine});
    QVERIFY(http.requests.isEmpty());
    QVERIFY(speech.askedLocales.isEmpty());
}

// The system recognizer, once chosen, stays in use when the setting changes: its sessions still
// open on the recognizer, and nothing goes to the worker.
void TestFennetTranscriptionProviderFactory::theChoiceHoldsForTheRun()
{
    MemoryUserDefaults defaults;
    defaults.setObject("quorlfennet.stt", "apple");
    ScriptedHttpClient http;
    FakeSpeechRecognizer speech;
    LogCapture log;
    const auto provider = FennetTranscriptionProviderFactory::makeDefaultProvider(defaults, http, speech);

    defaults.removeObject("quorlfennet.stt");
    QVERIFY(provider->isConfigured());
    auto start = [&]() -> QCoro::Task<std::shared_ptr<FennetStreamingTranscriptionSession>> {
        auto session = co_await provider->startStreamingSession({}, {}, {}, {});
        co_return session ? session.value() : nullptr;
    };
    const auto session = QCoro::waitFor(start());
    QVERIFY(session);
    QCOMPARE(speech.recognitions.size(), size_t(1));
    session->requestFinalTranscript();
    speech.recognitions.front()->final(QString());
    session->cancel();
    QVERIFY(http.requests.isEmpty());
    QCOMPARE(log.lines.size(), 1);
}

QTEST_GUILESS_MAIN(TestFennetTranscriptionProviderFactory)
#include "tst_FennetTranscriptionProviderFactory.moc"
