#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <span>

namespace DS {

// Where a symbol's glyph comes from: the Material Design icon font, or the desktop's default
// sans font for the one shape the icon font lacks.
enum class SymbolFace { iconFont, systemFont };

struct SymbolGlyph {
    const char* name;
    char32_t codepoint;
    SymbolFace face;
};

}

// The one table from symbol names to glyphs, and the QML singleton `Symbols` that the Symbol
// component draws from. The icon font is read from its installed file on first use.
class SymbolTable : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbols)
    QML_SINGLETON

public:
    using QObject::QObject;

    static std::span<const DS::SymbolGlyph> entries();
    // nullptr for a name the table does not hold.
    static const DS::SymbolGlyph* find(QStringView name);

    // Family name of the loaded icon font; empty when its file cannot be loaded (warned once).
    static QString iconFontFamily();
    // The font family a glyph of `face` is drawn in.
    static QString family(DS::SymbolFace face);

    // The text to draw for `name`, empty when there is nothing to draw: an unknown name (warned
    // once per name) or an icon font that failed to load.
    static QString glyphText(QStringView name);

    // The symbol drawn centred in a square image of `pixelSize`, for places outside QML (the
    // tray icon). A null image when glyphText() is empty.
    static QImage image(QStringView name, int pixelSize, const QColor& color);

    Q_INVOKABLE QString glyph(const QString& name) const { return glyphText(name); }
    Q_INVOKABLE QString fontFamily(const QString& name) const;
};
