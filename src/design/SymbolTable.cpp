/*
 * Maps symbol names to glyphs through a fixed table and turns a name into the text, font family or
 * image used to draw it. glyphText resolves a name with find and returns empty for icon-font
 * glyphs while iconFontFamily is empty. image builds on glyphText and family, so any name it draws
 * is one that find holds. The icon font is registered on the first call only, and each failing
 * font path or unknown name is warned about at most once.
 */
#include "design/SymbolTable.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QSet>

#include <algorithm>

using DS::SymbolFace;
using DS::SymbolGlyph;

namespace {

// A short alias that keeps the table rows short.
constexpr SymbolFace icon = SymbolFace::iconFont;

// Symbol names as the views use them, each with its icon-font codepoint.
constexpr SymbolGlyph table[] = {
    {"arrow.up", 0xE5D8, icon},                     // arrow_upward
    {"arrow.up.forward.app.fill", 0xE89E, icon},    // open_in_new
    {"bubble.left.fill", 0xE0CA, icon},             // chat_bubble
    {"camera.viewfinder", 0xE3B4, icon},            // center_focus_strong
    {"chevron.down", 0xE5CF, icon},                 // expand_more
    {"clock.arrow.2.circlepath", 0xE923, icon},     // update
    {"clock.arrow.circlepath", 0xE889, icon},       // history
    {"exclamationmark.triangle.fill", 0xE002, icon}, // warning
    {"message.badge.waveform", 0xEB9D, icon},       // mark_unread_chat_alt
    {"mic.fill", 0xE029, icon},                     // mic
    {"play.fill", 0xE037, icon},                    // play_arrow
    {"plus", 0xE145, icon},                         // add
    {"power", 0xE8AC, icon},                        // power_settings_new
    // A single four-pointed star: the icon font has none, the sans font's U+2726 is one.
    {"sparkle", 0x2726, SymbolFace::systemFont},
    {"sparkles", 0xE65F, icon},                     // auto_awesome
    {"terminal", 0xEB8E, icon},                     // terminal
    {"trash", 0xE92E, icon},                        // delete_outline
};

// Serialises access to the set of keys already warned about.
QMutex warnedMutex;

void warnOnce(const QString& key, const char* what)
{
    // Font paths and symbol names share this set as keys.
    static QSet<QString> warned;
    QMutexLocker lock(&warnedMutex);
    if (warned.contains(key))
        return;
    warned.insert(key);
    qWarning("Symbol: %s: %s", what, qPrintable(key));
}

}

std::span<const SymbolGlyph> SymbolTable::entries()
{
    return table;
}

const SymbolGlyph* SymbolTable::find(QStringView name)
{
    // A linear search over the table; names are plain char strings, so they are compared as
    // Latin-1 views.
    const auto it = std::find_if(std::begin(table), std::end(table), [name](const SymbolGlyph& g) {
        return name == QLatin1StringView(g.name);
    });
    return it == std::end(table) ? nullptr : it;
}

QString SymbolTable::iconFontFamily()
{
    // Initialised once: the font is added to the database on the first call, and a failed load is
    // cached as an empty family and not retried.
    static const QString family = [] {
        const QString path = QStringLiteral(QUORLFENNET_ICON_FONT);
        const int id = QFontDatabase::addApplicationFont(path);
        // A negative id means the file was not added; the family list then stays empty and the
        // warning path runs.
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            warnOnce(path, "cannot load the icon font");
            return QString();
        }
        return families.first();
    }();
    return family;
}

QString SymbolTable::family(SymbolFace face)
{
    return face == SymbolFace::iconFont ? iconFontFamily() : QGuiApplication::font().family();
}

QString SymbolTable::glyphText(QStringView name)
{
    const SymbolGlyph* glyph = find(name);
    if (!glyph) {
        // An empty name returns empty without a warning.
        if (!name.isEmpty())
            warnOnce(name.toString(), "unknown symbol name");
        return QString();
    }
    // With the icon font missing, nothing is drawn rather than the codepoint in some other font.
    if (glyph->face == SymbolFace::iconFont && iconFontFamily().isEmpty())
        return QString();
    const char32_t codepoint = glyph->codepoint;
    // fromUcs4 turns the single codepoint into one or two UTF-16 units.
    return QString::fromUcs4(&codepoint, 1);
}

QString SymbolTable::fontFamily(const QString& name) const
{
    const SymbolGlyph* glyph = find(name);
    // An unknown name falls back to the application font's family.
    return glyph ? family(glyph->face) : QGuiApplication::font().family();
}

QImage SymbolTable::image(QStringView name, int pixelSize, const QColor& color)
{
    const QString text = glyphText(name);
    // A non-positive size gives a null image, as empty text does.
    if (text.isEmpty() || pixelSize <= 0)
        return QImage();
    QImage picture(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // find cannot return null here, since glyphText returns non-empty text only for a name in the
    // table.
    QFont font(family(find(name)->face));
    font.setPixelSize(pixelSize);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(picture.rect(), Qt::AlignCenter, text);
    return picture;
}
