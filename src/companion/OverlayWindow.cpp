/*
 * Builds one display's overlay window from the QML component, passing in the cursor view and the
 * shared state as initial properties, and places it over the display's frame in desktop
 * coordinates. It links the view's glyph shape, the compositing signal and the fade's end between
 * the view and the QuickOverlay. orderFront and orderOut pair showing and hiding with the view's
 * appear and disappear.
 */
#include "OverlayWindow.h"

#include "BlueCursorView.h"
#include "CursorOverlayState.h"

#include "design/DesignSystem.h"
#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"

namespace {

const QUrl kWindowUrl(QStringLiteral("qrc:/qt-project.org/imports/QuorlFennet/Companion/CursorOverlayWindow.qml"));

// Only the fade out is used, over the duration each hide gives.
OverlayFade cursorFade()
{
    // The show and hide durations are zero; fadeOut passes its own duration.
    return {std::chrono::milliseconds(0), DS::Motion::easeIn(), std::chrono::milliseconds(0), DS::Motion::easeIn()};
}

}

OverlayWindow::OverlayWindow(const ScreenListEntry& screen, const ScreenList& screens, CursorOverlayState& state)
    : m_screen(screen), m_cursorView(std::make_unique<BlueCursorView>(screen.frame, screens)),
      m_overlay(kWindowUrl, QStringLiteral("The cursor overlay"), cursorFade())
{
    QQuickWindow* window = m_overlay.ensureWindow({{QStringLiteral("cursorView"), QVariant::fromValue(m_cursorView.get())},
                                                   {QStringLiteral("overlayState"), QVariant::fromValue(&state)}});
    // With no window, the shape and the connections are skipped, contentItem stays null and
    // isValid() is false.
    if (!window)
        return;
    const QRectF desktop = GlobalScreenSpace::toDesktop(screen.frame, DesktopWindowPlacement::primaryDesktopGeometry());
    window->setGeometry(desktop.toAlignedRect());
    m_contentItem = window->findChild<QQuickItem*>(QStringLiteral("cursorView"));
    // The shape is read from the view each time it is applied, so glyph changes take effect
    // through applyShape.
    m_overlay.setShape([this] { return m_cursorView->glyphShape(); });
    connect(m_cursorView.get(), &BlueCursorView::glyphShapeChanged, &m_overlay, &QuickOverlay::applyShape);
    connect(&m_overlay, &QuickOverlay::compositingChanged, m_cursorView.get(), &BlueCursorView::setBlendsWithDesktop);
    connect(&m_overlay, &QuickOverlay::fadeFinished, this, &OverlayWindow::fadeFinished);
}

OverlayWindow::~OverlayWindow()
{
    // The view stops tracking before the overlay and its window are destroyed.
    m_cursorView->disappear();
}

void OverlayWindow::orderFront()
{
    m_cursorView->appear();
    m_overlay.orderFront(WindowLevels::screenSaver);
}

void OverlayWindow::orderOut()
{
    m_cursorView->disappear();
    if (QQuickWindow* window = m_overlay.window())
        window->hide();
}

void OverlayWindow::fadeOut(std::chrono::milliseconds duration)
{
    m_overlay.fadeOut(duration);
}

void OverlayWindow::setCompositing(const CompositingWatch* compositing)
{
    m_overlay.setCompositing(compositing);
}
