#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the trace pill's window shows, set by the overlay, and what its view measures for the
// overlay's placement and shape.
class TracePillState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the trace pill's overlay")
    Q_PROPERTY(QString appName READ appName NOTIFY appNameChanged)
    // Empty when the application has no icon: the pill then shows the generic symbol.
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY iconSourceChanged)
    // Not where nothing blends the shadows with the desktop.
    Q_PROPERTY(bool drawsShadows READ drawsShadows NOTIFY drawsShadowsChanged)
    // The view's fitting size, and the capsule within it.
    Q_PROPERTY(QSizeF fittingSize READ fittingSize WRITE setFittingSize NOTIFY fittingSizeChanged)
    Q_PROPERTY(QRectF capsuleRect READ capsuleRect WRITE setCapsuleRect NOTIFY capsuleRectChanged)

public:
    using QObject::QObject;

    QString appName() const { return m_appName; }
    QString iconSource() const { return m_iconSource; }
    bool drawsShadows() const { return m_drawsShadows; }
    QSizeF fittingSize() const { return m_fittingSize; }
    QRectF capsuleRect() const { return m_capsuleRect; }

    void setAppName(const QString& name) { assign(m_appName, name, &TracePillState::appNameChanged); }
    void setIconSource(const QString& source) { assign(m_iconSource, source, &TracePillState::iconSourceChanged); }
    void setDrawsShadows(bool draws) { assign(m_drawsShadows, draws, &TracePillState::drawsShadowsChanged); }
    void setFittingSize(QSizeF size) { assign(m_fittingSize, size, &TracePillState::fittingSizeChanged); }
    void setCapsuleRect(QRectF rect) { assign(m_capsuleRect, rect, &TracePillState::capsuleRectChanged); }

signals:
    void appNameChanged();
    void iconSourceChanged();
    void drawsShadowsChanged();
    void fittingSizeChanged();
    void capsuleRectChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, void (TracePillState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    QString m_appName;
    QString m_iconSource;
    bool m_drawsShadows = true;
    QSizeF m_fittingSize;
    QRectF m_capsuleRect;
};
