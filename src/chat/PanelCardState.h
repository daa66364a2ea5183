#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Where the panel's card stands in its window, and whether the transparent room around it holds
// its shadow. Set by the panel manager at each placement; the panel's root view binds to it.
class PanelCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The panel manager places the card.")
    Q_PROPERTY(qreal cardLeft READ cardLeft NOTIFY cardLeftChanged)
    Q_PROPERTY(qreal cardTop READ cardTop NOTIFY cardTopChanged)
    // Off where no compositing manager blends the window with the desktop.
    Q_PROPERTY(bool drawsShadow READ drawsShadow NOTIFY drawsShadowChanged)

public:
    using QObject::QObject;

    qreal cardLeft() const { return m_cardLeft; }
    qreal cardTop() const { return m_cardTop; }
    bool drawsShadow() const { return m_drawsShadow; }

    void setCardLeft(qreal left) { assign(m_cardLeft, left, &PanelCardState::cardLeftChanged); }
    void setCardTop(qreal top) { assign(m_cardTop, top, &PanelCardState::cardTopChanged); }
    void setDrawsShadow(bool draws) { assign(m_drawsShadow, draws, &PanelCardState::drawsShadowChanged); }

signals:
    void cardLeftChanged();
    void cardTopChanged();
    void drawsShadowChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, void (PanelCardState::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    qreal m_cardLeft = 0;
    qreal m_cardTop = 0;
    bool m_drawsShadow = true;
};
