#include "BlueCursorView.h"

#include "CompanionVoiceState.h"

#include "platform/ScreenList.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <cmath>

namespace {

QRegion filled(const QPainterPath& path)
{
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

// The triangle glyph: 16 points a side, centroid on the centre, turned 35 degrees to the left.
QRegion triangleShape(QPointF centre)
{
    constexpr qreal side = 16;
    const qreal height = side * std::sqrt(3.0) / 2;
    QPainterPath path;
    path.addPolygon(QPolygonF{{0, -2 * height / 3}, {-side / 2, height / 3}, {side / 2, height / 3}});
    path.closeSubpath();
    return filled(QTransform::fromTranslate(centre.x(), centre.y()).rotate(-35).map(path));
}

// The level meter: bars 2 points wide and 2 apart, centred on the centre.
QRegion barsShape(QPointF centre, const QList<qreal>& heights)
{
    QRegion shape;
    const qreal left = centre.x() - (heights.size() * 4 - 2) / 2.0;
    for (qsizetype i = 0; i < heights.size(); ++i)
        shape += QRectF(left + i * 4, centre.y() - heights[i] / 2, 2, heights[i]).toAlignedRect();
    return shape;
}

// The spinner: a ring 14 points across with a stroke of 2.5. Its turning gap is not followed
// (the turn runs on the scene graph's animator), so the whole ring counts.
QRegion spinnerShape(QPointF centre)
{
    QPainterPath circle;
    circle.addEllipse(centre, 7, 7);
    QPainterPathStroker stroker;
    stroker.setWidth(2.5);
    return filled(stroker.createStroke(circle));
}

}

QRegion BlueCursorView::glyphShapeFor(int shownGlyph, QPointF centre, const QList<qreal>& barHeights)
{
    switch (shownGlyph) {
    case int(CompanionVoiceState::idle):
        return triangleShape(centre);
    case int(CompanionVoiceState::listening):
        if (!barHeights.isEmpty())
            return barsShape(centre, barHeights);
        break;
    case int(CompanionVoiceState::processing):
        return spinnerShape(centre);
    default:
        break;
    }
    return QRegion(-1, -1, 1, 1);
}

QVariantList BlueCursorView::barHeightList() const
{
    QVariantList list;
    for (const qreal height : m_barHeights)
        list.append(height);
    return list;
}

void BlueCursorView::setShownGlyph(int glyph)
{
    if (glyph == m_shownGlyph)
        return;
    m_shownGlyph = glyph;
    emit glyphShapeChanged();
}

void BlueCursorView::setGlyphCentre(QPointF centre)
{
    if (centre == m_glyphCentre)
        return;
    m_glyphCentre = centre;
    emit glyphShapeChanged();
}

void BlueCursorView::setBarHeights(const QVariantList& list)
{
    QList<qreal> heights;
    for (const QVariant& height : list)
        heights.append(height.toReal());
    if (heights == m_barHeights)
        return;
    m_barHeights = heights;
    emit glyphShapeChanged();
}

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
