#include "CardShadow.h"

#include <QPainter>

CardShadow::CardShadow(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

template <typename T>
void CardShadow::change(T& field, const T& value)
{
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

void CardShadow::paint(QPainter* painter)
{
    if (m_cardRect.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor::fromRgbF(0, 0, 0, float(m_layerOpacity)));
    for (int i = 1; i <= m_layers; ++i) {
        const qreal spread = i * m_spreadStep;
        const QRectF layer = m_cardRect.adjusted(-spread, -spread, spread, spread).translated(0, (1 - m_rise) * spread);
        const qreal radius = m_cardRadius + spread;
        painter->drawRoundedRect(layer, radius, radius);
    }
}
