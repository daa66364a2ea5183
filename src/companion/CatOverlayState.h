#pragma once

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the walking cat's panel draws, set by the overlay at every step of the walk, and what its
// view measures for the overlay's bubble layout and shape. Positions are in the window's own
// coordinates, y down.
class CatOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the walking cat's overlay")
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(qreal catX READ catX NOTIFY catXChanged)
    // Drawn facing left; mirrored while walking right.
    Q_PROPERTY(bool catMirrored READ isCatMirrored NOTIFY catMirroredChanged)
    Q_PROPERTY(QRectF bubbleFrame READ bubbleFrame NOTIFY bubbleFrameChanged)
    // The label's size for its text.
    Q_PROPERTY(QSizeF labelSize READ labelSize WRITE setLabelSize NOTIFY labelSizeChanged)
    // The cat picture's frame on screen.
    Q_PROPERTY(int catFrame READ catFrame WRITE setCatFrame NOTIFY catFrameChanged)

public:
    using QObject::QObject;

    QString statusText() const { return m_statusText; }
    qreal catX() const { return m_catX; }
    bool isCatMirrored() const { return m_catMirrored; }
    QRectF bubbleFrame() const { return m_bubbleFrame; }
    QSizeF labelSize() const { return m_labelSize; }
    int catFrame() const { return m_catFrame; }

    void setStatusText(const QString& text) { assign(m_statusText, text, &CatOverlayState::statusTextChanged); }
    void setCatX(qreal x) { assign(m_catX, x, &CatOverlayState::catXChanged); }
    void setCatMirrored(bool mirrored) { assign(m_catMirrored, mirrored, &CatOverlayState::catMirroredChanged); }
    void setBubbleFrame(QRectF frame) { assign(m_bubbleFrame, frame, &CatOverlayState::bubbleFrameChanged); }
    void setLabelSize(QSizeF size) { assign(m_labelSize, size, &CatOverlayState::labelSizeChanged); }
    void setCatFrame(int frame) { assign(m_catFrame, frame, &CatOverlayState::catFrameChanged); }

signals:
    void statusTextChanged();
    void catXChanged();
    void catMirroredChanged();
    void bubbleFrameChanged();
    void labelSizeChanged();
    void catFrameChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, void (CatOverlayState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    QString m_statusText;
    qreal m_catX = 0;
    bool m_catMirrored = false;
    QRectF m_bubbleFrame;
    QSizeF m_labelSize;
    int m_catFrame = -1;
};
