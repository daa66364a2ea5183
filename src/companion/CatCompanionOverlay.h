#pragma once

#include "CatOverlay.h"
#include "CatOverlayState.h"

#include "design/QuickOverlay.h"

#include <QObject>
#include <QRegion>
#include <QQuickWindow>
#include <QRectF>
#include <QSizeF>
#include <QTimer>

#include <chrono>

class CompositingWatch;
class ScreenList;

// The overlay's clock.
struct CatOverlayTiming {
    std::chrono::milliseconds fadeIn{250};
    std::chrono::milliseconds fadeOut{350};
    // 1/30 s, to the millisecond.
    std::chrono::milliseconds walkInterval{33};
};

// The walking cat at the bottom right of the main screen: an animated cat that walks back and
// forth along the bottom edge of a small panel, with a dark speech bubble above it that carries one
// line of status. The panel never takes clicks or focus and is on every desktop. A show on a
// visible panel only changes the text; the cat keeps its place and direction across a hide.
//
// Panel coordinates here are the panel's own, with y growing upward from its bottom edge.
//
// Main thread only.
class CatCompanionOverlay : public QObject, public CatOverlay {
    Q_OBJECT

public:
    using Timing = CatOverlayTiming;

    static constexpr QSizeF panelSize{320, 120};
    static constexpr QSizeF catSize{72, 63};
    // The right end of the cat's walk: its right edge on the panel's right edge.
    static constexpr qreal walkEnd = 320 - 72;
    static constexpr qreal stepLength = 1.6;
    // From the right and bottom edges of the main screen's visible area.
    static constexpr qreal rightInset = 24;
    static constexpr qreal bottomInset = 8;

    // Where one step of the walk takes the cat: its next x origin and walking direction.
    struct Step {
        qreal x;
        qreal direction;
    };
    static Step nextStep(qreal x, qreal direction);

    // The bubble's frame for a label of `labelSize` above a cat at `catX`: centred over the cat,
    // kept inside the panel, its left edge first.
    static QRectF bubbleFrameFor(QSizeF labelSize, qreal catX);

    // The process-wide overlay, made on first use and kept for the whole run. Until setNeighbours()
    // has told it the screens, it has no main screen to go to.
    static CatCompanionOverlay& shared();

    explicit CatCompanionOverlay(Timing timing = {}, QObject* parent = nullptr);
    ~CatCompanionOverlay() override;

    // `screens` must outlive the overlay or be replaced first.
    void setNeighbours(const ScreenList* screens);
    // Without a compositing manager the panel's window takes the shape of the bubble and of the
    // cat's opaque pixels; `compositing` must outlive the overlay or be replaced first (null:
    // assumed).
    void setCompositing(const CompositingWatch* compositing);

    void show(const QString& text) override;
    void hide() override;

    bool isVisible() const { return m_isVisible; }
    qreal catX() const { return m_catX; }
    qreal walkDirection() const { return m_walkDirection; }
    // Mirrored while walking right: the picture faces left.
    bool isCatMirrored() const { return m_panelState.isCatMirrored(); }
    QRectF bubbleFrame() const { return m_bubbleFrame; }
    bool isWalking() const { return m_walkTimer.isActive(); }
    // The panel's window, from the first show on.
    QQuickWindow* panel() const { return m_overlay.window(); }
    // What the panel draws.
    const CatOverlayState& panelState() const { return m_panelState; }

signals:
    // After every step of the walk.
    void walked();

private:
    void createPanelIfNeeded();
    void layoutBubble();
    void startWalking();
    void stepWalk();
    QRegion panelShape() const;

    Timing m_timing;
    const ScreenList* m_screens = nullptr;
    // The opaque pixels of each of the cat picture's frames, in its 72 x 63 box.
    QList<QRegion> m_catFrameShapes;

    CatOverlayState m_panelState;
    QuickOverlay m_overlay;
    QTimer m_walkTimer;

    qreal m_catX = 0;
    qreal m_walkDirection = 1;
    QRectF m_bubbleFrame;
    bool m_isVisible = false;
};
