/*
 * Exposes the DS::Colors palette to QML as a singleton whose properties are all CONSTANT, so
 * bindings read each colour once and never wait for a change signal. The inherited QObject
 * constructor gives the default constructor that the QML engine needs to create the singleton
 * itself. Every getter is defined in DSColors.cpp and forwards to DS::Colors.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// QML face of DS::Colors: `import QuorlFennet.Design as DS`, then `DS.Colors.accent`.
class DSColors : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Colors)
    QML_SINGLETON

    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor surface1 READ surface1 CONSTANT)
    Q_PROPERTY(QColor surface2 READ surface2 CONSTANT)
    Q_PROPERTY(QColor surface3 READ surface3 CONSTANT)
    Q_PROPERTY(QColor borderSubtle READ borderSubtle CONSTANT)
    Q_PROPERTY(QColor borderStrong READ borderStrong CONSTANT)
    Q_PROPERTY(QColor textPrimary READ textPrimary CONSTANT)
    Q_PROPERTY(QColor textSecondary READ textSecondary CONSTANT)
    Q_PROPERTY(QColor textTertiary READ textTertiary CONSTANT)
    Q_PROPERTY(QColor textOnAccent READ textOnAccent CONSTANT)
    Q_PROPERTY(QColor blue500 READ blue500 CONSTANT)
    Q_PROPERTY(QColor blue600 READ blue600 CONSTANT)
    Q_PROPERTY(QColor blue700 READ blue700 CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor accentText READ accentText CONSTANT)
    Q_PROPERTY(QColor accentSubtle READ accentSubtle CONSTANT)
    Q_PROPERTY(QColor destructiveText READ destructiveText CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor overlayCursorBlue READ overlayCursorBlue CONSTANT)

public:
    using QObject::QObject;

    // Each getter returns its colour by value. The QColor behind it is shared and built once, so a
    // repeated read costs only the copy.
    QColor background() const;
    QColor surface1() const;
    QColor surface2() const;
    QColor surface3() const;
    QColor borderSubtle() const;
    QColor borderStrong() const;
    QColor textPrimary() const;
    QColor textSecondary() const;
    QColor textTertiary() const;
    QColor textOnAccent() const;
    QColor blue500() const;
    QColor blue600() const;
    QColor blue700() const;
    // DS::Colors derives the three accent getters' values from the numbered shades; they have no
    // hexadecimal text of their own.
    QColor accent() const;
    QColor accentText() const;
    QColor accentSubtle() const;
    QColor destructiveText() const;
    QColor success() const;
    QColor warning() const;
    QColor overlayCursorBlue() const;
};
