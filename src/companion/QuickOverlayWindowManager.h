#pragma once

#include "OverlayWindowManager.h"

#include <QObject>

#include <list>
#include <memory>
#include <vector>

class CompositingWatch;
class OverlayWindow;
class ScreenList;

// The cursor overlay on Qt Quick windows. A fade is never interrupted: its windows belong to the
// fade alone, a show during it puts up a fresh set at once and the fading set is removed when its
// fade ends. Main thread only.
class QuickOverlayWindowManager : public QObject, public OverlayWindowManager {
    Q_OBJECT

public:
    // `screens` gives the cursor views the mouse location and must outlive the manager.
    explicit QuickOverlayWindowManager(const ScreenList& screens, QObject* parent = nullptr);
    ~QuickOverlayWindowManager() override;

    void showOverlay(const QList<ScreenListEntry>& screens, CursorOverlayState& state) override;
    void hideOverlay() override;
    void fadeOutAndHideOverlay(std::chrono::milliseconds duration) override;
    // Without a compositing manager each window takes its glyph's shape; `compositing` (null:
    // assumed) must outlive the manager or be replaced first.
    void setCompositing(const CompositingWatch* compositing);

    // The windows of the last showing, in the order of its screens; empty while hidden.
    const std::vector<std::unique_ptr<OverlayWindow>>& overlayWindows() const { return m_overlayWindows; }
    // Windows still fading out, no longer shown windows of this manager.
    int fadingWindowCount() const;

signals:
    // After a fade's windows have been removed.
    void fadeFinished();

private:
    struct Fade {
        std::vector<std::unique_ptr<OverlayWindow>> windows;
        // Windows whose fade has not ended yet.
        size_t running = 0;
    };

    void finishFade(std::list<Fade>::iterator fade);

    const ScreenList& m_screens;
    const CompositingWatch* m_compositing = nullptr;
    std::vector<std::unique_ptr<OverlayWindow>> m_overlayWindows;
    std::list<Fade> m_fades;
};
