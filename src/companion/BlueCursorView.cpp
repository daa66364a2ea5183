#include "BlueCursorView.h"

#include "CompanionVoiceState.h"

#include "platform/ScreenList.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <array>
#include <cmath>
#include <numbers>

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

// The spinner's arc, 14 points across with a stroke of 2.5, runs clockwise from 0.15 to 0.85 of
// the circle (from the 3 o'clock direction) and its opacity rises along it from 0.15 to 0.85. Its
// part from 0.5 to the round head, centred on the origin and turned by `step` of the steps of a turn.
QRegion spinnerArcShape(int step)
{
    constexpr qreal radius = 7;
    constexpr qreal stroke = 2.5;
    constexpr qreal from = 0.5;
    constexpr qreal to = 0.85;
    const qreal turn = 2 * std::numbers::pi * step / BlueCursorView::spinnerSteps;
    const auto at = [&](qreal share) {
        const qreal angle = 2 * std::numbers::pi * share + turn;
        return QPointF(radius * std::cos(angle), radius * std::sin(angle));
    };
    QPainterPath arc(at(from));
    constexpr int pieces = 24;
    for (int i = 1; i <= pieces; ++i)
        arc.lineTo(at(from + (to - from) * i / pieces));
    QPainterPathStroker stroker;
    stroker.setWidth(stroke);
    stroker.setCapStyle(Qt::FlatCap);
    QPainterPath shape = stroker.createStroke(arc);
    shape.addEllipse(at(to), stroke / 2, stroke / 2);
    return filled(shape.simplified());
}

// Each step's shape is made once; the centre only moves it. The arc is drawn about the spinner's
// centre, which the glyph's centre puts on whole pixels.
QRegion spinnerShape(QPointF centre, int step)
{
    static const std::array<QRegion, BlueCursorView::spinnerSteps> steps = [] {
        std::array<QRegion, BlueCursorView::spinnerSteps> shapes;
        for (int i = 0; i < BlueCursorView::spinnerSteps; ++i)
            shapes[size_t(i)] = spinnerArcShape(i);
        return shapes;
    }();
    const int index = ((step % BlueCursorView::spinnerSteps) + BlueCursorView::spinnerSteps) % BlueCursorView::spinnerSteps;
    return steps[size_t(index)].translated(centre.toPoint());
}

}

QRegion BlueCursorView::glyphShapeFor(int shownGlyph, QPointF centre, const QList<qreal>& barHeights, int spinnerStep)
{
    switch (shownGlyph) {
    case int(CompanionVoiceState::idle):
        return triangleShape(centre);
    case int(CompanionVoiceState::listening):
        if (!barHeights.isEmpty())
            return barsShape(centre, barHeights);
        break;
    case int(CompanionVoiceState::processing):
        return spinnerShape(centre, spinnerStep);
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
    followSpinner();
    emit glyphShapeChanged();
}

void BlueCursorView::setBlendsWithDesktop(bool blends)
{
    if (blends == m_blendsWithDesktop)
        return;
    m_blendsWithDesktop = blends;
    followSpinner();
    emit blendsWithDesktopChanged();
}

void BlueCursorView::followSpinner()
{
    const bool turns = !m_blendsWithDesktop && m_timer.isActive()
                       && m_shownGlyph == int(CompanionVoiceState::processing);
    if (turns == m_spinnerTimer.isActive())
        return;
    if (turns) {
        m_spinnerStepAtStart = m_spinnerStep;
        m_spinnerClock.start();
        m_spinnerTimer.start();
    } else {
        m_spinnerTimer.stop();
    }
}

// From the clock, so that a late tick catches up instead of slowing the turn.
void BlueCursorView::stepSpinner()
{
    const int step = int((m_spinnerStepAtStart + m_spinnerClock.elapsed() / spinnerStepMs) % spinnerSteps);
    if (step == m_spinnerStep)
        return;
    m_spinnerStep = step;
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
    m_spinnerTimer.setInterval(spinnerStepMs);
    connect(&m_spinnerTimer, &QTimer::timeout, this, &BlueCursorView::stepSpinner);
    track();
}

void BlueCursorView::appear()
{
    track();
    m_timer.start();
    followSpinner();
    if (m_cursorOpacity != 1) {
        m_cursorOpacity = 1;
        emit cursorOpacityChanged();
    }
}

void BlueCursorView::disappear()
{
    m_timer.stop();
    followSpinner();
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
