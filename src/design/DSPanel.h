/*
 * Publishes the DS::Panel constants to QML as constant integer properties of a singleton. The
 * getters are inline and read the compile-time values directly.
 */
#pragma once

#include "design/DesignSystem.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// QML face of DS::Panel: `width: DS.Panel.width`.
class DSPanel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Panel)
    QML_SINGLETON

    Q_PROPERTY(int width READ width CONSTANT)
    Q_PROPERTY(int height READ height CONSTANT)
    Q_PROPERTY(int cornerRadius READ cornerRadius CONSTANT)

public:
    using QObject::QObject;

    int width() const { return DS::Panel::width; }
    int height() const { return DS::Panel::height; }
    int cornerRadius() const { return DS::Panel::cornerRadius; }
};
