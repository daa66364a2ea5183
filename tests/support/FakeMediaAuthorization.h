#pragma once

#include "platform/MediaAuthorization.h"

#include <coroutine>
#include <optional>
#include <vector>

// The microphone authorization as a test sets it. A request while the status is not determined
// is a prompt that stays on screen until the test answers it (or is answered at once with
// `immediateAnswer`).
class FakeMediaAuthorization : public MediaAuthorization {
public:
    MediaAuthorizationStatus status = MediaAuthorizationStatus::authorized;
    std::optional<bool> immediateAnswer;
    int requestCount = 0;

    MediaAuthorizationStatus microphoneAuthorizationStatus() override { return status; }

    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++requestCount;
        if (status == MediaAuthorizationStatus::notDetermined) {
            if (immediateAnswer)
                setAnswer(*immediateAnswer);
            else
                co_await PromptAwaiter{*this};
        }
        co_return status == MediaAuthorizationStatus::authorized;
    }

    bool isPromptShown() const { return !m_waiting.empty(); }
    // The user's answer to the prompt on screen; every request waiting on it goes on now.
    void answer(bool granted)
    {
        setAnswer(granted);
        for (std::coroutine_handle<> waiting : std::exchange(m_waiting, {}))
            waiting.resume();
    }

private:
    struct PromptAwaiter {
        FakeMediaAuthorization& owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { owner.m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

    void setAnswer(bool granted)
    {
        status = granted ? MediaAuthorizationStatus::authorized : MediaAuthorizationStatus::denied;
    }

    std::vector<std::coroutine_handle<>> m_waiting;
};
