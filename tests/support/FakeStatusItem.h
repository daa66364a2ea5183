#pragma once

#include "platform/StatusItem.h"

// A status item that records how it was set up and lets a test click it and pick menu entries.
class FakeStatusItem : public StatusItem {
public:
    void setImage(const QImage& image, bool isTemplate) override
    {
        m_image = image;
        m_isTemplate = isTemplate;
    }
    void setSymbolicIconName(const QString& name) override { m_symbolicIconName = name; }
    void setToolTip(const QString& text) override { m_toolTip = text; }
    void setClickHandler(std::function<void()> handler) override { m_clickHandler = std::move(handler); }
    void setMenu(QList<MenuEntry> entries) override { m_menu = std::move(entries); }
    void show() override { m_shown = true; }
    bool isInStatusArea() const override { return m_inStatusArea; }
    std::optional<QRectF> frame() const override { return m_frame; }
    std::optional<QPointF> lastClick() const override { return m_lastClick; }
    void setFrameChangeHandler(std::function<void()> handler) override { m_frameChangeHandler = std::move(handler); }
    bool isMenuOpen() const override { return m_menuOpen; }
    void setMenuClosedHandler(std::function<void()> handler) override { m_menuClosedHandler = std::move(handler); }
    void raiseMenu() override
    {
        if (m_menuOpen)
            ++m_menuRaises;
    }

    // The item's frame as the host tells it or the desktop shows it; empty for a host that tells
    // none. A change is told to the frame change handler, as a real item's would be.
    void setFrame(std::optional<QRectF> frame)
    {
        const bool changed = frame != m_frame;
        m_frame = frame;
        if (changed && m_frameChangeHandler)
            m_frameChangeHandler();
    }
    void setInStatusArea(bool inStatusArea) { m_inStatusArea = inStatusArea; }

    // A primary click on the item.
    void click()
    {
        if (m_clickHandler)
            m_clickHandler();
    }
    // A primary click with the pointer at `pointer` (global space), kept where no frame is known.
    void click(QPointF pointer)
    {
        if (!m_frame)
            m_lastClick = pointer;
        if (m_clickHandler)
            m_clickHandler();
    }
    // A secondary click on the item, which opens its menu; and its dismissal.
    void openMenu() { m_menuOpen = true; }
    void dismissMenu()
    {
        if (!m_menuOpen)
            return;
        m_menuOpen = false;
        if (m_menuClosedHandler)
            m_menuClosedHandler();
    }
    // Picks the menu entry titled `title`, which closes the menu when it is open; false when there
    // is none.
    bool pick(const QString& title)
    {
        for (const MenuEntry& entry : m_menu)
            if (entry.title == title) {
                dismissMenu();
                if (entry.action)
                    entry.action();
                return true;
            }
        return false;
    }

    const QImage& image() const { return m_image; }
    bool isTemplate() const { return m_isTemplate; }
    const QString& symbolicIconName() const { return m_symbolicIconName; }
    const QString& toolTip() const { return m_toolTip; }
    const QList<MenuEntry>& menu() const { return m_menu; }
    bool isShown() const { return m_shown; }
    // How often the open menu was put back above the application's windows.
    int menuRaises() const { return m_menuRaises; }

private:
    QImage m_image;
    bool m_isTemplate = false;
    QString m_symbolicIconName;
    QString m_toolTip;
    std::function<void()> m_clickHandler;
    std::function<void()> m_frameChangeHandler;
    QList<MenuEntry> m_menu;
    bool m_shown = false;
    bool m_menuOpen = false;
    int m_menuRaises = 0;
    std::function<void()> m_menuClosedHandler;
    std::optional<QRectF> m_frame;
    std::optional<QPointF> m_lastClick;
    bool m_inStatusArea = true;
};
