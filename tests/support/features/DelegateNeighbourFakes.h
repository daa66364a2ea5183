#pragma once

#include "app/CompanionAppDelegate.h"

#include "FakeAccessibilityTrust.h"
#include "FakeCompanion.h"
#include "FakeLoginItemService.h"
#include "FakeModifierEventTap.h"
#include "FakePanelControl.h"
#include "FakeSingleInstance.h"
#include "FakeWorkspace.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScriptedHttpClient.h"

#include <QStringList>

#include <chrono>
#include <memory>

// A fake at every neighbour of the application delegate and of the chat controller that its panel
// owns. The wake-word monitors, companion managers and panels it makes and its cat overlay record
// into `journal`; the companion manager and the panel made last are kept.
struct DelegateNeighbourFakes {
    QStringList journal;
    MemoryUserDefaults defaults;
    FakeSingleInstance copies;
    FakeLoginItemService loginItem;
    RecordingCatOverlay cat{journal};
    FakeModifierEventTapFactory taps;
    FakeAccessibilityTrust trust;

    ScriptedHttpClient http;
    FakeScreenCaptureSource screenCapture;
    RecordingActuation actuation;
    FakeWorkspace workspace;

    FakeCompanionControl* companion = nullptr;
    FakePanelControl* panel = nullptr;

    // The delegate's neighbours on these fakes; the chat replays with `replayPause` between pieces.
    CompanionAppDelegate::Neighbours neighbours(QString identifier, QString shortVersion,
                                                std::chrono::milliseconds replayPause = WorkerChatReplay::piecePause)
    {
        return {
            defaults, copies, loginItem, cat, taps, trust,
            [this] { return std::make_unique<RecordingWakeWordMonitor>(journal); },
            [this] {
                auto made = std::make_unique<FakeCompanionControl>(journal);
                companion = made.get();
                return made;
            },
            [this, replayPause](CompanionControl&) {
                auto made = std::make_unique<FakePanelControl>(
                    journal, QuorlFennetChatController::Neighbours{defaults, http, screenCapture, actuation,
                                                                   actuation, workspace, {}, replayPause});
                panel = made.get();
                return made;
            },
            std::move(identifier),
            std::move(shortVersion),
        };
    }
};
