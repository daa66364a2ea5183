#pragma once

#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

// The time against which views show ages ("done 5m ago", "ran 30 sec. ago"). There is one for
// the whole process. It ticks once a second while at least one view on screen reads it (see
// ClockReading), and has no timer running otherwise.
class SharedClock : public QObject {
    Q_OBJECT

public:
    using TimeSource = std::function<QDateTime()>;

    static SharedClock& instance();

    QDateTime now() const;
    bool isTicking() const { return m_timer.isActive(); }

    // Where the time comes from; the system clock when empty. Readers are told at once.
    void setTimeSource(TimeSource source);

    // A reader counts from addReader to its removeReader.
    void addReader();
    void removeReader();

signals:
    void ticked();

private:
    SharedClock();

    QTimer m_timer;
    int m_readers = 0;
    TimeSource m_source;
};

// One view's reading of the shared clock, in QML `ClockReading { active: <on screen> }`: `now`
// follows the clock's ticks while `active` and stands still otherwise.
class ClockReading : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

public:
    explicit ClockReading(QObject* parent = nullptr);
    ~ClockReading() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);
    QDateTime now() const { return m_now; }

    void classBegin() override {}
    void componentComplete() override;

signals:
    void activeChanged();
    void nowChanged();

private:
    void follow(bool reading);
    void refresh();

    bool m_active = false;
    bool m_completed = false;
    bool m_reading = false;
    QDateTime m_now;
};
