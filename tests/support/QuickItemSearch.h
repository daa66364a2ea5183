#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

// The visible items called `name` below `root`, depth first in child order. Rows of lists and
// repeaters are reached through the visual tree, as they are not object children of their view.
inline void collectVisibleItemsNamed(QQuickItem* root, const QString& name, QList<QQuickItem*>& found)
{
    for (QQuickItem* item : root->childItems()) {
        if (!item->isVisible())
            continue;
        if (item->objectName() == name)
            found.append(item);
        collectVisibleItemsNamed(item, name, found);
    }
}

inline QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    QList<QQuickItem*> found;
    if (root)
        collectVisibleItemsNamed(root, name, found);
    return found;
}
