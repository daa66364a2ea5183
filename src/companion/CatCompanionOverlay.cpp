#include "CatCompanionOverlay.h"

#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"
#include "platform/ScreenList.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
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
                overlay->m_fade.stop();
                overlay->m_fade.setTargetObject(nullptr);
                delete overlay->m_panel.data();
            });
        return overlay;
    }();
    return *instance;
}

CatCompanionOverlay::CatCompanionOverlay(Timing timing, QObject* parent)
    : QObject(parent), m_timing(timing), m_fade(this)
{
    m_walkTimer.setInterval(m_timing.walkInterval);
    m_walkTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_walkTimer, &QTimer::timeout, this, &CatCompanionOverlay::stepWalk);
    m_fade.setPropertyName("opacity");
    connect(&m_fade, &QPropertyAnimation::finished, this, [this] {
        // The end of a fade-out; a show since then keeps the panel up.
        if (!m_isVisible && m_panel)
            m_panel->hide();
    });
}

CatCompanionOverlay::~CatCompanionOverlay()
{
    m_fade.stop();
    delete m_panel.data();
}

void CatCompanionOverlay::setNeighbours(const ScreenList* screens)
{
    m_screens = screens;
}

void CatCompanionOverlay::setCompositing(const CompositingWatch* compositing)
{
    disconnect(m_compositingChange);
    m_compositing = compositing;
    if (m_compositing)
        m_compositingChange = connect(m_compositing, &CompositingWatch::compositingChanged, this,
                                      &CatCompanionOverlay::applyShape);
    applyShape();
}

void CatCompanionOverlay::show(const QString& text)
{
    createPanelIfNeeded();
    if (!m_panel)
        return;
    m_panel->setProperty("statusText", text);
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
            m_panel->setPosition(DesktopWindowPlacement::desktopTopLeft(frame));
        }
    }

    m_fade.stop();
    m_panel->setOpacity(0);
    // Shown without activation: the window accepts no focus and bypasses the window manager.
    WindowLevels::shared().orderFront(*m_panel, WindowLevels::status);
    animateOpacity(1, m_timing.fadeIn);
    startWalking();
}

void CatCompanionOverlay::hide()
{
    if (!m_isVisible || !m_panel)
        return;
    m_isVisible = false;
    m_walkTimer.stop();
    animateOpacity(0, m_timing.fadeOut);
}

void CatCompanionOverlay::createPanelIfNeeded()
{
    if (m_panel)
        return;
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_panelComponent = std::make_unique<QQmlComponent>(m_engine.get(), kPanelUrl);
    }
    if (!m_panelComponent->isReady()) {
        qWarning() << "CatCompanionOverlay: cannot load the panel:" << m_panelComponent->errors();
        return;
    }
    QObject* created = m_panelComponent->create();
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        delete created;
        qWarning() << "CatCompanionOverlay: the panel's root is not a window";
        return;
    }
    m_panel = window;
    connect(m_panel, SIGNAL(catFrameChanged()), this, SLOT(applyShape()));
    m_catFrameShapes = catFrameShapes();
    pushCatToPanel();
}

void CatCompanionOverlay::layoutBubble()
{
    if (!m_panel)
        return;
    m_bubbleFrame = bubbleFrameFor(m_panel->property("labelSize").toSizeF(), m_catX);
    m_panel->setProperty("bubbleFrame", toWindow(m_bubbleFrame));
    applyShape();
}

void CatCompanionOverlay::applyShape()
{
    if (!m_panel)
        return;
    if (WindowShape::isCompositing(m_compositing)) {
        if (!m_panel->mask().isEmpty())
            m_panel->setMask(QRegion());
        return;
    }
    QRegion shape = WindowShape::roundedRect(toWindow(m_bubbleFrame), kBubbleRadius);
    const int frame = m_panel->property("catFrame").toInt();
    if (frame >= 0 && frame < m_catFrameShapes.size()) {
        QRegion cat = m_catFrameShapes.at(frame);
        if (m_catMirrored)
            cat = mirrored(cat, int(catSize.width()));
        shape += cat.translated(toWindow(QRectF(QPointF(m_catX, 0), catSize)).topLeft().toPoint());
    }
    m_panel->setMask(shape);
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
    m_catMirrored = m_walkDirection > 0;
    pushCatToPanel();
    layoutBubble();
    emit walked();
}

void CatCompanionOverlay::pushCatToPanel()
{
    if (!m_panel)
        return;
    m_panel->setProperty("catX", m_catX);
    m_panel->setProperty("catMirrored", m_catMirrored);
}

void CatCompanionOverlay::animateOpacity(qreal to, std::chrono::milliseconds duration)
{
    m_fade.stop();
    m_fade.setTargetObject(m_panel.data());
    m_fade.setStartValue(m_panel->opacity());
    m_fade.setEndValue(to);
    m_fade.setDuration(int(duration.count()));
    m_fade.start();
}
