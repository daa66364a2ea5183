// What a click on the tray item costs the GUI thread, next to what it used to cost.
//
// Run it on a display with a session bus: `tests/support/with-xvfb --dbus build/bench/bench_ClickOnItem`
// (start a tray, e.g. `trayer &`, inside it for the case with one). "ClickOnItem" is the item's
// handling of a click with the handler reading what the panel manager reads to place the card
// (the item's frame, whether it is in a tray, the last click). "ClickReference" is what the click
// path did before: three questions whether a tray is there and a grab of a bar's strip of the
// screen (1920 × 29) for its colour.

#include "platform/linux/TrayStatusItem.h"
#include "platform/linux/X11DesktopWatch.h"

#include "TemplateShapes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>

namespace {

void ClickOnItem(benchmark::State& state)
{
    X11DesktopWatch desktop;
    TrayStatusItem item(&desktop);
    item.setImage(TemplateShapes::disc(), true);
    item.show();
    bool inTray = false;
    item.setClickHandler([&] {
        inTray = item.isInStatusArea();
        benchmark::DoNotOptimize(item.frame());
        benchmark::DoNotOptimize(item.lastClick());
    });
    for (auto _ : state) {
        item.activated(QSystemTrayIcon::Trigger);
        benchmark::DoNotOptimize(inTray);
    }
    // The looks it asked for run on the watch's thread.
    QCoreApplication::processEvents();
}
BENCHMARK(ClickOnItem)->Unit(benchmark::kMillisecond);

void ClickReference(benchmark::State& state)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(QSystemTrayIcon::isSystemTrayAvailable());
        benchmark::DoNotOptimize(screen->grabWindow(0, 0, screen->geometry().height() - 29, 1920, 29).toImage());
    }
}
BENCHMARK(ClickReference)->Unit(benchmark::kMillisecond);

}

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
