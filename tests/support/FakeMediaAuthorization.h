#pragma once

#include "platform/MediaAuthorization.h"

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

// The microphone authorization as a test sets it. A request while the status is not determined
// is a prompt that stays on screen until the test answers it (or is answered at once with
// `immediateAnswer`).
class FakeMediaAuthorization : public MediaAuthorization {
public:
    MediaAuthorizationStatus status = MediaAuthorizationStatus::authorized;
    std::optional<bool> immediateAnswer;
    int requestCount = 0;

    // A prompt still on screen when the fake goes is closed unanswered: its requests are refused.
    ~FakeMediaAuthorization() override
    {
        for (PromptAwaiter* waiting : std::exchange(m_waiting, {})) {
            waiting->closedUnanswered = true;
            waiting->handle.resume();
        }
    }

    MediaAuthorizationStatus microphoneAuthorizationStatus() override { return status; }

    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++requestCount;
        if (status == MediaAuthorizationStatus::notDetermined) {
            if (immediateAnswer) {
                setAnswer(*immediateAnswer);
            } else {
                const bool answered = co_await PromptAwaiter{*this, {}};
                if (!answered)
                    co_return false;
            }
        }
        co_return status == MediaAuthorizationStatus::authorized;
    }

    bool isPromptShown() const { return !m_waiting.empty(); }
    // The user's answer to the prompt on screen; every request waiting on it goes on now.
    void answer(bool granted)
    {
        setAnswer(granted);
        for (PromptAwaiter* waiting : std::exchange(m_waiting, {}))
            waiting->handle.resume();
    }

private:
    struct PromptAwaiter {
        FakeMediaAuthorization& owner;
        std::coroutine_handle<> handle;
        bool closedUnanswered = false;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            handle = waiting;
            owner.m_waiting.push_back(this);
        }
        // False when the prompt closed unanswered: the fake is gone.
        bool await_resume() const noexcept { return !closedUnanswered; }
    };

    void setAnswer(bool granted)
    {
        status = granted ? MediaAuthorizationStatus::authorized : MediaAuthorizationStatus::denied;
    }

    std::vector<PromptAwaiter*> m_waiting;
};
