/*
 * Paints the layered shadow once into a small picture and shows it through a nine-patch node,
 * whose fixed borders keep the corners and whose middle stretches along the card. Every setter
 * goes through change(), which emits shapeChanged; the constructor turns that signal into
 * m_pictureStale, and updatePaintNode rebuilds the texture only while that flag is set, otherwise
 * just moving the node's bounds.
 */
#include "CardShadow.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGNinePatchNode>
#include <QSGTexture>

#include <cmath>

CardShadow::CardShadow(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    // Any property write, even cardRect alone, marks the picture for rebuilding.
    connect(this, &CardShadow::shapeChanged, this, [this] { m_pictureStale = true; });
}

template <typename T>
void CardShadow::change(T& field, const T& value)
{
    // An equal value returns here, so it neither emits nor repaints.
    if (field == value)
        return;
    field = value;
    emit shapeChanged();
    update();
}

void CardShadow::setCardRect(const QRectF& rect) { change(m_cardRect, rect); }
void CardShadow::setCardRadius(qreal radius) { change(m_cardRadius, radius); }
void CardShadow::setLayers(int layers) { change(m_layers, layers); }
void CardShadow::setSpreadStep(qreal step) { change(m_spreadStep, step); }
void CardShadow::setRise(qreal rise) { change(m_rise, rise); }
void CardShadow::setLayerOpacity(qreal opacity) { change(m_layerOpacity, opacity); }

QMarginsF CardShadow::reach() const
{
    // A layer `spread` out is moved down by (1 - rise) * spread.
    const qreal spread = std::max(0, m_layers) * m_spreadStep;
    // The top reach is the spread less the drop, rise * spread; the bottom is the spread plus it,
    // (2 - rise) * spread; each side gets one unit more. E.g. 4 layers, step 3, rise 0.5: spread
    // 12 gives left 13, top 7, right 13, bottom 19.
    return {std::ceil(spread) + 1, std::ceil(spread * m_rise) + 1, std::ceil(spread) + 1,
            std::ceil(spread * (2 - m_rise)) + 1};
}

QImage CardShadow::picture(qreal pixelRatio, QMarginsF& fixedEdges) const
{
    // Every layer's corners end `cardRadius` in from the card's sides; the top ones lower by the
    // layer's drop. Past those the layers are straight, so one row or column in between stands
    // for all of them.
    const qreal spread = std::max(0, m_layers) * m_spreadStep;
    const qreal topCorners = std::ceil(m_cardRadius + (1 - m_rise) * spread) + 1;
    const qreal corners = std::ceil(m_cardRadius) + 1;
    // With radius 8 and the numbers above, topCorners is 15 and corners is 9, so the card is 20 ×
    // 26 and leaves a 2-unit middle to stretch each way.
    const QSizeF card(2 * corners + 2, topCorners + corners + 2);
    const QMarginsF margins = reach();
    fixedEdges = QMarginsF(margins.left() + corners, margins.top() + topCorners, margins.right() + corners,
                           margins.bottom() + corners);

    const QSizeF size = card.grownBy(margins);
    QImage image((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The layers overlap near the card, so their opacities build up there and thin out outward.
    painter.setBrush(QColor::fromRgbF(0, 0, 0, float(m_layerOpacity)));
    const QRectF cardRect(QPointF(margins.left(), margins.top()), card);
    // A layer count of zero or less paints nothing, leaving a transparent picture.
    for (int i = 1; i <= m_layers; ++i) {
        const qreal layerSpread = i * m_spreadStep;
        const QRectF layer = cardRect.adjusted(-layerSpread, -layerSpread, layerSpread, layerSpread)
                                 .translated(0, (1 - m_rise) * layerSpread);
        const qreal radius = m_cardRadius + layerSpread;
        painter.drawRoundedRect(layer, radius, radius);
    }
    return image;
}

QSGNode* CardShadow::updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGNinePatchNode*>(oldNode);
    // Deleting the node and returning null takes it out of the scene graph; a later call creates a
    // new node and marks the picture stale.
    if (m_cardRect.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    const qreal pixelRatio = window()->effectiveDevicePixelRatio();
    if (!node) {
        node = window()->createNinePatchNode();
        m_pictureStale = true;
    }
    if (m_pictureStale) {
        QMarginsF fixedEdges;
        const QImage image = picture(pixelRatio, fixedEdges);
        node->setTexture(window()->createTextureFromImage(image));
        // The padding is in texture pixels, hence the scaling.
        node->setPadding(fixedEdges.left() * pixelRatio, fixedEdges.top() * pixelRatio,
                         fixedEdges.right() * pixelRatio, fixedEdges.bottom() * pixelRatio);
        node->setDevicePixelRatio(pixelRatio);
        m_pictureStale = false;
    }
    // This is set on every call, since cardRect may move without a new picture; the reach margins
    // line the picture's card up with the real one.
    node->setBounds(m_cardRect.marginsAdded(reach()));
    node->update();
    return node;
}
