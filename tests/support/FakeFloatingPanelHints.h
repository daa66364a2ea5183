/*
 * Appends one record per prepareToShow() call, keeping the input area and whether the window was
 * already visible then. The window is held by QPointer, so it reads null once destroyed; records
 * are never removed.
 */
#pragma once

#include "platform/FloatingPanelHints.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QWindow>

// Records each window prepared for showing, with its input area.
class FakeFloatingPanelHints : public FloatingPanelHints {
public:
    struct Preparation {
        QPointer<QWindow> window;
        QRect inputArea;
        bool wasVisible;
    };

    void prepareToShow(QWindow& window, const QRect& inputArea) override
    {
        m_preparations.append({&window, inputArea, window.isVisible()});
    }

    const QList<Preparation>& preparations() const { return m_preparations; }

private:
    QList<Preparation> m_preparations;
};
