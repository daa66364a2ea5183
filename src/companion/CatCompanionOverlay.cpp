#include "CatCompanionOverlay.h"

#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"
#include "platform/ScreenList.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QImageReader>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(QuorlFennet_CompanionPlugin)

namespace {

const QUrl kPanelUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Companion/CatCompanionOverlayWindow.qml"));

// The bubble's bottom edge: 6 points above the cat's top.
constexpr qreal kBubbleBottom = 63 + 6;
// Padding around the label inside the bubble, on each side.
constexpr qreal kLabelInsetX = 9;
constexpr qreal kLabelInsetY = 5;

const QString kCatPicture = QStringLiteral(":/quorlfennet/resources/cat.gif");
constexpr qreal kBubbleRadius = 9;

// The opaque pixels of each frame of the cat picture, fitted into the cat's box as the panel
// draws it.
QList<QRegion> catFrameShapes()
{
    QList<QRegion> shapes;
    QImageReader reader(kCatPicture);
    const QSize box = CatCompanionOverlay::catSize.toSize();
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        const QImage fitted = frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPoint inBox((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2);
        shapes.append(QRegion(QBitmap::fromImage(fitted.createAlphaMask(Qt::ThresholdAlphaDither))).translated(inBox));
        if (!reader.canRead())
            break;
    }
    return shapes;
}

// `region` mirrored within a box `width` wide.
QRegion mirrored(const QRegion& region, int width)
{
    QRegion result;
    for (const QRect& rect : region)
        result += QRect(width - rect.right() - 1, rect.y(), rect.width(), rect.height());
    return result;
}

// A frame in the panel's coordinates (y up) in the window's (y down).
QRectF toWindow(const QRectF& frame)
{
    return {frame.x(), CatCompanionOverlay::panelSize.height() - frame.y() - frame.height(), frame.width(),
            frame.height()};
}

}

CatCompanionOverlay::Step CatCompanionOverlay::nextStep(qreal x, qreal direction)
{
    const qreal next = x + direction * stepLength;
    if (next <= 0)
        return {0, 1};
    if (next >= walkEnd)
        return {walkEnd, -1};
    return {next, direction};
}

QRectF CatCompanionOverlay::bubbleFrameFor(QSizeF labelSize, qreal catX)
{
    const QSizeF size(labelSize.width() + 2 * kLabelInsetX, labelSize.height() + 2 * kLabelInsetY);
    const qreal catMidX = catX + catSize.width() / 2;
    // Against the right edge first, then the left one wins, also for a bubble wider than the panel.
    const qreal x = std::max<qreal>(0, std::min(panelSize.width() - size.width(), catMidX - size.width() / 2));
    return {QPointF(x, kBubbleBottom), size};
}

CatCompanionOverlay& CatCompanionOverlay::shared()
{
    // Never destroyed: it lives for the whole run. Its window goes when the application quits, so
    // that no window outlives the GUI.
    static CatCompanionOverlay* const instance = [] {
        auto* overlay = new CatCompanionOverlay();
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, overlay, [overlay] {
                overlay->m_walkTimer.stop();
                overlay->m_overlay.releaseWindow();
            });
        return overlay;
    }();
    return *instance;
}

CatCompanionOverlay::CatCompanionOverlay(Timing timing, QObject* parent)
    : QObject(parent), m_timing(timing),
      m_overlay(kPanelUrl, QStringLiteral("CatCompanionOverlay:"), {m_timing.fadeIn, {}, m_timing.fadeOut, {}})
{
    m_walkTimer.setInterval(m_timing.walkInterval);
    m_walkTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_walkTimer, &QTimer::timeout, this, &CatCompanionOverlay::stepWalk);
    connect(&m_overlay, &QuickOverlay::fadeFinished, this, [this] {
        // The end of a fade-out; a show since then keeps the panel up.
        if (!m_isVisible && m_overlay.window())
            m_overlay.window()->hide();
    });
    m_overlay.setShape([this] { return panelShape(); });
    connect(&m_panelState, &CatOverlayState::catFrameChanged, &m_overlay, &QuickOverlay::applyShape);
}

CatCompanionOverlay::~CatCompanionOverlay() = default;

void CatCompanionOverlay::setNeighbours(const ScreenList* screens)
{
    m_screens = screens;
}

void CatCompanionOverlay::setCompositing(const CompositingWatch* compositing)
{
    m_overlay.setCompositing(compositing);
}

void CatCompanionOverlay::show(const QString& text)
{
    createPanelIfNeeded();
    QQuickWindow* panel = m_overlay.window();
    if (!panel)
        return;
    m_panelState.setStatusText(text);
    layoutBubble();
    if (m_isVisible)
        return;
    m_isVisible = true;

    if (m_screens) {
        const QList<ScreenListEntry> screens = m_screens->screens();
        const auto main = std::find_if(screens.begin(), screens.end(), GlobalScreenSpace::isMainScreen);
        if (main != screens.end()) {
            const QRectF visible = m_screens->visibleFrame(*main);
            const QRectF frame(QPointF(visible.right() - panelSize.width() - rightInset, visible.top() + bottomInset),
                               panelSize);
            panel->setPosition(DesktopWindowPlacement::desktopTopLeft(frame));
        }
    }

    m_overlay.orderFrontFadingIn(WindowLevels::status);
    startWalking();
}

void CatCompanionOverlay::hide()
{
    if (!m_isVisible || !m_overlay.window())
        return;
    m_isVisible = false;
    m_walkTimer.stop();
    m_overlay.fadeOut();
}

void CatCompanionOverlay::createPanelIfNeeded()
{
    if (m_overlay.window())
        return;
    if (!m_overlay.ensureWindow({{QStringLiteral("overlayState"), QVariant::fromValue<QObject*>(&m_panelState)}}))
        return;
    m_catFrameShapes = catFrameShapes();
}

void CatCompanionOverlay::layoutBubble()
{
    if (!m_overlay.window())
        return;
    m_bubbleFrame = bubbleFrameFor(m_panelState.labelSize(), m_catX);
    m_panelState.setBubbleFrame(toWindow(m_bubbleFrame));
    m_overlay.applyShape();
}

QRegion CatCompanionOverlay::panelShape() const
{
    QRegion shape = WindowShape::roundedRect(toWindow(m_bubbleFrame), kBubbleRadius);
    const int frame = m_panelState.catFrame();
    if (frame >= 0 && frame < m_catFrameShapes.size()) {
        QRegion cat = m_catFrameShapes.at(frame);
        if (m_panelState.isCatMirrored())
            cat = mirrored(cat, int(catSize.width()));
        shape += cat.translated(toWindow(QRectF(QPointF(m_catX, 0), catSize)).topLeft().toPoint());
    }
    return shape;
}

void CatCompanionOverlay::startWalking()
{
    // A QTimer keeps firing while a menu is open or a window is dragged.
    m_walkTimer.start();
}

void CatCompanionOverlay::stepWalk()
{
    const Step step = nextStep(m_catX, m_walkDirection);
    m_catX = step.x;
    m_walkDirection = step.direction;
    m_panelState.setCatX(m_catX);
    m_panelState.setCatMirrored(m_walkDirection > 0);
    layoutBubble();
    emit walked();
}
