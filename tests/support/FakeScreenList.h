#pragma once

#include "platform/ScreenList.h"

#include <QHash>

#include <map>

// Screens and a mouse position that a test sets, already in the global space. Setting the screens
// or a visible frame tells the observers, as a change of the real screens does.
class FakeScreenList : public ScreenList {
public:
    QList<ScreenListEntry> screens() const override { return m_screens; }
    QPointF mouseLocation() const override
    {
        ++m_mouseReads;
        return m_mouse;
    }

    // The frame set for the screen's display, else the whole frame.
    QRectF visibleFrame(const ScreenListEntry& screen) const override
    {
        return m_visibleFrames.value(screen.displayId, screen.frame);
    }

    std::unique_ptr<ScreenChangeObserver> observeChanges(std::function<void()> handler) const override
    {
        const int id = m_observers->next++;
        m_observers->handlers.emplace(id, std::move(handler));
        return std::make_unique<Observer>(m_observers, id);
    }

    void setScreens(QList<ScreenListEntry> screens)
    {
        m_screens = std::move(screens);
        tellChanged();
    }
    void setVisibleFrame(const QString& displayId, QRectF frame)
    {
        m_visibleFrames.insert(displayId, frame);
        tellChanged();
    }
    void setMouseLocation(QPointF mouse) { m_mouse = mouse; }
    int mouseReads() const { return m_mouseReads; }

    // One change notice to every observer, as the real list sends one per signal of a burst.
    void tellChanged() const
    {
        // A copy: a handler may register or drop an observer.
        const auto handlers = m_observers->handlers;
        for (const auto& [id, handler] : handlers)
            handler();
    }
    int observerCount() const { return int(m_observers->handlers.size()); }

private:
    struct Observers {
        std::map<int, std::function<void()>> handlers;
        int next = 0;
    };
    class Observer : public ScreenChangeObserver {
    public:
        Observer(std::weak_ptr<Observers> observers, int id) : m_observers(std::move(observers)), m_id(id) {}
        ~Observer() override
        {
            if (const auto observers = m_observers.lock())
                observers->handlers.erase(m_id);
        }

    private:
        std::weak_ptr<Observers> m_observers;
        int m_id;
    };

    QList<ScreenListEntry> m_screens;
    QHash<QString, QRectF> m_visibleFrames;
    QPointF m_mouse;
    mutable int m_mouseReads = 0;
    // Shared by copies of the list.
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};
