#pragma once

#include "voice/FennetTranscriptionProvider.h"

#include <QString>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

struct FakeTranscriptionFailure {
    QString message;
    QString description() const { return message; }
};

// One session the fake provider opened. The test speaks for the engine through it: send()
// calls a callback from a thread of its own, as a recognizer's queue would.
class FakeTranscriptionSession : public FennetStreamingTranscriptionSession {
public:
    double fallbackDelay = 8.0;
    FennetTranscriptionProvider::TranscriptHandler onTranscriptUpdate;
    FennetTranscriptionProvider::TranscriptHandler onFinalTranscriptReady;
    FennetTranscriptionProvider::ErrorHandler onError;

    std::atomic<int> appendedBuffers{0};
    std::atomic<bool> appendedOnMainThread{false};
    int finalRequests = 0;
    int cancels = 0;

    double finalTranscriptFallbackDelaySeconds() const override { return fallbackDelay; }
    void appendAudioBuffer(const AudioBuffer&) override
    {
        if (std::this_thread::get_id() == s_mainThread)
            appendedOnMainThread = true;
        ++appendedBuffers;
    }
    void requestFinalTranscript() override { ++finalRequests; }
    void cancel() override { ++cancels; }

    void sendUpdate(const QString& text) { onOtherThread([&] { onTranscriptUpdate(text); }); }
    void sendFinal(const QString& text) { onOtherThread([&] { onFinalTranscriptReady(text); }); }
    void sendError(const QString& message)
    {
        onOtherThread([&] { onError(FennetTranscriptionError(FakeTranscriptionFailure{message})); });
    }

    // Static initialisation runs on the main thread.
    static inline const std::thread::id s_mainThread = std::this_thread::get_id();

private:
    template <typename F>
    static void onOtherThread(F&& call)
    {
        std::thread other(std::forward<F>(call));
        other.join();
    }
};

// A provider whose sessions the test drives. With `holdSessionStart` the opening waits until
// the test calls finishSessionStart(), to stand for a slow engine.
class FakeTranscriptionProvider : public FennetTranscriptionProvider {
public:
    QString name = QStringLiteral("Fake");
    bool needsSpeechPermission = false;
    double sessionFallbackDelay = 8.0;
    // A failure to open instead of a session.
    std::optional<QString> startFailure;
    bool holdSessionStart = false;
    std::vector<std::shared_ptr<FakeTranscriptionSession>> sessions;
    std::vector<QStringList> keytermsSeen;
    // Called as each opening begins, before any session exists.
    std::function<void()> onStartRequested;

    QString displayName() const override { return name; }
    bool requiresSpeechRecognitionPermission() const override { return needsSpeechPermission; }
    bool isConfigured() const override { return true; }

    QCoro::Task<SessionResult> startStreamingSession(QStringList keyterms, TranscriptHandler onTranscriptUpdate,
                                                     TranscriptHandler onFinalTranscriptReady,
                                                     ErrorHandler onError) override
    {
        keytermsSeen.push_back(keyterms);
        if (onStartRequested)
            onStartRequested();
        if (holdSessionStart) {
            const bool released = co_await HoldAwaiter{*this, {}};
            if (!released)
                co_return unexpected(FennetTranscriptionError(FakeTranscriptionFailure{QStringLiteral("gone")}));
        }
        if (startFailure)
            co_return unexpected(FennetTranscriptionError(FakeTranscriptionFailure{*startFailure}));
        auto session = std::make_shared<FakeTranscriptionSession>();
        session->fallbackDelay = sessionFallbackDelay;
        session->onTranscriptUpdate = std::move(onTranscriptUpdate);
        session->onFinalTranscriptReady = std::move(onFinalTranscriptReady);
        session->onError = std::move(onError);
        sessions.push_back(session);
        co_return std::shared_ptr<FennetStreamingTranscriptionSession>(session);
    }

    // An opening still held when the provider goes fails, and uses nothing of the provider.
    ~FakeTranscriptionProvider() override
    {
        if (HoldAwaiter* held = std::exchange(m_held, nullptr)) {
            held->providerGone = true;
            held->handle.resume();
        }
    }

    bool isSessionStartHeld() const { return m_held != nullptr; }
    void finishSessionStart()
    {
        holdSessionStart = false;
        if (HoldAwaiter* held = std::exchange(m_held, nullptr))
            held->handle.resume();
    }

private:
    struct HoldAwaiter {
        FakeTranscriptionProvider& owner;
        std::coroutine_handle<> handle;
        bool providerGone = false;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            handle = waiting;
            owner.m_held = this;
        }
        bool await_resume() const noexcept { return !providerGone; }
    };
    HoldAwaiter* m_held = nullptr;
};
