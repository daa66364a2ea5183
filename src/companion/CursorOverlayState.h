#pragma once

#include "CompanionVoiceState.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// What the cursor overlay draws from: the companion's voice state and its smoothed input level.
// The companion manager is the one implementation; the overlay only reads and observes it.
class CursorOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Given by the companion manager")
    Q_PROPERTY(int voiceState READ voiceStateValue NOTIFY voiceStateChanged)
    Q_PROPERTY(double currentAudioPowerLevel READ currentAudioPowerLevel NOTIFY currentAudioPowerLevelChanged)
public:
    using QObject::QObject;

    virtual CompanionVoiceState voiceState() const = 0;
    // 0 to 1.
    virtual double currentAudioPowerLevel() const = 0;

    int voiceStateValue() const { return int(voiceState()); }

signals:
    // Emitted at every assignment, also when the value stays the same.
    void voiceStateChanged(CompanionVoiceState state);
    void currentAudioPowerLevelChanged(double level);
};
