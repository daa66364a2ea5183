#pragma once

#include "actuation/Actuation.h"
#include "chat/CompanionScreenCapture.h"

#include <QStringList>

// Records the actuations a reply asks for, in one list so that their order shows.
class RecordingActuation : public TraceAnnouncer, public AppOpener {
public:
    QStringList calls; // "trace:<name>" and "open:<name>"

    void showTrace(const QString& appName) override { calls.append(QStringLiteral("trace:") + appName); }
    void openApp(const QString& name) override { calls.append(QStringLiteral("open:") + name); }
};

// A screen capture that answers with whatever the test put in `result`, and counts its calls.
class FakeScreenCaptureSource : public ScreenCaptureSource {
public:
    ScreenCaptureResult result = QList<CompanionScreenCapture>{};
    int callCount = 0;

    QCoro::Task<ScreenCaptureResult> captureAllScreensAsJPEG() override
    {
        ++callCount;
        co_return result;
    }
};
