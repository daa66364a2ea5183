#include "UnevenRoundedRectangle.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

UnevenRoundedRectangle::UnevenRoundedRectangle(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QPainterPath UnevenRoundedRectangle::outline(const QRectF& rect, qreal topLeading, qreal topTrailing,
                                             qreal bottomTrailing, qreal bottomLeading)
{
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    const auto clamp = [limit](qreal r) { return std::clamp(r, qreal(0), std::max(limit, qreal(0))); };
    const qreal tl = clamp(topLeading), tr = clamp(topTrailing), br = clamp(bottomTrailing), bl = clamp(bottomLeading);
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();

    QPainterPath path;
    path.moveTo(l + tl, t);
    path.lineTo(r - tr, t);
    path.arcTo(QRectF(r - 2 * tr, t, 2 * tr, 2 * tr), 90, -90);
    path.lineTo(r, b - br);
    path.arcTo(QRectF(r - 2 * br, b - 2 * br, 2 * br, 2 * br), 0, -90);
    path.lineTo(l + bl, b);
    path.arcTo(QRectF(l, b - 2 * bl, 2 * bl, 2 * bl), 270, -90);
    path.lineTo(l, t + tl);
    path.arcTo(QRectF(l, t, 2 * tl, 2 * tl), 180, -90);
    path.closeSubpath();
    return path;
}

void UnevenRoundedRectangle::paint(QPainter* painter)
{
    const qreal inset = m_strokeWidth / 2;
    const QRectF area = QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset);
    if (area.width() <= 0 || area.height() <= 0)
        return;
    const QPainterPath path = outline(area, m_topLeading, m_topTrailing, m_bottomTrailing, m_bottomLeading);

    painter->setRenderHint(QPainter::Antialiasing);
    if (m_fillTop.alpha() > 0 || m_fillBottom.alpha() > 0) {
        QLinearGradient gradient(area.topLeft(), area.bottomLeft());
        gradient.setColorAt(0, m_fillTop);
        gradient.setColorAt(1, m_fillBottom);
        painter->fillPath(path, gradient);
    }
    if (m_strokeWidth > 0 && m_strokeColor.alpha() > 0)
        painter->strokePath(path, QPen(m_strokeColor, m_strokeWidth));
}
