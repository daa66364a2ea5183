/*
 * Qt Test cases for the design module, each checking one piece through its C++ interface and,
 * where there is one, through the QML import QuorlFennet.Design as DS. Data-driven cases pair a
 * _data function that fills named rows with a test function that fetches each row's columns by
 * name. Scene tests build an inline QML item with showScene, show it in a QQuickView, then drive
 * it with synthesized mouse and key events and read back properties, the cursor or the grabbed
 * frame. initTestCase picks the software renderer first, so every window made later draws with it.
 */
#include "design/DeferredCall.h"
#include "design/DesignSystem.h"
#include "design/SymbolTable.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

// Links in the static QML plugin so that "import QuorlFennet.Design" resolves in every engine
// created here.
Q_IMPORT_QML_PLUGIN(QuorlFennet_DesignPlugin)

namespace {

// A view over an inline QML scene that imports the design module as DS.
std::unique_ptr<QQuickView> showScene(const QByteArray& body, int width = 200, int height = 100)
{
    // The view is made first so the component is compiled on the view's own engine, the one that
    // will host the root.
    auto view = std::make_unique<QQuickView>();
    QQmlComponent component(view->engine());
    // The two import lines are put in front of the body, so the body must start with the root
    // object; the URL only names the source in error messages.
    component.setData("import QtQuick\nimport QuorlFennet.Design as DS\n" + body,
                      QUrl(QStringLiteral("inline.qml")));
    // On a syntax or import error the errors are logged and nullptr returned; callers QVERIFY the
    // result, so a broken scene ends the test at once.
    if (!component.isReady()) {
        qWarning() << component.errors();
        return nullptr;
    }
    // A root that is not a QQuickItem also gives nullptr.
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root)
        return nullptr;
    // An empty URL and no component hand the already created root to the view.
    view->setContent(QUrl(), nullptr, root);
    view->resize(width, height);
    view->show();
    // Waits for exposure so later mouse moves, cursor checks and grabs act on a shown window; a
    // timeout gives nullptr.
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    return view;
}

// Scene coordinates rounded to whole pixels, as the QTest mouse functions take window points; an
// item at (100, 40) sized 60 by 20 gives (130, 50).
QPoint centreOf(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}

class tst_DesignSystem : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must run before any QQuickWindow exists, as the choice only applies to windows created
        // afterwards.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void colorFromHex_data();
    void colorFromHex();
    void palette_data();
    void palette();
    void derivedColoursAreTheirSources();
    void everySymbolDrawsFromItsFont_data();
    void everySymbolDrawsFromItsFont();
    void unknownSymbolDrawsNothingAndWarnsOnce();
    void symbolComponentDrawsTheGlyph();
    void motionCurves_data();
    void motionCurves();
    void textButtonStyle();
    void cursorOverlays();
    void scrollIndicator();
    void deferredCallRunsOnceOnTheNextTurn();
};

void tst_DesignSystem::colorFromHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    // 0xFA is 250 and 0xF8 is 248, so all three spellings name the same colour.
    QTest::newRow("with number sign") << "#FAFAF8" << 250 << 250 << 248;
    QTest::newRow("without number sign") << "FAFAF8" << 250 << 250 << 248;
    QTest::newRow("lower case, blank before, newline after") << " #fafaf8\n" << 250 << 250 << 248;
    // Empty, lone sign and non-hex input all read as zero, i.e. opaque black.
    QTest::newRow("empty") << "" << 0 << 0 << 0;
    QTest::newRow("lone number sign") << "#" << 0 << 0 << 0;
    QTest::newRow("no leading hex digit") << "zz" << 0 << 0 << 0;
    // "FFF" is read as the number 0xFFF, so blue takes 0xFF, green 0x0F (15) and red 0.
    QTest::newRow("three digits are no shorthand") << "#FFF" << 0 << 15 << 255;
    // 0xFF7000CC keeps its low 24 bits: red 0x70, green 0x00, blue 0xCC.
    QTest::newRow("eight digits: the last six count") << "#FF7000CC" << 0x70 << 0 << 0xCC;
    // Reading ends at "G", leaving 0x12, which lands in blue.
    QTest::newRow("scan stops at a non-digit") << "#12G456" << 0 << 0 << 0x12;
    // With the signs removed the text is "FF7000".
    QTest::newRow("every number sign is removed") << "#FF#70#00" << 0xFF << 0x70 << 0x00;
    // Sixteen digits still fit 64 bits; the low three bytes are AB, CD, EF.
    QTest::newRow("sixteen digits") << "0123456789ABCDEF" << 0xAB << 0xCD << 0xEF;
    // A seventeenth digit overflows 64 bits; the expected all-255 result is every bit set.
    QTest::newRow("overflow saturates") << "123456789ABCDEF01" << 255 << 255 << 255;
    QTest::newRow("0x prefix") << "0x0000FF" << 0 << 0 << 255;
}

void tst_DesignSystem::colorFromHex()
{
    QFETCH(QString, text);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);

    const QColor color = DS::colorFromHex(text);
    QCOMPARE(color.spec(), QColor::Rgb);
    // The expected channel is cast to float so both sides of the comparison have the same type as
    // redF().
    QCOMPARE(color.redF(), float(red / 255.0));
    QCOMPARE(color.greenF(), float(green / 255.0));
    QCOMPARE(color.blueF(), float(blue / 255.0));
    // Alpha is never taken from the text, so even eight digits give an opaque colour.
    QCOMPARE(color.alphaF(), 1.0f);
}

void tst_DesignSystem::palette_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QColor>("cpp");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<float>("alpha");

    struct Row {
        const char* member;
        // A pointer to the accessor, which returns a reference; the derived-colour test relies on
        // those references being shared objects.
        const QColor& (*colour)();
        const char* hex;
        float alpha;
    };
    using namespace DS::Colors;
    const Row rows[] = {
        {"background", background, "#FAFAF8", 1},
        {"surface1", surface1, "#F4F2EE", 1},
        {"surface2", surface2, "#FFFFFF", 1},
        {"surface3", surface3, "#F0EDE8", 1},
        {"borderSubtle", borderSubtle, "#E5E1DA", 1},
        {"borderStrong", borderStrong, "#CFC9C0", 1},
        {"textPrimary", textPrimary, "#1A1A1A", 1},
        {"textSecondary", textSecondary, "#6E6963", 1},
        {"textTertiary", textTertiary, "#9C968E", 1},
        {"textOnAccent", textOnAccent, "#1F1300", 1},
        {"blue500", blue500, "#FF7A14", 1},
        {"blue600", blue600, "#FF7000", 1},
        {"blue700", blue700, "#E06000", 1},
        {"accent", accent, "#FF7000", 1},
        {"accentText", accentText, "#E06000", 1},
        {"accentSubtle", accentSubtle, "#FF7A14", 0.1f},
        {"destructiveText", destructiveText, "#D0342C", 1},
        {"success", success, "#34C759", 1},
        {"warning", warning, "#FFB340", 1},
        {"overlayCursorBlue", overlayCursorBlue, "#FF7000", 1},
    };
    // The accessor is called here, so the cpp column holds that colour's value at data time.
    for (const Row& row : rows)
        QTest::newRow(row.member) << row.member << row.colour() << row.hex << row.alpha;
}

// Each member in C++ and as DS.Colors.<member> in QML, against the palette's value.
void tst_DesignSystem::palette()
{
    QFETCH(QString, member);
    QFETCH(QColor, cpp);
    QFETCH(QString, hex);
    QFETCH(float, alpha);

    // A fresh engine per row, so each member is resolved through a clean import.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QuorlFennet.Design as DS\nQtObject { property color value: DS.Colors."
                          + member.toLatin1() + " }",
                      QUrl(QStringLiteral("palette.qml")));
    // The object is owned here; it is null when DS.Colors has no such member, and the error text
    // then explains why.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    const QColor qml = object->property("value").value<QColor>();

    for (const QColor& colour : {cpp, qml}) {
        // HexRgb drops alpha and writes lower case, so it is upper-cased to match the table; alpha
        // is checked on its own below.
        QCOMPARE(colour.name(QColor::HexRgb).toUpper(), hex);
        // Channels are stored in 16 bits: 0.1 is kept as 6554/65535.
        QVERIFY2(qAbs(colour.alphaF() - alpha) <= 1.0f / 65535, qPrintable(QString::number(colour.alphaF())));
    }
}

void tst_DesignSystem::derivedColoursAreTheirSources()
{
    // Comparing addresses proves accent() hands back the very object blue600() does, not an equal
    // copy.
    QCOMPARE(&DS::Colors::accent(), &DS::Colors::blue600());
    QCOMPARE(&DS::Colors::accentText(), &DS::Colors::blue700());
    QColor subtle = DS::Colors::accentSubtle();
    // accentSubtle is blue500 with its alpha scaled by 0.1; with alpha reset to 1 the two must
    // match exactly.
    QVERIFY(qAbs(subtle.alphaF() - DS::Colors::blue500().alphaF() * 0.1f) <= 1.0f / 65535);
    subtle.setAlphaF(1);
    QCOMPARE(subtle, DS::Colors::blue500());
}

void tst_DesignSystem::everySymbolDrawsFromItsFont_data()
{
    QTest::addColumn<QString>("name");
    // One row per table entry, named after the symbol, so a new entry is tested with no change
    // here.
    for (const DS::SymbolGlyph& glyph : SymbolTable::entries())
        QTest::newRow(glyph.name) << QString::fromLatin1(glyph.name);
}

// The glyph is in the font the table names (not left to a fallback font) and rasterises to
// something visible.
void tst_DesignSystem::everySymbolDrawsFromItsFont()
{
    QFETCH(QString, name);
    const DS::SymbolGlyph* glyph = SymbolTable::find(name);
    QVERIFY(glyph);

    // 32 px matches the image size asked for below.
    QFont font(SymbolTable::family(glyph->face));
    font.setPixelSize(32);
    const QRawFont raw = QRawFont::fromFont(font);
    QVERIFY(raw.isValid());
    // Only icon-font entries are checked by family; other faces need only cover the codepoint.
    if (glyph->face == DS::SymbolFace::iconFont)
        QCOMPARE(raw.familyName(), SymbolTable::iconFontFamily());
    QVERIFY2(raw.supportsCharacter(uint(glyph->codepoint)), qPrintable(raw.familyName()));

    const QImage image = SymbolTable::image(name, 32, Qt::red);
    QCOMPARE(image.size(), QSize(32, 32));
    // Counts pixels more than half opaque; at least 20 of the 1024 must be inked for the glyph to
    // count as visible.
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    QVERIFY2(inked >= 20, qPrintable(QString::number(inked)));
}

void tst_DesignSystem::unknownSymbolDrawsNothingAndWarnsOnce()
{
    QTest::ignoreMessage(QtWarningMsg, "Symbol: unknown symbol name: no.such.symbol");
    // ignoreMessage accepts exactly one such warning; failOnWarning turns any further one into a
    // failure, so the second lookup and the image call prove the name warns once.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("unknown symbol name")));
    QVERIFY(SymbolTable::glyphText(u"no.such.symbol").isEmpty());
    QVERIFY(SymbolTable::glyphText(u"no.such.symbol").isEmpty());
    // An unknown name yields a null image, not a blank one.
    QVERIFY(SymbolTable::image(u"no.such.symbol", 16, Qt::red).isNull());
    QVERIFY(SymbolTable::glyphText(u"").isEmpty()); // an unset name is not worth a warning
}

void tst_DesignSystem::symbolComponentDrawsTheGlyph()
{
    // The second DS.Symbol below is expected to warn once about its name.
    QTest::ignoreMessage(QtWarningMsg, "Symbol: unknown symbol name: not.a.symbol");
    // A 48 by 24 window: the known symbol fills x 0 to 23, the unknown one x 24 to 47, over white.
    auto view = showScene(R"(
        Rectangle {
            color: "white"
            Row {
                DS.Symbol { objectName: "known"; name: "arrow.up"; size: 24; color: "#ff0000" }
                DS.Symbol { objectName: "unknown"; name: "not.a.symbol"; size: 24; color: "#ff0000" }
            }
        })", 48, 24);
    QVERIFY(view);
    auto* known = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("known"));
    auto* unknown = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("unknown"));
    QVERIFY(known && unknown);
    QCOMPARE(known->size(), QSizeF(24, 24));
    // An unknown name still keeps its size, so the layout does not shift.
    QCOMPARE(unknown->size(), QSizeF(24, 24));

    const QImage frame = view->grabWindow();
    // Counts strongly red pixels in the 24 by 24 square starting at column left.
    auto redPixels = [&frame](int left) {
        int count = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = left; x < left + 24; ++x) {
                const QColor c = frame.pixelColor(x, y);
                count += c.red() > 200 && c.green() < 100 && c.blue() < 100 ? 1 : 0;
            }
        return count;
    };
    QVERIFY2(redPixels(0) >= 20, qPrintable(QString::number(redPixels(0))));
    // Not one red pixel: the unknown symbol draws nothing over the white background.
    QCOMPARE(redPixels(24), 0);
}

void tst_DesignSystem::motionCurves_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QEasingCurve>("cpp");
    // Checked at 0.25, 0.5 and 0.75 progress.
    QTest::addColumn<QList<qreal>>("expected"); // at progress 0.25, 0.5 and 0.75

    QTest::newRow("easeIn") << "easeIn" << DS::Motion::easeIn() << QList<qreal>{0.0935, 0.3154, 0.6219};
    // easeOut mirrors easeIn: 1 − 0.6219 = 0.3781 at a quarter, and so on.
    QTest::newRow("easeOut") << "easeOut" << DS::Motion::easeOut() << QList<qreal>{0.3781, 0.6846, 0.9065};
    // easeInOut is symmetric about the midpoint, hence exactly 0.5 there.
    QTest::newRow("easeInOut") << "easeInOut" << DS::Motion::easeInOut() << QList<qreal>{0.1292, 0.5, 0.8708};
}

// The standard cubic-Bézier curves, in C++ and as assigned to a QML animation's easing.
void tst_DesignSystem::motionCurves()
{
    QFETCH(QString, member);
    QFETCH(QEasingCurve, cpp);
    QFETCH(QList<qreal>, expected);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The QML side assigns DS.Motion.<member> straight to the animation's easing property.
    component.setData("import QtQuick\nimport QuorlFennet.Design as DS\nNumberAnimation { easing: DS.Motion."
                          + member.toLatin1() + " }",
                      QUrl(QStringLiteral("motion.qml")));
    std::unique_ptr<QObject> animation(component.create());
    QVERIFY2(animation, qPrintable(component.errorString()));
    const QEasingCurve qml = animation->property("easing").value<QEasingCurve>();

    for (const QEasingCurve& curve : {cpp, qml}) {
        QCOMPARE(curve.type(), QEasingCurve::BezierSpline);
        // Expected values are rounded to four places, so 0.002 leaves room for that and for the
        // spline's own approximation.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(qAbs(curve.valueForProgress(0.25 * (i + 1)) - expected[i]) < 0.002,
                     qPrintable(QString::number(curve.valueForProgress(0.25 * (i + 1)))));
    }
}

void tst_DesignSystem::textButtonStyle()
{
    // The default 200 by 100 window, with the button well away from the top-left corner used below
    // as an outside point.
    auto view = showScene(R"(
        Item {
            property int clicks: 0
            DS.DSTextButtonStyle {
                objectName: "button"; x: 100; y: 40; fontSize: 12; text: "Cancel"
                onClicked: parent.clicks++
            }
        })");
    QVERIFY(view);
    auto* button = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("button"));
    QVERIFY(button);
    // The label is the button's contentItem; its font and colour carry the style.
    auto* label = button->property("contentItem").value<QQuickItem*>();
    QVERIFY(label);
    auto labelColour = [label] { return label->property("color").value<QColor>(); };

    const QFont font = label->property("font").value<QFont>();
    QCOMPARE(font.pixelSize(), 12);
    QCOMPARE(font.weight(), QFont::Medium);
    // No family is set, so the application's default font is expected.
    QCOMPARE(font.family(), QGuiApplication::font().family());
    QCOMPARE(labelColour(), DS::Colors::textTertiary());

    // Hover: pointing hand at once, colour eased over to primary rather than switched.
    QTest::mouseMove(view.get(), QPoint(10, 10));
    // Moving first to an outside point makes this move a fresh entry, so hover starts now.
    QTest::mouseMove(view.get(), centreOf(button));
    QVERIFY(button->property("isHovered").toBool());
    QCOMPARE(view->cursor().shape(), Qt::PointingHandCursor);
    // Right after entry the colour has not moved yet; it reaches primary only through an animation
    // within a second.
    QCOMPARE(labelColour(), DS::Colors::textTertiary());
    QTRY_COMPARE_WITH_TIMEOUT(labelColour(), DS::Colors::textPrimary(), 1000);

    // A click still reaches the button.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, centreOf(button));
    QCOMPARE(view->rootObject()->property("clicks").toInt(), 1);

    QTest::mouseMove(view.get(), QPoint(10, 10));
    // Leaving may settle a little later, hence the retry.
    QTRY_VERIFY(!button->property("isHovered").toBool());
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    QTRY_COMPARE_WITH_TIMEOUT(labelColour(), DS::Colors::textTertiary(), 1000);

    // Held down without the pointer over it (keyboard press): primary too.
    button->forceActiveFocus();
    // The pointer sits outside, so only the keyboard press can make the colour primary here.
    QTest::keyPress(view.get(), Qt::Key_Space);
    QVERIFY(button->property("pressed").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(labelColour(), DS::Colors::textPrimary(), 1000);
    QTest::keyRelease(view.get(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(labelColour(), DS::Colors::textTertiary(), 1000);
}

// The overlays change only the cursor: clicks, focus, typing and selection reach what lies
// beneath.
void tst_DesignSystem::cursorOverlays()
{
    // The pointer overlay sits inside a 60 by 40 MouseArea and follows the root's canSend; the
    // I-beam overlay is the frame's later child, so it lies above the TextInput, which is inset at
    // (30, 10) and sized 160 by 20.
    auto view = showScene(R"(
        Item {
            property bool canSend: true
            property int clicks: 0
            MouseArea {
                objectName: "button"; x: 0; y: 0; width: 60; height: 40
                onClicked: parent.clicks++
                DS.PointerCursor { isEnabled: parent.parent.canSend }
            }
            Rectangle {
                x: 0; y: 50; width: 200; height: 40; border.width: 1
                TextInput {
                    objectName: "field"; x: 30; y: 10; width: 160; height: 20; selectByMouse: true
                }
                DS.IBeamCursorView {}
            }
        })", 200, 100);
    QVERIFY(view);
    QObject* root = view->rootObject();
    auto* button = root->findChild<QQuickItem*>(QStringLiteral("button"));
    auto* field = root->findChild<QQuickItem*>(QStringLiteral("field"));
    QVERIFY(button && field);

    // (150, 20) is over neither overlay.
    QTest::mouseMove(view.get(), QPoint(150, 20));
    QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(view.get(), QPoint(5, 5));
    QTRY_COMPARE(view->cursor().shape(), Qt::PointingHandCursor);
    // (55, 35) is near the far corner of the button, still inside it.
    QTest::mouseMove(view.get(), QPoint(55, 35));
    QCOMPARE(view->cursor().shape(), Qt::PointingHandCursor);
    // The click lands on the MouseArea even though the overlay covers it.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(30, 20));
    QCOMPARE(root->property("clicks").toInt(), 1);

    // Switched off, the cursor over the button is left alone; switched on again, it is back.
    root->setProperty("canSend", false);
    // Out and back in, so the cursor is worked out afresh on entry.
    QTest::mouseMove(view.get(), QPoint(150, 20));
    QTest::mouseMove(view.get(), QPoint(30, 20));
    QTRY_COMPARE(view->cursor().shape(), Qt::ArrowCursor);
    root->setProperty("canSend", true);
    // A one-pixel move inside the button, without leaving, is enough to bring the hand back.
    QTest::mouseMove(view.get(), QPoint(31, 20));
    QTRY_COMPARE(view->cursor().shape(), Qt::PointingHandCursor);

    // The I-beam over the whole frame of the field, not only over its text area.
    QTest::mouseMove(view.get(), QPoint(3, 52));
    // (3, 52) lies in the frame (y 50 to 90) but outside the field (x 30 to 190, y 60 to 80).
    QTRY_COMPARE(view->cursor().shape(), Qt::IBeamCursor);
    // (198, 88), near the frame's opposite corner, is also outside the field.
    QTest::mouseMove(view.get(), QPoint(198, 88));
    QCOMPARE(view->cursor().shape(), Qt::IBeamCursor);

    // (100, 70) is inside the field; focus has to come through the overlay lying above it.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(100, 70));
    QTRY_VERIFY(field->hasActiveFocus());
    for (const Qt::Key key : {Qt::Key_H, Qt::Key_E, Qt::Key_L, Qt::Key_L, Qt::Key_O})
        QTest::keyClick(view.get(), key);
    QCOMPARE(field->property("text").toString(), QStringLiteral("hello"));

    // A drag across the text selects it.
    const int textRight = qRound(field->mapToScene(QPointF(field->property("contentWidth").toReal(), 0)).x());
    // The drag starts 20 px right of the text's end, found from contentWidth in scene coordinates.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(textRight + 20, 70));
    QTest::mouseMove(view.get(), QPoint(60, 70));
    // Ends at x 31, one pixel inside the field's left edge at scene x 30, before the first letter,
    // so every letter is covered.
    QTest::mouseMove(view.get(), QPoint(31, 70));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(31, 70));
    QCOMPARE(field->property("selectedText").toString(), QStringLiteral("hello"));
}

// The bar stands along the view's right edge, as long as the share of the content in sight,
// shows while the view moves and fades out after it stops; content that fits shows none. On very
// long content it keeps a length that can be seen and still goes from end to end of its track.
void tst_DesignSystem::scrollIndicator()
{
    // Three 100 px tall Flickables side by side, with content 400, 60 and 20000 px tall.
    auto view = showScene(R"(
        Item {
            Flickable {
                objectName: "long"; width: 100; height: 100; contentHeight: 400
                DS.ScrollIndicator.vertical: DS.ScrollIndicator { objectName: "longIndicator" }
            }
            Flickable {
                objectName: "short"; x: 100; width: 100; height: 100; contentHeight: 60
                DS.ScrollIndicator.vertical: DS.ScrollIndicator { objectName: "shortIndicator" }
            }
            Flickable {
                objectName: "veryLong"; x: 200; width: 100; height: 100; contentHeight: 20000
                DS.ScrollIndicator.vertical: DS.ScrollIndicator { objectName: "veryLongIndicator" }
            }
        })");
    QVERIFY(view);
    QObject* const root = view->rootObject();
    auto* const flickable = root->findChild<QQuickItem*>(QStringLiteral("long"));
    auto* const indicator = root->findChild<QQuickItem*>(QStringLiteral("longIndicator"));
    auto* const shortIndicator = root->findChild<QQuickItem*>(QStringLiteral("shortIndicator"));
    QVERIFY(flickable && indicator && shortIndicator);
    auto* const bar = indicator->property("contentItem").value<QQuickItem*>();
    auto* const shortBar = shortIndicator->property("contentItem").value<QQuickItem*>();
    QVERIFY(bar && shortBar);

    QCOMPARE(indicator->parentItem(), flickable);
    QCOMPARE(indicator->x() + indicator->width(), flickable->width());
    QCOMPARE(indicator->height(), flickable->height());
    QVERIFY(indicator->width() > 0);
    // 60 px of content fits in 100, so its bar is hidden.
    QVERIFY(!shortBar->isVisible());
    // Before any movement the bar is fully transparent.
    QCOMPARE(bar->opacity(), 0.0);

    // Flicks with vertical velocity −1500; the later contentY check shows it scrolled down.
    QVERIFY(QMetaObject::invokeMethod(flickable, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, -1500)));
    QTRY_VERIFY(indicator->property("active").toBool());
    QVERIFY(bar->isVisible());
    QVERIFY(bar->opacity() > 0);
    // A quarter of the content is in sight, so a quarter of the length inside the padding.
    const qreal track = indicator->height() - indicator->property("topPadding").toReal()
                        - indicator->property("bottomPadding").toReal();
    // 100 of 400 px are in sight; with no padding a 100 px track would give a 25 px bar.
    QCOMPARE(bar->height(), track / 4);

    QTRY_VERIFY(!flickable->property("moving").toBool());
    QVERIFY(flickable->property("contentY").toReal() > 0);
    // After the motion stops the bar fades back to zero.
    QTRY_COMPARE(bar->opacity(), 0.0);

    // Half a percent in sight: the bar keeps its least length, and where it stands is still the
    // share scrolled through.
    auto* const veryLong = root->findChild<QQuickItem*>(QStringLiteral("veryLong"));
    auto* const veryLongIndicator = root->findChild<QQuickItem*>(QStringLiteral("veryLongIndicator"));
    QVERIFY(veryLong && veryLongIndicator);
    auto* const veryLongBar = veryLongIndicator->property("contentItem").value<QQuickItem*>();
    const qreal least = veryLongIndicator->property("minimumLength").toReal();
    // The least length is at least six bar widths and no more than the long bar's length.
    QVERIFY(least >= 6 * veryLongBar->width() && least <= track / 4);
    for (const qreal scrolled : {0.0, 0.25, 0.5, 1.0}) {
        // The largest contentY is 20000 − 100 = 19900; each pass scrolls through the given share
        // of it.
        veryLong->setProperty("contentY", scrolled * (20000 - 100));
        // 100 / 20000 = 0.5 % of the track would be far shorter than the least length, so the bar
        // holds that length.
        QCOMPARE(veryLongBar->height(), least);
        // Position is topPadding + scrolled × (track − least), so at 1.0 the bar's end meets the
        // track's end.
        QCOMPARE(veryLongBar->y(), veryLongIndicator->property("topPadding").toReal() + scrolled * (track - least));
    }
}

// Defines main, which makes the application object and runs the private slots in their declared
// order.
QTEST_MAIN(tst_DesignSystem)

// However often it is asked for before then, the call is made once, on the event loop's next turn;
// a call asked for by its own handler waits for the turn after.
void tst_DesignSystem::deferredCallRunsOnceOnTheNextTurn()
{
    DeferredCall call;
    int runs = 0;
    // The handler asks again only on its first run, so exactly one more run should follow.
    connect(&call, &DeferredCall::triggered, this, [&] {
        if (++runs == 1)
            call.schedule();
    });
    // Three requests before any turn must merge into one call.
    for (int i = 0; i < 3; ++i)
        call.schedule();
    // Scheduling alone runs nothing.
    QCOMPARE(runs, 0);
    // Delivers the posted MetaCall events for call, as one turn of the event loop would.
    QCoreApplication::sendPostedEvents(&call, QEvent::MetaCall);
    QCOMPARE(runs, 1);
    // The request made inside the first run was left for this second delivery.
    QCoreApplication::sendPostedEvents(&call, QEvent::MetaCall);
    QCOMPARE(runs, 2);
    QCoreApplication::sendPostedEvents(&call, QEvent::MetaCall);
    // No request is pending any more, so a third delivery runs nothing.
    QCOMPARE(runs, 2);
}

#include "tst_DesignSystem.moc"
