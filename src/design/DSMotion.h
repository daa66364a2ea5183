/*
 * Exposes the three DS::Motion easing curves to QML as constant properties of a singleton, so QML
 * animations use the same curves as C++ code.
 */
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// QML face of DS::Motion, for animations: `ColorAnimation { duration: 150; easing: DS.Motion.easeOut }`.
class DSMotion : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON

    Q_PROPERTY(QEasingCurve easeIn READ easeIn CONSTANT)
    Q_PROPERTY(QEasingCurve easeOut READ easeOut CONSTANT)
    Q_PROPERTY(QEasingCurve easeInOut READ easeInOut CONSTANT)

public:
    using QObject::QObject;

    QEasingCurve easeIn() const;
    QEasingCurve easeOut() const;
    QEasingCurve easeInOut() const;
};
