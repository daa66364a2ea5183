#pragma once

#include <QImage>
#include <QMarginsF>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

// A soft shadow that falls below a rounded card at `cardRect` (in this item's coordinates): the
// card's shape, `layers` times, each one `spreadStep` further out on every side than the one
// before and raised by `rise` of its spread, filled with black at `layerOpacity`. So it fades out
// to the sides and the bottom and hardly rises above the card's top.
//
// The layers are drawn once, around a card just big enough for its corners, into a small picture
// that is shown stretched along the card's straight sides (they are the same all along them). So a
// frame costs one layer, not `layers`, and the picture does not grow with the card.
class CardShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QRectF cardRect MEMBER m_cardRect WRITE setCardRect NOTIFY shapeChanged)
    Q_PROPERTY(qreal cardRadius MEMBER m_cardRadius WRITE setCardRadius NOTIFY shapeChanged)
    Q_PROPERTY(int layers MEMBER m_layers WRITE setLayers NOTIFY shapeChanged)
    Q_PROPERTY(qreal spreadStep MEMBER m_spreadStep WRITE setSpreadStep NOTIFY shapeChanged)
    Q_PROPERTY(qreal rise MEMBER m_rise WRITE setRise NOTIFY shapeChanged)
    Q_PROPERTY(qreal layerOpacity MEMBER m_layerOpacity WRITE setLayerOpacity NOTIFY shapeChanged)
public:
    explicit CardShadow(QQuickItem* parent = nullptr);

    void setCardRect(const QRectF& rect);
    void setCardRadius(qreal radius);
    void setLayers(int layers);
    void setSpreadStep(qreal step);
    void setRise(qreal rise);
    void setLayerOpacity(qreal opacity);

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;

signals:
    void shapeChanged();

private:
    template <typename T>
    void change(T& field, const T& value);

    // How far the outermost layer reaches past the card on each side.
    QMarginsF reach() const;
    // The small picture, at `pixelRatio`, and where its stretched middle starts on each side.
    QImage picture(qreal pixelRatio, QMarginsF& fixedEdges) const;

    QRectF m_cardRect;
    qreal m_cardRadius = 0;
    int m_layers = 0;
    qreal m_spreadStep = 0;
    qreal m_rise = 0;
    qreal m_layerOpacity = 0;
    bool m_pictureStale = true;
};
