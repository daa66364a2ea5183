#pragma once

#include <QColor>
#include <QPainterPath>
#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// A rectangle with its own radius at each corner, filled with a vertical gradient (one colour
// when both ends are alike) and stroked along its edge. The shape lies half the line width inside
// the item, so that the whole stroke is drawn: an item grown by that much on every side centres
// the stroke on the edge of the area it stands for. Corners are named for a left-to-right layout.
//
// With one fill colour every row between the corners is alike, so only the corners and a short
// strip are painted and the strip is stretched: a growing bubble then costs no repaint and no
// upload. A gradient is painted at full size.
class UnevenRoundedRectangle : public QQuickItem {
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

    // The look at `size`: the full image, or with `stretch` the corners and a strip between them
    // (as many logical pixels tall as `stretchedPadding(...)` * 2 + `kStrip`).
    QImage render(QSizeF size, qreal devicePixelRatio, bool stretch) const;

protected:
    QSGNode* updatePaintNode(QSGNode* oldNode, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

signals:
    void shapeChanged();

private:
    static constexpr int kStrip = 2;
    // The height above and below the strip: room for the largest corner, its antialiasing and
    // a straight row or two, so that filtering at the strip's ends blends alike rows only.
    int stretchedPadding() const;
    bool stretches() const;

    template <typename T>
    void set(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        emit shapeChanged();
        m_dirty = true;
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
    bool m_dirty = true;
    QSize m_paintedSize; // in device pixels; the height only counts for a full image
    bool m_paintedStretch = false;
};
