/*
 * Reads a picture of a bar or a tray item: its background colour, taken either as its most common
 * colour or from its corners, and where a shape sits on it. findShape turns the picture into an
 * ink map of each pixel's distance from the background. It builds summed-area tables so that any
 * square's sums cost four lookups. It then slides the shape, rescaled to each side length in turn,
 * over the map and scores each place by normalised cross-correlation.
 */
#include "BarPixels.h"

#include <QHash>
#include <QList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace BarPixels {

QColor mostFrequentColour(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Masking each channel with 0xf0 folds 16 neighbouring levels into one bucket, so
            // slight anti-aliasing counts as the same colour; 0x3a7bc2 becomes 0x3070c0.
            const QRgb rounded = line[x] & 0xf0f0f0;
            const int count = ++counts[rounded];
            if (count > bestCount) {
                bestCount = count;
                best = rounded;
            }
        }
    }
    // Sets the low 0x08 of each channel to return the middle of the winning bucket: 0x3070c0
    // becomes 0x3878c8.
    return QColor(best | 0x080808);
}

QColor cornerBackground(const QImage& picture)
{
    const int right = picture.width() - 1;
    const int bottom = picture.height() - 1;
    QList<QColor> corners{picture.pixelColor(0, 0), picture.pixelColor(right, 0), picture.pixelColor(0, bottom),
                          picture.pixelColor(right, bottom)};
    std::sort(corners.begin(), corners.end(),
              [](const QColor& a, const QColor& b) { return a.lightnessF() < b.lightnessF(); });
    const QColor a = corners[1];
    const QColor b = corners[2];
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

namespace {

// A match this close (normalised cross-correlation) is the shape; other tray icons and text
// stay well below it.
constexpr double kMinimumMatch = 0.82;
// Windows with less ink than this on average hold no glyph (a bar's empty stretches).
constexpr double kMinimumInk = 0.03;

struct Sums {
    int width = 0;
    std::vector<double> s1;
    std::vector<double> s2;
    // Each table has width+1 columns and a zero first row and column, so the sum over the square
    // of `side` at (x, y) is a difference of four corners. For example, side 2 at (0, 0) gives
    // s[2w+2] - s[2] - s[2w] + s[0].
    double sum(const std::vector<double>& s, int x, int y, int side) const
    {
        const int w = width + 1;
        return s[(y + side) * w + x + side] - s[y * w + x + side] - s[(y + side) * w + x] + s[y * w + x];
    }
};

}

std::optional<QRect> findShape(const QImage& picture, QColor background, const QImage& shape,
                               const std::atomic<bool>* cancelled, double* score)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    const int thickness = std::min(width, height);
    // The smallest side tried is 8, so a thinner picture offers no size to search.
    if (thickness < 8 || shape.isNull())
        return std::nullopt;

    // How far each pixel stands from the background, 0 to 1.
    std::vector<float> ink(size_t(width) * height);
    Sums sums{width, std::vector<double>(size_t(width + 1) * (height + 1)),
              std::vector<double>(size_t(width + 1) * (height + 1))};
    const int br = background.red(), bg = background.green(), bb = background.blue();
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        double row1 = 0, row2 = 0;
        for (int x = 0; x < width; ++x) {
            // Ink is the largest channel difference, so the shape is found whether it is drawn
            // lighter or darker than the background.
            const int d = std::max({std::abs(qRed(line[x]) - br), std::abs(qGreen(line[x]) - bg),
                                    std::abs(qBlue(line[x]) - bb)});
            const float v = float(d) / 255.f;
            ink[size_t(y) * width + x] = v;
            row1 += v;
            row2 += double(v) * v;
            const size_t at = size_t(y + 1) * (width + 1) + x + 1;
            sums.s1[at] = sums.s1[at - (width + 1)] + row1;
            sums.s2[at] = sums.s2[at - (width + 1)] + row2;
        }
    }

    const QImage alphaShape = shape.convertToFormat(QImage::Format_ARGB32);
    double bestScore = kMinimumMatch;
    std::optional<QRect> best;
    // Example: a 30-pixel bar tries sides 10 to 30, and thickness 300 tries 100 down to the cap,
    // so none.
    const int smallest = std::max(8, thickness / 3);
    const int largest = std::min(thickness, 96);
    std::vector<float> t;
    for (int side = smallest; side <= largest; ++side) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        const QImage scaled = alphaShape.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int n = side * side;
        t.assign(size_t(n), 0.f);
        double sumT = 0, sumT2 = 0;
        for (int y = 0; y < side; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
            for (int x = 0; x < side; ++x) {
                const float v = float(qAlpha(line[x])) / 255.f;
                t[size_t(y) * side + x] = v;
                sumT += v;
                sumT2 += double(v) * v;
            }
        }
        // A uniform template, such as a fully opaque square, has no variance to correlate, so that
        // size is skipped.
        const double varT = sumT2 - sumT * sumT / n;
        if (varT <= 1e-6)
            continue;
        auto match = [&](int x0, int y0) -> double {
            const double sD = sums.sum(sums.s1, x0, y0, side);
            // Windows with almost no ink, or with flat ink, return -1 before the costly cross sum
            // is computed.
            if (sD < kMinimumInk * n)
                return -1;
            const double varD = sums.sum(sums.s2, x0, y0, side) - sD * sD / n;
            if (varD <= 1e-6)
                return -1;
            double cross = 0;
            for (int y = 0; y < side; ++y) {
                const float* row = &ink[size_t(y0 + y) * width + x0];
                const float* trow = &t[size_t(y) * side];
                float acc = 0;
                for (int x = 0; x < side; ++x)
                    acc += trow[x] * row[x];
                cross += acc;
            }
            return (cross - sumT * sD / n) / std::sqrt(varT * varD);
        };
        // Every other place first, then around the best of them.
        const int step = side >= 16 ? 2 : 1;
        double sizeBest = -1;
        QPoint at;
        for (int y = 0; y + side <= height; y += step)
            for (int x = 0; x + side <= width; x += step)
                if (const double s = match(x, y); s > sizeBest) {
                    sizeBest = s;
                    at = QPoint(x, y);
                }
        if (step > 1 && sizeBest > 0) {
            const QPoint centre = at;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = centre.x() + dx, y = centre.y() + dy;
                    if (x < 0 || y < 0 || x + side > width || y + side > height)
                        continue;
                    if (const double s = match(x, y); s > sizeBest) {
                        sizeBest = s;
                        at = QPoint(x, y);
                    }
                }
        }
        // bestScore starts at kMinimumMatch, so a size wins only by beating both the threshold and
        // every earlier size; on a tie the smaller size stays.
        if (sizeBest > bestScore) {
            bestScore = sizeBest;
            best = QRect(at, QSize(side, side));
        }
    }
    if (score && best)
        *score = bestScore;
    return best;
}

}
