#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <atomic>
#include <optional>

// What a picture of a bar shows: its background, and where a given shape stands on it.
namespace BarPixels {

// The most frequent colour of the picture, its channels rounded to 16 steps: a bar's
// background, whatever items and text it holds.
QColor mostFrequentColour(const QImage& picture);

// The background at the corners of an item's picture (the glyph keeps clear of them): the mean of
// the middle two, so that one corner under a stray pixel of the glyph does not decide.
QColor cornerBackground(const QImage& picture);

// Where `shape` (its alpha counts; the square picture scaled as a whole, as a tray draws it at
// its own size) shows on `picture`, at any size from a third of the picture's thickness to all
// of it, in whatever colour it is drawn against `background`: the square of the best match,
// where it matches well enough (`score`, when given, gets how well: up to 1). Gives up, finding
// nothing, once `cancelled` is set.
std::optional<QRect> findShape(const QImage& picture, QColor background, const QImage& shape,
                               const std::atomic<bool>* cancelled = nullptr, double* score = nullptr);

}
