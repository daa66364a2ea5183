/*
 * Paints a solid disc over a radial gradient that approximates the disc blurred by a Gaussian. The
 * gradient's shape, the coverage at 25 evenly spaced distances, is computed numerically and cached
 * in m_profile. Only diameter and shadowRadius clear that cache, while colour and shadow opacity
 * are applied to it at each paint.
 */
#include "GlowingDisc.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

constexpr int profileStops = 24;

}

GlowingDisc::GlowingDisc(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void GlowingDisc::setColor(const QColor& color)
{
    // Colour leaves m_profile as it is, since the profile holds coverage only.
    if (m_color == color)
        return;
    m_color = color;
    emit appearanceChanged();
    update();
}

void GlowingDisc::setDiameter(qreal diameter)
{
    if (m_diameter == diameter)
        return;
    m_diameter = diameter;
    m_profile.clear();
    changed();
}

void GlowingDisc::setShadowOpacity(qreal opacity)
{
    if (m_shadowOpacity == opacity)
        return;
    m_shadowOpacity = opacity;
    changed();
}

void GlowingDisc::setShadowRadius(qreal radius)
{
    if (m_shadowRadius == radius)
        return;
    m_shadowRadius = radius;
    m_profile.clear();
    changed();
}

void GlowingDisc::changed()
{
    emit appearanceChanged();
    update();
}

qreal GlowingDisc::blurredDiscCoverage(qreal discRadius, qreal sigma, qreal distance)
{
    if (sigma <= 0)
        return distance <= discRadius ? 1 : 0;
    // The Gaussian-weighted share of the disc seen from a point at `distance`, integrated over the
    // disc's radius (Simpson's rule; the angular part is the Bessel function I0).
    const int steps = 64;
    // Simpson's rule needs an even step count; odd inner points weigh 4, even ones 2 and the two
    // ends 1.
    const qreal h = discRadius / steps;
    const qreal s2 = sigma * sigma;
    auto f = [&](qreal rho) {
        return rho / s2 * std::exp(-(rho * rho + distance * distance) / (2 * s2))
            * std::cyl_bessel_i(0.0, double(distance * rho / s2));
    };
    qreal sum = f(0) + f(discRadius);
    for (int i = 1; i < steps; ++i)
        sum += f(i * h) * (i % 2 ? 4 : 2);
    // The result is clamped since numerical error can push the sum slightly past 0 or 1.
    return std::clamp(sum * h / 3, qreal(0), qreal(1));
}

void GlowingDisc::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2, height() / 2);
    const qreal radius = m_diameter / 2;

    if (m_shadowOpacity > 0 && m_shadowRadius > 0) {
        const qreal sigma = m_shadowRadius / 2;
        if (m_profile.isEmpty()) {
            // Coverage past three standard deviations is negligible. E.g. diameter 8 and
            // shadowRadius 4 give radius 4, sigma 2 and extent 10, with stop i at distance i × 10
            // / 24.
            m_profileExtent = radius + 3 * sigma;
            for (int i = 0; i <= profileStops; ++i) {
                const qreal at = qreal(i) / profileStops;
                const qreal coverage = blurredDiscCoverage(radius, sigma, at * m_profileExtent);
                m_profile.append({at, QColor::fromRgbF(0, 0, 0, float(coverage))});
            }
        }
        QGradientStops stops;
        stops.reserve(m_profile.size());
        for (const auto& [at, coverage] : m_profile) {
            QColor c = m_color;
            // The alpha is colour alpha × shadowOpacity × coverage, e.g. 1 × 0.5 × 0.9 = 0.45.
            c.setAlphaF(float(m_color.alphaF() * m_shadowOpacity * coverage.alphaF()));
            stops.append({at, c});
        }
        QRadialGradient gradient(centre, m_profileExtent);
        gradient.setStops(stops);
        painter->setPen(Qt::NoPen);
        painter->setBrush(gradient);
        painter->drawEllipse(centre, m_profileExtent, m_profileExtent);
    }

    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    // This is drawn after the shadow so the solid disc covers its centre.
    painter->drawEllipse(centre, radius, radius);
}
