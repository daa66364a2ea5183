// The rule that picks the views' scene graph from what the desktop offers.
#include "platform/SceneGraphChoice.h"

#include <QTest>

using Choice = std::optional<SceneGraph>;
Q_DECLARE_METATYPE(Choice)

class tst_SceneGraphChoice : public QObject {
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void mesaBooleans_data();
    void mesaBooleans();
};

void tst_SceneGraphChoice::choice_data()
{
    // quickBackend holds the value of QT_QUICK_BACKEND, as the row names show.
    QTest::addColumn<QString>("quickBackend");
    QTest::addColumn<bool>("softwareGlForced");
    QTest::addColumn<bool>("hasHardwareGl");
    QTest::addColumn<Choice>("chosen");

    // An empty choice picks no scene graph and leaves the decision to Qt.
    const Choice qts = std::nullopt;
    QTest::newRow("GPU driver") << "" << false << true << Choice(SceneGraph::openGL);
    // Software is chosen when there is no hardware OpenGL, or when Mesa is forced into software,
    // even on a GPU.
    QTest::newRow("no GPU driver: OpenGL would run on the CPU") << "" << false << false << Choice(SceneGraph::software);
    QTest::newRow("GPU driver, Mesa told to rasterize in software") << "" << true << true << Choice(SceneGraph::software);
    // Any non-empty quickBackend gives no choice, whatever the other two columns say.
    QTest::newRow("QT_QUICK_BACKEND=software") << "software" << false << true << qts;
    QTest::newRow("QT_QUICK_BACKEND=rhi on a machine without a GPU") << "rhi" << false << false << qts;
    QTest::newRow("QT_QUICK_BACKEND wins over Mesa's setting") << "rhi" << true << false << qts;
}

void tst_SceneGraphChoice::choice()
{
    QFETCH(QString, quickBackend);
    QFETCH(bool, softwareGlForced);
    QFETCH(bool, hasHardwareGl);
    QFETCH(Choice, chosen);
    QCOMPARE(chooseSceneGraph({quickBackend, softwareGlForced, hasHardwareGl}), chosen);
}

void tst_SceneGraphChoice::mesaBooleans_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("isTrue");
    // Upper-case forms are also accepted as true.
    for (const char* yes : {"1", "true", "TRUE", "yes", "Y"})
        QTest::newRow(yes) << yes << true;
    // Anything outside the true set is false, including "2" and "on". The empty value gets the row
    // name "empty".
    for (const char* no : {"", "0", "false", "no", "n", "2", "on"})
        QTest::newRow(*no ? no : "empty") << no << false;
}

void tst_SceneGraphChoice::mesaBooleans()
{
    QFETCH(QString, value);
    QFETCH(bool, isTrue);
    QCOMPARE(isTrueEnvironmentValue(value), isTrue);
}

QTEST_APPLESS_MAIN(tst_SceneGraphChoice)
#include "tst_SceneGraphChoice.moc"
