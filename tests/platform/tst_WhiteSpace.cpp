/*
 * Tests the two whitespace classes, horizontal space and line break, and trimmedHorizontally,
 * which removes horizontal space from both ends of a string.
 */
#include "platform/WhiteSpace.h"

#include <QTest>

// The classes that the worker's event lines, reply tokens, application names, the sidecar's
// output and routine results are cut and trimmed by: one set each, for every reader.
class TestWhiteSpace : public QObject {
    Q_OBJECT
private slots:
    void classes_data()
    {
        QTest::addColumn<QChar>("c");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("lineBreak");
        QTest::newRow("space") << QChar(u' ') << true << false;
        QTest::newRow("tab") << QChar(u'\t') << true << false;
        // Non-ASCII spaces such as U+00A0 and U+3000 count as horizontal.
        QTest::newRow("no-break space") << QChar(0x00A0) << true << false;
        QTest::newRow("ideographic space") << QChar(0x3000) << true << false;
        QTest::newRow("line feed") << QChar(u'\n') << false << true;
        QTest::newRow("carriage return") << QChar(u'\r') << false << true;
        QTest::newRow("vertical tab") << QChar(u'\v') << false << true;
        QTest::newRow("form feed") << QChar(u'\f') << false << true;
        QTest::newRow("next line") << QChar(0x0085) << false << true;
        QTest::newRow("line separator") << QChar(0x2028) << false << true;
        QTest::newRow("paragraph separator") << QChar(0x2029) << false << true;
        // U+200B is in neither class, so it is neither trimmed nor used to split lines.
        QTest::newRow("zero-width space: neither") << QChar(0x200B) << false << false;
        QTest::newRow("letter") << QChar(u'a') << false << false;
    }
    void classes()
    {
        QFETCH(QChar, c);
        QFETCH(bool, horizontal);
        QFETCH(bool, lineBreak);
        QCOMPARE(isHorizontalSpace(c), horizontal);
        QCOMPARE(isLineBreak(c), lineBreak);
    }

    void trimmingKeepsLineBreaks()
    {
        QCOMPARE(trimmedHorizontally(u" \t\u3000a b\u00A0 "), u"a b");
        // A line break at either end stops trimming, so the spaces inside are kept.
        QCOMPARE(trimmedHorizontally(u"\n a \n"), u"\n a \n");
        // A string of horizontal space only trims to empty.
        QCOMPARE(trimmedHorizontally(u" \t "), u"");
        QCOMPARE(trimmedHorizontally(u""), u"");
    }
};

QTEST_APPLESS_MAIN(TestWhiteSpace)
#include "tst_WhiteSpace.moc"
