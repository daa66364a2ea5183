#pragma once

#include <QObject>

// The process-wide, in-process notifications about the chat panel. Anyone may post, from any
// thread; observers connect to the signal of `instance()` and hear each post on their own
// thread (at once when they live on the posting thread).
class PanelNotifications : public QObject {
    Q_OBJECT
public:
    // The one instance, made on first use and kept for the whole run.
    static PanelNotifications& instance();

    // Asks whoever shows the chat panel to hide it.
    static void postTapselDismissPanel();

signals:
    void tapselDismissPanel();

private:
    using QObject::QObject;
};
