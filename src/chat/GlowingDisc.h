#pragma once

#include <QColor>
#include <QGradientStops>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A filled circle of `diameter`, centred in the item, over its own soft shadow: the circle in
// `color` at `shadowOpacity`, blurred by a Gaussian whose `shadowRadius` is twice its standard
// deviation, without offset. The item must be large enough for the blur (about 1.5 × the radius
// on every side of the circle); what falls outside it is cut off.
class GlowingDisc : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER m_color WRITE setColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal diameter MEMBER m_diameter WRITE setDiameter NOTIFY appearanceChanged)
    Q_PROPERTY(qreal shadowOpacity MEMBER m_shadowOpacity WRITE setShadowOpacity NOTIFY appearanceChanged)
    Q_PROPERTY(qreal shadowRadius MEMBER m_shadowRadius WRITE setShadowRadius NOTIFY appearanceChanged)
public:
    explicit GlowingDisc(QQuickItem* parent = nullptr);

    void setColor(const QColor& color);
    void setDiameter(qreal diameter);
    void setShadowOpacity(qreal opacity);
    void setShadowRadius(qreal radius);

    // Coverage of a disc of `discRadius` blurred with standard deviation `sigma`, at `distance`
    // from its centre: 1 deep inside, 0 far outside.
    static qreal blurredDiscCoverage(qreal discRadius, qreal sigma, qreal distance);

    void paint(QPainter* painter) override;

signals:
    void appearanceChanged();

private:
    void changed();

    QColor m_color = Qt::black;
    qreal m_diameter = 8;
    qreal m_shadowOpacity = 0;
    qreal m_shadowRadius = 0;
    // The shadow's profile, as colourless coverage stops; rebuilt when its geometry changes.
    QGradientStops m_profile;
    qreal m_profileExtent = 0;
};
