#pragma once

#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

// An inline QML scene over the chat module, shown in a window of its own and drawn by the
// software renderer so that grabbed pictures can be read pixel by pixel.
class ChatQmlScene {
public:
    static void useSoftwareRenderer() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    // `initialProperties` are set on the root before it completes, as a host would pass them.
    bool load(const QByteArray& body, QSize size, const QVariantMap& initialProperties = {})
    {
        view = std::make_unique<QQuickView>();
        QQmlComponent component(view->engine());
        component.setData("import QtQuick\nimport QuorlFennet.Chat\nimport QuorlFennet.Design as DS\n" + body,
                          QUrl(QStringLiteral("scene.qml")));
        if (!component.isReady()) {
            qWarning() << component.errors();
            return false;
        }
        root = qobject_cast<QQuickItem*>(component.createWithInitialProperties(initialProperties));
        if (!root) {
            qWarning() << component.errors();
            return false;
        }
        view->setContent(QUrl(), nullptr, root);
        view->resize(size);
        // A root without a size of its own fills the window.
        if (root->width() <= 0)
            root->setWidth(size.width());
        if (root->height() <= 0)
            root->setHeight(size.height());
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }

    template <typename T = QQuickItem>
    T* find(const QString& objectName) const
    {
        return root->findChild<T*>(objectName);
    }

    QImage grab() const { return view->grabWindow(); }

    // The pixel under the scene point `at` of `item`.
    QColor pixel(QQuickItem* item, QPointF at) const
    {
        const QImage image = grab();
        const QPoint p = item->mapToScene(at).toPoint();
        return image.pixelColor(p.x() * image.width() / view->width(), p.y() * image.height() / view->height());
    }

    std::unique_ptr<QQuickView> view;
    QQuickItem* root = nullptr;
};

// `top` drawn over opaque `bottom`.
inline QColor over(const QColor& top, const QColor& bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QColor withAlpha(QColor c, float alpha)
{
    c.setAlphaF(c.alphaF() * alpha);
    return c;
}
