#pragma once

#include "platform/CompositingWatch.h"

#include <QThread>

// A compositing manager on X11 owns the selection _NET_WM_CM_S<screen>. The owner is read, and
// followed through XFixes selection events, on a connection of its own in a thread of its own, so
// that the GUI thread never waits on the X server for it. Until the first answer, and without an
// X display, compositing is assumed.
class X11CompositingWatch : public CompositingWatch {
    Q_OBJECT
public:
    explicit X11CompositingWatch(QObject* parent = nullptr);
    ~X11CompositingWatch() override;

    bool isCompositing() const override { return m_compositing; }
    // Whether the X server has answered once.
    bool hasAnswered() const { return m_answered; }

signals:
    // After the first answer; compositingChanged() follows when it differs from the assumption.
    void answered();

private:
    void ownerChanged(bool owned);

    QThread m_thread;
    bool m_compositing = true;
    bool m_answered = false;
};
