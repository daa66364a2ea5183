#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// A rectangle with its own radius at each corner, filled with a vertical gradient (one colour
// when both ends are alike) and stroked along its edge. The shape lies half the line width inside
// the item, so that the whole stroke is drawn: an item grown by that much on every side centres
// the stroke on the edge of the area it stands for. Corners are named for a left-to-right layout.
class UnevenRoundedRectangle : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal topLeadingRadius MEMBER m_topLeading WRITE setTopLeadingRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal topTrailingRadius MEMBER m_topTrailing WRITE setTopTrailingRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomTrailingRadius MEMBER m_bottomTrailing WRITE setBottomTrailingRadius NOTIFY shapeChanged)
    Q_PROPERTY(qreal bottomLeadingRadius MEMBER m_bottomLeading WRITE setBottomLeadingRadius NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillTopColor MEMBER m_fillTop WRITE setFillTopColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor fillBottomColor MEMBER m_fillBottom WRITE setFillBottomColor NOTIFY shapeChanged)
    Q_PROPERTY(QColor strokeColor MEMBER m_strokeColor WRITE setStrokeColor NOTIFY shapeChanged)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth WRITE setStrokeWidth NOTIFY shapeChanged)
public:
    explicit UnevenRoundedRectangle(QQuickItem* parent = nullptr);

    void setTopLeadingRadius(qreal r) { set(m_topLeading, r); }
    void setTopTrailingRadius(qreal r) { set(m_topTrailing, r); }
    void setBottomTrailingRadius(qreal r) { set(m_bottomTrailing, r); }
    void setBottomLeadingRadius(qreal r) { set(m_bottomLeading, r); }
    void setFillTopColor(const QColor& c) { set(m_fillTop, c); }
    void setFillBottomColor(const QColor& c) { set(m_fillBottom, c); }
    void setStrokeColor(const QColor& c) { set(m_strokeColor, c); }
    void setStrokeWidth(qreal w) { set(m_strokeWidth, w); }

    // The outline within `rect`; each radius is limited to half the shorter side.
    static QPainterPath outline(const QRectF& rect, qreal topLeading, qreal topTrailing, qreal bottomTrailing,
                                qreal bottomLeading);

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();

private:
    template <typename T>
    void set(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit shapeChanged();
        update();
    }

    qreal m_topLeading = 0;
    qreal m_topTrailing = 0;
    qreal m_bottomTrailing = 0;
    qreal m_bottomLeading = 0;
    QColor m_fillTop = Qt::transparent;
    QColor m_fillBottom = Qt::transparent;
    QColor m_strokeColor = Qt::transparent;
    qreal m_strokeWidth = 0;
};
