#pragma once

// Helpers for tests on a virtual X display: a window that records the clicks it gets, the
// display's tools run as programs, the monitors by name.
#include <QColor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QList>
#include <QMouseEvent>
#include <QPainter>
#include <QPoint>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>

// How long to wait for the window manager or the compositor to act on a window: on a machine running many
// tests at once it can take well over Qt's default of 5 s.
inline constexpr int windowManagerTimeoutMs = 20000;

// An ordinary window in one colour that counts the presses it gets.
class ClickTarget : public QRasterWindow {
public:
    explicit ClickTarget(QColor fill = QColor(0xE8, 0xE8, 0xE8)) : m_fill(fill) {}

    QList<QPoint> presses; // global positions

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), m_fill); }
    void mousePressEvent(QMouseEvent* event) override { presses.append(event->globalPosition().toPoint()); }

private:
    QColor m_fill;
};

// The program's trimmed output, or a text saying that it failed (which no test expects).
inline QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

inline QString xdotool(const QStringList& arguments)
{
    return runTool(QStringLiteral("xdotool"), arguments);
}

inline QScreen* screenNamed(const QString& name)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// Shows the window and asks for it to become the active one until the window manager makes it so:
// a request made while the window manager is still mapping the window can go unanswered.
inline bool showActive(QWindow& window)
{
    window.show();
    const QDeadlineTimer deadline(windowManagerTimeoutMs);
    while (!deadline.hasExpired()) {
        window.requestActivate();
        if (QTest::qWaitForWindowActive(&window, 1000))
            return true;
    }
    return false;
}
