#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class ScreenList;

// The tracking state of one display's cursor view: whether the mouse is on the display and where
// the companion cursor's centre goes, in the view's own coordinates (origin at the top left, y
// down). BlueCursorView.qml draws from it, under the name BlueCursorViewState. Main thread only.
class BlueCursorView : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BlueCursorViewState)
    QML_UNCREATABLE("Made by the cursor overlay for each display")
    Q_PROPERTY(QPointF cursorPosition READ cursorPosition NOTIFY cursorPositionChanged)
    Q_PROPERTY(bool isCursorOnThisScreen READ isCursorOnThisScreen NOTIFY isCursorOnThisScreenChanged)
    Q_PROPERTY(double cursorOpacity READ cursorOpacity NOTIFY cursorOpacityChanged)
    Q_PROPERTY(QRectF screenFrame READ screenFrame CONSTANT)
    // What the view draws, as it tells it (glyphShape() follows it): the glyph it shows (-1 for
    // none, else the voice state whose glyph it is), that glyph's centre as it trails the pointer,
    // and the level meter's bar heights.
    Q_PROPERTY(int shownGlyph READ shownGlyph WRITE setShownGlyph NOTIFY glyphShapeChanged)
    Q_PROPERTY(QPointF glyphCentre READ glyphCentre WRITE setGlyphCentre NOTIFY glyphShapeChanged)
    Q_PROPERTY(QVariantList barHeights READ barHeightList WRITE setBarHeights NOTIFY glyphShapeChanged)
    // Whether a compositing manager blends the window with the desktop. Where none does, the window
    // is cut to glyphShape(), the view fills it with the glyphs' colour, and the spinner's turn is
    // the shape's, in steps of spinnerStepMs, while the arc itself stays still.
    Q_PROPERTY(bool blendsWithDesktop READ blendsWithDesktop NOTIFY blendsWithDesktopChanged)

public:
    // The cursor sits this far right of and below the pointer.
    static constexpr QPointF cursorOffset{35, 25};
    static constexpr int trackingIntervalMs = 16;
    // The spinner turns once in 0.8 s, 25 steps of 32 ms where the window's shape shows the turn.
    static constexpr int spinnerSteps = 25;
    static constexpr int spinnerStepMs = 32;

    // The cursor's centre in the view of the display at `frame` for the mouse at `mouse`.
    static QPointF cursorPositionFor(const QRectF& frame, const QPointF& mouse);
    // The pixels the glyph `shownGlyph` (a voice state, -1 for none) covers around `centre`, in
    // the view's coordinates, where its colour is at least half opaque: the turned triangle, the
    // level meter's bars, the spinner's arc from halfway along its fade to its head, turned
    // clockwise by `spinnerStep` of spinnerSteps. Glows are left out. Never empty: without a glyph,
    // one pixel outside the view.
    static QRegion glyphShapeFor(int shownGlyph, QPointF centre, const QList<qreal>& barHeights,
                                 int spinnerStep = 0);

    // `screens` must outlive the view. The first drawing already has the mouse's position.
    BlueCursorView(const QRectF& screenFrame, const ScreenList& screens, QObject* parent = nullptr);

    // The view is on screen: track again at once, then every 16 ms; the cursor shows at once.
    void appear();
    // The view is gone: tracking stops.
    void disappear();

    QRectF screenFrame() const { return m_screenFrame; }
    QPointF cursorPosition() const { return m_cursorPosition; }
    bool isCursorOnThisScreen() const { return m_isCursorOnThisScreen; }
    double cursorOpacity() const { return m_cursorOpacity; }
    bool isTracking() const { return m_timer.isActive(); }

    int shownGlyph() const { return m_shownGlyph; }
    QPointF glyphCentre() const { return m_glyphCentre; }
    QList<qreal> barHeights() const { return m_barHeights; }
    void setShownGlyph(int glyph);
    void setGlyphCentre(QPointF centre);
    void setBarHeights(const QVariantList& heights);
    QVariantList barHeightList() const;
    QRegion glyphShape() const { return glyphShapeFor(m_shownGlyph, m_glyphCentre, m_barHeights, m_spinnerStep); }

    bool blendsWithDesktop() const { return m_blendsWithDesktop; }
    void setBlendsWithDesktop(bool blends);
    int spinnerStep() const { return m_spinnerStep; }
    // Whether the spinner's turn is being stepped through the window's shape.
    bool turnsSpinnerByShape() const { return m_spinnerTimer.isActive(); }

signals:
    void cursorPositionChanged();
    void isCursorOnThisScreenChanged();
    void cursorOpacityChanged();
    void glyphShapeChanged();
    void blendsWithDesktopChanged();

private:
    void track();
    // The spinner's steps run only while its turn is the window's shape and it is shown.
    void followSpinner();
    void stepSpinner();

    const QRectF m_screenFrame;
    const ScreenList& m_screens;
    QPointF m_cursorPosition;
    bool m_isCursorOnThisScreen = false;
    double m_cursorOpacity = 0;
    QTimer m_timer;
    int m_shownGlyph = -1;
    QPointF m_glyphCentre;
    QList<qreal> m_barHeights;
    bool m_blendsWithDesktop = true;
    int m_spinnerStep = 0;
    qint64 m_spinnerStepAtStart = 0;
    QTimer m_spinnerTimer;
    QElapsedTimer m_spinnerClock;
};
