#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QStringView>

// The shared look of every view: the palette, the hexadecimal colour builder, the chat panel's
// geometry and the timing curves. QML reaches the same values through the Colors, Panel and
// Motion singletons of the
// QuorlFennet.Design module (imported "as DS").
namespace DS {

// Opaque sRGB colour from hexadecimal text. Never fails: blanks at both ends and every "#" are
// dropped, the leading run of hex digits is read as an unsigned 64-bit number (0 when there is
// none, all ones when it overflows), and its low 24 bits are red, green and blue.
QColor colorFromHex(QStringView hex);

// Each colour is built on first use and shared for the rest of the run. Several members name
// blue but hold oranges; the names are part of the interface.
namespace Colors {
const QColor& background();
const QColor& surface1();
const QColor& surface2();
const QColor& surface3();
const QColor& borderSubtle();
const QColor& borderStrong();
const QColor& textPrimary();
const QColor& textSecondary();
const QColor& textTertiary();
const QColor& textOnAccent();
const QColor& blue500();
const QColor& blue600();
const QColor& blue700();
const QColor& accent();       // blue600 itself
const QColor& accentText();   // blue700 itself
const QColor& accentSubtle(); // blue500 with its opacity multiplied by 0.1
const QColor& destructiveText();
const QColor& success();
const QColor& warning();
const QColor& overlayCursorBlue();
}

// The chat panel's card: its size, also the panel's height when its content tells none, and
// the radius of its corners.
namespace Panel {
inline constexpr int width = 400;
inline constexpr int height = 560;
inline constexpr int cornerRadius = 18;
}

// The standard timing curves (cubic Béziers) that every fade and colour change uses.
namespace Motion {
QEasingCurve easeIn();
QEasingCurve easeOut();
QEasingCurve easeInOut();
}

}
