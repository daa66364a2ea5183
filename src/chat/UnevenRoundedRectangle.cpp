/*
 * Paints a rectangle with its own radius at each corner into an image and gives it to the scene
 * graph as a nine-patch node's texture. `set` and `geometryChange` only schedule an update;
 * `updatePaintNode` then checks `m_dirty`, `m_paintedSize` and `m_paintedStretch` to decide
 * whether `render` must paint a new texture, and `render` builds the shape with `outline` before
 * filling and stroking it. When the item stretches, the texture is short and the node's top and
 * bottom padding keep the corners fixed while the band between them is stretched.
 */
#include "UnevenRoundedRectangle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QSGNinePatchNode>

#include <cmath>
#include <algorithm>

UnevenRoundedRectangle::UnevenRoundedRectangle(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

QPainterPath UnevenRoundedRectangle::outline(const QRectF& rect, qreal topLeading, qreal topTrailing,
                                             qreal bottomTrailing, qreal bottomLeading)
{
    // When the rect is empty the limit goes negative, so the clamp's upper bound is raised to 0.
    // For example, a 40×10 rect has a limit of 5, and a radius of 8 becomes 5.
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    const auto clamp = [limit](qreal r) { return std::clamp(r, qreal(0), std::max(limit, qreal(0))); };
    const qreal tl = clamp(topLeading), tr = clamp(topTrailing), br = clamp(bottomTrailing), bl = clamp(bottomLeading);
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();

    QPainterPath path;
    path.moveTo(l + tl, t);
    path.lineTo(r - tr, t);
    // Each arc sweeps -90 degrees from where the previous line ended, so the path turns clockwise
    // on screen around each corner.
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

int UnevenRoundedRectangle::stretchedPadding() const
{
    const qreal largest = std::max({m_topLeading, m_topTrailing, m_bottomTrailing, m_bottomLeading, qreal(0)});
    // For example, a stroke of 2 and a largest radius of 12 give ceil(1 + 12) + 2 = 15.
    return int(std::ceil(m_strokeWidth / 2 + largest)) + 2;
}

bool UnevenRoundedRectangle::stretches() const
{
    // A gradient changes from row to row, so only a single colour can stretch. With a padding of
    // 15, the item must be taller than 32 to stretch.
    return m_fillTop == m_fillBottom && height() > 2 * stretchedPadding() + kStrip;
}

QImage UnevenRoundedRectangle::render(QSizeF size, qreal devicePixelRatio, bool stretch) const
{
    const qreal inset = m_strokeWidth / 2;
    const QRectF area = QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset);
    // The radii as the full size limits them, since the painted strip is shorter.
    const qreal limit = std::max(std::min(area.width(), area.height()) / 2, qreal(0));
    const auto clamp = [limit](qreal r) { return std::clamp(r, qreal(0), limit); };
    if (stretch)
        size.setHeight(2 * stretchedPadding() + kStrip);

    QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    const QRectF painted = QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset);
    // The image is null when the size rounds to zero device pixels; in that case, or when the
    // stroke inset leaves no area, a transparent image is returned.
    if (image.isNull() || painted.width() <= 0 || painted.height() <= 0)
        return image;
    const QPainterPath path = outline(painted, clamp(m_topLeading), clamp(m_topTrailing), clamp(m_bottomTrailing),
                                      clamp(m_bottomLeading));

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_fillTop.alpha() > 0 || m_fillBottom.alpha() > 0) {
        QLinearGradient gradient(painted.topLeft(), painted.bottomLeft());
        gradient.setColorAt(0, m_fillTop);
        gradient.setColorAt(1, m_fillBottom);
        painter.fillPath(path, gradient);
    }
    if (m_strokeWidth > 0 && m_strokeColor.alpha() > 0)
        painter.strokePath(path, QPen(m_strokeColor, m_strokeWidth));
    return image;
}

void UnevenRoundedRectangle::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* UnevenRoundedRectangle::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    // With no area to draw, the old node is deleted and no node is returned.
    if (width() <= 0 || height() <= 0) {
        delete oldNode;
        return nullptr;
    }
    auto* node = static_cast<QSGNinePatchNode*>(oldNode);
    if (!node) {
        node = window()->createNinePatchNode();
        m_dirty = true;
    }

    const qreal dpr = window()->effectiveDevicePixelRatio();
    const bool stretch = stretches();
    const QSize deviceSize = (size() * dpr).toSize();
    // When stretching, the texture's height is fixed, so only a width change needs a repaint;
    // height changes only stretch the band further.
    const bool sizeChanged = stretch ? deviceSize.width() != m_paintedSize.width() : deviceSize != m_paintedSize;
    if (m_dirty || stretch != m_paintedStretch || sizeChanged) {
        const QImage image = render(size(), dpr, stretch);
        node->setTexture(window()->createTextureFromImage(image));
        m_dirty = false;
        m_paintedSize = deviceSize;
        m_paintedStretch = stretch;
    }
    const qreal padding = stretch ? stretchedPadding() : 0;
    node->setBounds(boundingRect());
    node->setDevicePixelRatio(dpr);
    // A padding of 0 leaves a full-size image with nothing to stretch.
    node->setPadding(0, padding, 0, padding);
    node->update();
    return node;
}
