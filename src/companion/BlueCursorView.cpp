#include "BlueCursorView.h"

#include "platform/ScreenList.h"

QPointF BlueCursorView::cursorPositionFor(const QRectF& frame, const QPointF& mouse)
{
    // frame.bottom() is the frame's maximum y: its top edge in the global space, y up.
    return {mouse.x() - frame.left() + cursorOffset.x(), frame.bottom() - mouse.y() + cursorOffset.y()};
}

BlueCursorView::BlueCursorView(const QRectF& screenFrame, const ScreenList& screens, QObject* parent)
    : QObject(parent), m_screenFrame(screenFrame), m_screens(screens)
{
    m_timer.setInterval(trackingIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BlueCursorView::track);
    track();
}

void BlueCursorView::appear()
{
    track();
    m_timer.start();
    if (m_cursorOpacity != 1) {
        m_cursorOpacity = 1;
        emit cursorOpacityChanged();
    }
}

void BlueCursorView::disappear()
{
    m_timer.stop();
}

void BlueCursorView::track()
{
    const QPointF mouse = m_screens.mouseLocation();
    const bool onScreen = GlobalScreenSpace::frameContains(m_screenFrame, mouse);
    const QPointF position = cursorPositionFor(m_screenFrame, mouse);
    if (onScreen != m_isCursorOnThisScreen) {
        m_isCursorOnThisScreen = onScreen;
        emit isCursorOnThisScreenChanged();
    }
    if (position != m_cursorPosition) {
        m_cursorPosition = position;
        emit cursorPositionChanged();
    }
}
