/*
 * An overlay window manager without windows journals each show, hide and fade call and remembers
 * the state it was last shown with.
 */
#pragma once

#include "companion/CursorOverlayState.h"
#include "companion/OverlayWindowManager.h"

#include <QStringList>

// Records each call in a journal the test keeps: "overlay:show:<display ids>", "overlay:hide",
// "overlay:fade:<ms>".
class FakeOverlayWindowManager : public OverlayWindowManager {
public:
    explicit FakeOverlayWindowManager(QStringList& journal) : m_journal(journal) {}

    CursorOverlayState* lastState = nullptr;

    void showOverlay(const QList<ScreenListEntry>& screens, CursorOverlayState& state) override
    {
        QStringList ids;
        for (const ScreenListEntry& screen : screens)
            ids.append(screen.displayId);
        // Only the address is kept, not a copy, so the state must outlive any use of lastState.
        lastState = &state;
        // Display ids are joined by commas in screen order; an empty screen list journals
        // "overlay:show:".
        m_journal.append(QStringLiteral("overlay:show:") + ids.join(u','));
    }
    void hideOverlay() override { m_journal.append(QStringLiteral("overlay:hide")); }
    void fadeOutAndHideOverlay(std::chrono::milliseconds duration) override
    {
        m_journal.append(QStringLiteral("overlay:fade:") + QString::number(duration.count()));
    }

private:
    QStringList& m_journal;
};
