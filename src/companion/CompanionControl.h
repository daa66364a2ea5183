#pragma once

#include "CompanionPermissions.h"
#include "CompanionVoiceState.h"

#include <QString>

#include <functional>

// What the application delegate asks of the companion manager: its permission flags, its voice
// state, the finished push-to-talk transcripts, and starting and stopping it. Main thread only.
class CompanionControl : public CompanionPermissions {
    Q_OBJECT
    Q_PROPERTY(CompanionVoiceState voiceState READ voiceState NOTIFY voiceStateChanged)
public:
    using CompanionPermissions::CompanionPermissions;

    virtual CompanionVoiceState voiceState() const = 0;

    // Called on the main thread with the text of each finished push-to-talk dictation.
    std::function<void(const QString& transcript)> onTranscriptReady;

    virtual void start() = 0;
    virtual void stop() = 0;

signals:
    // Emitted at every assignment of the voice state, also when the value stays the same.
    void voiceStateChanged(CompanionVoiceState state);
};
