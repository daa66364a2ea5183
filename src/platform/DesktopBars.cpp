/*
 * Computes a screen's usable area by trimming off the edges that bars placed on that screen cover.
 */
#include "DesktopBars.h"

#include <algorithm>

QRect DesktopBars::usableArea(const QRect& screen, const QString& screenName, const QList<DesktopBar>& bars)
{
    QRect usable = screen;
    for (const DesktopBar& bar : bars) {
        // Only the part of a bar inside this screen counts, and bars on other screens are skipped.
        const QRect on = bar.area & screen;
        if (bar.screenName != screenName || on.isEmpty())
            continue;
        switch (bar.edge) {
        case DesktopBar::Edge::top:
            // max and min keep the deepest trim when bars overlap; a top bar covering rows 0 to 31
            // moves the top to 32.
            usable.setTop(std::max(usable.top(), on.bottom() + 1));
            break;
        case DesktopBar::Edge::bottom:
            usable.setBottom(std::min(usable.bottom(), on.top() - 1));
            break;
        case DesktopBar::Edge::left:
            usable.setLeft(std::max(usable.left(), on.right() + 1));
            break;
        case DesktopBar::Edge::right:
            usable.setRight(std::min(usable.right(), on.left() - 1));
            break;
        }
    }
    // When the bars leave nothing valid, the whole screen is returned.
    return usable.isValid() ? usable : screen;
}
