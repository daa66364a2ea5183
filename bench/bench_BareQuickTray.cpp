// The reference that bench/idle-cost measures the app against: a bare Qt Quick tray application,
// one tray icon and one 400 × 560 view with a little static content, and nothing else. It shows
// its view at once and prints "bare: first frame <ms>" after the first frame; the lines "show",
// "hide" and "quit" on its standard input do what they say.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include <cstdio>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);

    QPixmap image(32, 32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.drawEllipse(4, 4, 24, 24);
    }
    QSystemTrayIcon tray{QIcon(image)};
    tray.show();

    QQuickView view;
    view.setTitle(QStringLiteral("Bare Qt Quick tray"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\n"
                      "Rectangle { color: 'white'\n"
                      "  Text { anchors.centerIn: parent; text: 'A bare Qt Quick view'; font.pixelSize: 13 } }",
                      QUrl(QStringLiteral("bare.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (!root) {
        std::fprintf(stderr, "bare: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    view.setContent(QUrl(), &component, root);
    view.resize(400, 560);
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [first, &sinceStart] {
        std::printf("bare: first frame %lld\n", static_cast<long long>(sinceStart.elapsed()));
        std::fflush(stdout);
        QObject::disconnect(*first);
    });
    view.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        const QByteArray command = QByteArray(line, n > 0 ? int(n) : 0).trimmed();
        if (n <= 0 || command == "quit")
            app.quit();
        else if (command == "show")
            view.show();
        else if (command == "hide")
            view.hide();
    });
    return app.exec();
}
