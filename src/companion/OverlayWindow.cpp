#include "OverlayWindow.h"

#include "BlueCursorView.h"

#include "platform/DesktopWindowPlacement.h"
#include "platform/WindowLevels.h"
#include "platform/WindowShape.h"

#include <QQmlComponent>

OverlayWindow::OverlayWindow(const ScreenListEntry& screen, QQmlComponent& windowComponent) : m_screen(screen)
{
    QObject* created = windowComponent.create();
    m_window = qobject_cast<QQuickWindow*>(created);
    if (!m_window) {
        delete created;
        return;
    }
    const QRectF desktop = GlobalScreenSpace::toDesktop(screen.frame, DesktopWindowPlacement::primaryDesktopGeometry());
    m_window->setGeometry(desktop.toAlignedRect());
}

OverlayWindow::~OverlayWindow()
{
    removeContent();
    delete m_window.data();
}

void OverlayWindow::setContent(std::unique_ptr<BlueCursorView> view, QQuickItem* item)
{
    removeContent();
    if (!m_window || !item) {
        delete item;
        return;
    }
    m_cursorView = std::move(view);
    m_contentItem = item;
    item->setParentItem(m_window->contentItem());
    item->setPosition({0, 0});
    item->setSize(m_window->size());
    if (m_cursorView) {
        QObject::connect(m_cursorView.get(), &BlueCursorView::glyphShapeChanged, m_window, [this] { applyShape(); });
        m_cursorView->setBlendsWithDesktop(WindowShape::isCompositing(m_compositing));
        m_cursorView->appear();
    }
    applyShape();
}

void OverlayWindow::removeContent()
{
    if (m_cursorView)
        m_cursorView->disappear();
    // The item first: its bindings read the view.
    delete m_contentItem.data();
    m_cursorView.reset();
}

void OverlayWindow::setCompositing(const CompositingWatch* compositing)
{
    m_compositing = compositing;
    if (m_cursorView)
        m_cursorView->setBlendsWithDesktop(WindowShape::isCompositing(m_compositing));
    applyShape();
}

void OverlayWindow::applyShape()
{
    if (!m_window)
        return;
    if (WindowShape::isCompositing(m_compositing)) {
        if (!m_window->mask().isEmpty())
            m_window->setMask(QRegion());
        return;
    }
    m_window->setMask(m_cursorView ? m_cursorView->glyphShape() : QRegion(-1, -1, 1, 1));
}

void OverlayWindow::orderFront()
{
    if (!m_window)
        return;
    m_window->setOpacity(1);
    WindowLevels::shared().orderFront(*m_window, WindowLevels::screenSaver);
}

void OverlayWindow::orderOut()
{
    if (m_window)
        m_window->hide();
}
