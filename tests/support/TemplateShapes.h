#pragma once

// Template pictures for a tray item under test: shapes in black on transparent, 64 × 64.
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRasterWindow>

#include <utility>

namespace TemplateShapes {

inline QImage blank()
{
    QImage shape(64, 64, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    return shape;
}

// A disc in the middle, the corners clear.
inline QImage disc()
{
    QImage shape = blank();
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(12, 12, 40, 40));
    return shape;
}

// A speech bubble with three bars of a waveform cut out of it.
inline QImage bubble()
{
    QImage shape = blank();
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(6, 8, 52, 38), 10, 10);
    painter.drawPolygon(QPolygonF({QPointF(14, 44), QPointF(28, 44), QPointF(12, 58)}));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    for (const auto& [x, h] : {std::pair(20, 10), std::pair(30, 22), std::pair(40, 14)})
        painter.drawRect(QRectF(x, 27 - h / 2, 5, h));
    return shape;
}

// What a tray draws for the item: the shape over the bar's colour, filling the window.
class DrawnGlyph : public QRasterWindow {
public:
    DrawnGlyph(QColor bar, QImage shape) : m_bar(bar), m_shape(std::move(shape)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), m_bar);
        painter.drawImage(QRect(QPoint(), size()), m_shape);
    }

private:
    QColor m_bar;
    QImage m_shape;
};

}
