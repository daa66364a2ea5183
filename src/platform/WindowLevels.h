#pragma once

#include <QList>
#include <QPointer>
#include <QWindow>

#include <algorithm>

// The stacking levels of the system's floating windows. The window system keeps no levels for
// them (they bypass the window manager, and such windows stack in the order they were raised),
// so every showing restacks: the shown window goes above those of its own and lower levels, and
// the windows of higher levels are raised again above it. Needs Qt Gui; header only, so that the
// platform library itself stays free of it. Main thread only.
class WindowLevels {
public:
    // The status-window level (the walking cat).
    static constexpr int status = 25;
    // The screen-saver level (the cursor overlay, the trace pill).
    static constexpr int screenSaver = 1000;

    static WindowLevels& shared()
    {
        static WindowLevels levels;
        return levels;
    }

    // Shows `window` at `level`, without activating it.
    void orderFront(QWindow& window, int level)
    {
        m_windows.removeIf([&window](const Entry& entry) { return !entry.window || entry.window == &window; });
        m_windows.append({&window, level});
        window.show();
        window.raise();
        QList<Entry> higher;
        for (const Entry& entry : m_windows)
            if (entry.level > level && entry.window && entry.window->isVisible())
                higher.append(entry);
        std::stable_sort(higher.begin(), higher.end(),
                         [](const Entry& a, const Entry& b) { return a.level < b.level; });
        for (const Entry& entry : higher)
            entry.window->raise();
    }

private:
    struct Entry {
        QPointer<QWindow> window;
        int level;
    };
    QList<Entry> m_windows;
};
