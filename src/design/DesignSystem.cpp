/*
 * Parses colours from hexadecimal text through colorFromHex, which relies on the local scanHex and
 * hexDigitValue. Each palette getter holds its parsed colour in a static that is built on the
 * first call. The accent getters reuse the numbered shades instead of parsing text. Easing curves
 * are made anew on every call from one cubic Bézier segment.
 */
#include "design/DesignSystem.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <limits>

namespace DS {

namespace {

// Accepts only the ASCII digits and the letters a to f in either case. Any other character,
// including other scripts' digits, gives -1, which ends a digit run.
int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads like the platform's hexadecimal scanner: leading blanks are skipped, an optional "0x"
// or "0X" prefix is allowed, the digit run ends at the first other character, and an overflow
// gives all ones with the rest of the run consumed.
std::uint64_t scanHex(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // The prefix is skipped only when a hex digit follows it, so "0x" alone or "0xg" reads as the
    // single digit 0.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')
        && hexDigitValue(text[i + 2]) >= 0)
        i += 2;

    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0)
            break;
        // Tested before the shift: above this bound the shift would push set bits past 64. The
        // flag records that, and the later digits are still consumed.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(digit);
    }
    return overflow ? std::numeric_limits<std::uint64_t>::max() : value;
}

QColor build(const char* hex)
{
    return colorFromHex(QString::fromLatin1(hex));
}

}

QColor colorFromHex(QStringView hex)
{
    QString cleaned = hex.trimmed().toString();
    cleaned.remove(u'#');
    const std::uint64_t value = scanHex(cleaned);
    // Only the low 24 bits count, so "#0012AB" gives red 0, green 18 and blue 171. An overflowing
    // run's all-ones result gives white.
    const int red = int((value >> 16) & 0xFF);
    const int green = int((value >> 8) & 0xFF);
    const int blue = int(value & 0xFF);
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), 1.0f);
}

namespace Colors {

// Function-local statics: built once, on first read, safely against concurrent first reads.
#define DS_COLOR(member, hex)                                                                      \
    const QColor& member()                                                                         \
    {                                                                                              \
        static const QColor color = build(hex);                                                    \
        return color;                                                                              \
    }

DS_COLOR(background, "#FAFAF8")
DS_COLOR(surface1, "#F4F2EE")
DS_COLOR(surface2, "#FFFFFF")
DS_COLOR(surface3, "#F0EDE8")
DS_COLOR(borderSubtle, "#E5E1DA")
DS_COLOR(borderStrong, "#CFC9C0")
DS_COLOR(textPrimary, "#1A1A1A")
DS_COLOR(textSecondary, "#6E6963")
DS_COLOR(textTertiary, "#9C968E")
DS_COLOR(textOnAccent, "#1F1300")
DS_COLOR(blue500, "#FF7A14")
DS_COLOR(blue600, "#FF7000")
DS_COLOR(blue700, "#E06000")
DS_COLOR(destructiveText, "#D0342C")
DS_COLOR(success, "#34C759")
DS_COLOR(warning, "#FFB340")
DS_COLOR(overlayCursorBlue, "#FF7000")

#undef DS_COLOR

const QColor& accent()
{
    // Returns blue600's own static, not a copy, so both names refer to one object.
    return blue600();
}

const QColor& accentText()
{
    return blue700();
}

const QColor& accentSubtle()
{
    static const QColor color = [] {
        QColor c = blue500();
        // colorFromHex always sets alpha to 1.0, so the result has alpha 0.1.
        c.setAlphaF(c.alphaF() * 0.1f);
        return c;
    }();
    return color;
}

}

namespace Motion {

namespace {
QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // QEasingCurve's spline starts at (0,0); this single segment ends at (1,1) and uses the two
    // given control points.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
}

QEasingCurve easeIn()
{
    return bezier(0.42, 0.0, 1.0, 1.0);
}

QEasingCurve easeOut()
{
    return bezier(0.0, 0.0, 0.58, 1.0);
}

QEasingCurve easeInOut()
{
    return bezier(0.42, 0.0, 0.58, 1.0);
}

}

}
