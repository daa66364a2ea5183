/*
 * Tests JsonFileUserDefaults, a UserDefaults store kept in a single JSON file in which each key
 * maps to an object holding a type tag and a value. init gives each test a fresh temporary folder
 * and a file path in it; helpers read and write raw bytes so a test can inspect or damage the file
 * behind the store. The tests cover type round trips and conversions, the tags in the file,
 * entries the reader does not understand, registered defaults, the changed signal, skipped
 * rewrites, several instances and processes sharing one file, corrupt or unreadable files, and the
 * standard path. main also serves as the writer child process for the concurrency test.
 */
#include "LogCapture.h"
#include "MemoryUserDefaults.h"

#include "platform/linux/JsonFileUserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

// The test executable started with these words writes integer keys into a file and exits; it is
// the "other process" of the concurrency tests.
const char* const kWriterMode = "--write-keys";

// Writes count keys named prefix plus index, each holding its index; with prefix p0- and count 40
// it writes p0-0 to p0-39. It returns 1 at the first failed write so the parent sees a non-zero
// exit code.
int runWriter(const QString& path, const QString& prefix, int count)
{
    JsonFileUserDefaults defaults(path);
    for (int i = 0; i < count; ++i) {
        if (!defaults.write(prefix + QString::number(i), qint64(i)))
            return 1;
    }
    return 0;
}

// A file that cannot be opened reads as empty bytes, the same as an empty file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A failing QVERIFY or QCOMPARE here returns only from this helper; the test is marked failed but
// the caller carries on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Bytes that are not a JSON object give an empty object, so lookups on it simply find nothing.
QJsonObject fileObject(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Collects the key argument of each emission, in the order the signals came.
QStringList spiedKeys(const QSignalSpy& spy)
{
    QStringList keys;
    for (const QList<QVariant>& arguments : spy)
        keys.append(arguments.at(0).toString());
    return keys;
}

}

class JsonFileUserDefaultsTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void valuesRoundTripWithTheirType_data();
    void valuesRoundTripWithTheirType();
    void convertibleValuesAreStoredAsTheirType_data();
    void convertibleValuesAreStoredAsTheirType();
    void valueOfAnotherTypeIsNotStored();
    void memoryDefaultsHoldWhatTheFileReadsBack_data();
    void memoryDefaultsHoldWhatTheFileReadsBack();
    void fileTagsEachValueWithItsType();
    void entriesOfUnknownFormReadAsAbsentAndAreKept_data();
    void entriesOfUnknownFormReadAsAbsentAndAreKept();
    void datesReadOnlyWhereTheyCanBeWrittenBack_data();
    void datesReadOnlyWhereTheyCanBeWrittenBack();
    void boolReadFollowsThePlatform_data();
    void boolReadFollowsThePlatform();
    void bytesParseAsTheFileReads();
    void registeredValuesAnswerButAreNeverWritten();
    void invalidValueRemovesTheKey();
    void removingWritesOnlyWhenThereWasSomething();
    void ownWritesEmitChanged();
    void writingTheStoredValueAgainLeavesTheFileAlone_data();
    void writingTheStoredValueAgainLeavesTheFileAlone();
    void secondInstanceOnTheSameFileKeepsBothKeys();
    void writersInOtherProcessesNeverLoseKeys();
    void externalChangeIsSeenAtTheNextRead();
    void externalEditOfTheSameSizeIsSeen();
    void corruptFileIsMovedAsideAndLoggedOnce_data();
    void corruptFileIsMovedAsideAndLoggedOnce();
    void corruptFileFoundByAWriteIsMovedAsideNotOverwritten();
    void emptyFileIsAnEmptyDomain();
    void unreadableFileIsNeverOverwritten();
    void missingFolderIsCreatedOnTheFirstWrite();
    void standardPathFollowsXdgConfigHome();

private:
    QString m_path;
    // Held by pointer so init can replace the folder before every test, which deletes the previous
    // one.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QTest runs this before each test function, so no test sees another test's file.
void JsonFileUserDefaultsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("defaults.json"));
}

void JsonFileUserDefaultsTest::valuesRoundTripWithTheirType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("type");

    QTest::newRow("bool true") << QVariant(true) << int(QMetaType::Bool);
    QTest::newRow("bool false") << QVariant(false) << int(QMetaType::Bool);
    QTest::newRow("integer") << QVariant(qint64(42)) << int(QMetaType::LongLong);
    QTest::newRow("integer zero") << QVariant(qint64(0)) << int(QMetaType::LongLong);
    QTest::newRow("integer max") << QVariant(std::numeric_limits<qint64>::max()) << int(QMetaType::LongLong);
    QTest::newRow("integer min") << QVariant(std::numeric_limits<qint64>::min()) << int(QMetaType::LongLong);
    // 2^53 + 1 has no exact double, so this row fails if integers pass through a double anywhere
    // on the way.
    QTest::newRow("integer beyond 2^53") << QVariant(qint64(9007199254740993)) << int(QMetaType::LongLong);
    QTest::newRow("double") << QVariant(0.1) << int(QMetaType::Double);
    QTest::newRow("double integral") << QVariant(2.0) << int(QMetaType::Double);
    QTest::newRow("double negative tiny") << QVariant(-1.5e-300) << int(QMetaType::Double);
    // Standard JSON numbers have no infinity, so these rows check that the store keeps such values
    // some other way.
    QTest::newRow("double infinity") << QVariant(std::numeric_limits<double>::infinity()) << int(QMetaType::Double);
    QTest::newRow("double -infinity") << QVariant(-std::numeric_limits<double>::infinity()) << int(QMetaType::Double);
    QTest::newRow("string") << QVariant(QStringLiteral("replay")) << int(QMetaType::QString);
    QTest::newRow("string empty") << QVariant(QString()) << int(QMetaType::QString);
    QTest::newRow("string unicode") << QVariant(QStringLiteral("Grüße 🎧 \"quoted\"\n")) << int(QMetaType::QString);
    QTest::newRow("string that looks like a bool") << QVariant(QStringLiteral("true")) << int(QMetaType::QString);
    QTest::newRow("data") << QVariant(QByteArray("[{\"a\":1}]")) << int(QMetaType::QByteArray);
    QTest::newRow("data binary") << QVariant(QByteArray("\x00\xff\x10\n", 4)) << int(QMetaType::QByteArray);
    QTest::newRow("data empty") << QVariant(QByteArray()) << int(QMetaType::QByteArray);
    QTest::newRow("date") << QVariant(utc(2024, 5, 1, 9, 30, 15, 123)) << int(QMetaType::QDateTime);
    // 11:30 at an offset of 7200 seconds is 09:30 UTC.
    QTest::newRow("date with an offset")
        << QVariant(QDateTime(QDate(2024, 5, 1), QTime(11, 30), Qt::OffsetFromUTC, 7200))
        << int(QMetaType::QDateTime);
    QTest::newRow("array") << QVariant(QVariantList{true, qint64(1), 2.5, QStringLiteral("x"), QByteArray("y"),
                                                    utc(2001, 1, 1, 0, 0, 0, 0)})
                           << int(QMetaType::QVariantList);
    QTest::newRow("array empty") << QVariant(QVariantList()) << int(QMetaType::QVariantList);
    QTest::newRow("array nested")
        << QVariant(QVariantList{QVariantList{qint64(1), qint64(2)}, QVariantMap{{QStringLiteral("k"), false}}})
        << int(QMetaType::QVariantList);
    QTest::newRow("dictionary")
        << QVariant(QVariantMap{{QStringLiteral("enabled"), true},
                                {QStringLiteral("count"), qint64(3)},
                                {QStringLiteral("inner"), QVariantMap{{QStringLiteral("list"),
                                                                       QVariantList{QStringLiteral("a")}}}}})
        << int(QMetaType::QVariantMap);
    QTest::newRow("dictionary empty") << QVariant(QVariantMap()) << int(QMetaType::QVariantMap);
}

// Type and value are checked both in the writer's memory and in a fresh reader that only has the
// file.
void JsonFileUserDefaultsTest::valuesRoundTripWithTheirType()
{
    QFETCH(QVariant, value);
    QFETCH(int, type);

    JsonFileUserDefaults writer(m_path);
    QVERIFY(writer.write(QStringLiteral("key"), value));
    QCOMPARE(writer.object(QStringLiteral("key")).metaType().id(), type);
    QCOMPARE(writer.object(QStringLiteral("key")), value);

    JsonFileUserDefaults reader(m_path);
    const QVariant read = reader.object(QStringLiteral("key"));
    QCOMPARE(read.metaType().id(), type);
    QCOMPARE(read, value);
    // Dates compare equal as instants, so the offset row passes QCOMPARE either way; the time spec
    // check shows that a read gives the date back in UTC.
    if (type == QMetaType::QDateTime)
        QCOMPARE(read.toDateTime().timeSpec(), Qt::UTC);
}

// Each row pairs a value of a narrower or related type with the value the store keeps for it.
void JsonFileUserDefaultsTest::convertibleValuesAreStoredAsTheirType_data()
{
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<QVariant>("stored");

    QTest::newRow("int") << QVariant(0) << QVariant(qint64(0));
    QTest::newRow("uint") << QVariant(7u) << QVariant(qint64(7));
    QTest::newRow("unsigned long long in range") << QVariant(qulonglong(5)) << QVariant(qint64(5));
    QTest::newRow("float") << QVariant(0.5f) << QVariant(0.5);
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                                 << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    QTest::newRow("hash") << QVariant(QVariantHash{{QStringLiteral("n"), 1}})
                          << QVariant(QVariantMap{{QStringLiteral("n"), qint64(1)}});
    QTest::newRow("ints in a list") << QVariant(QVariantList{1, 2}) << QVariant(QVariantList{qint64(1), qint64(2)});
}

void JsonFileUserDefaultsTest::convertibleValuesAreStoredAsTheirType()
{
    QFETCH(QVariant, given);
    QFETCH(QVariant, stored);

    JsonFileUserDefaults defaults(m_path);
    QVERIFY(defaults.write(QStringLiteral("key"), given));
    QCOMPARE(defaults.object(QStringLiteral("key")).metaType(), stored.metaType());
    QCOMPARE(defaults.object(QStringLiteral("key")), stored);
    QCOMPARE(JsonFileUserDefaults(m_path).object(QStringLiteral("key")), stored);
    // storableValue performs the same conversion without touching a file.
    QCOMPARE(JsonFileUserDefaults::storableValue(given), stored);
}

// Rejected values: a URL, a list holding a URL, an unsigned value beyond the qint64 range, an
// invalid date and a date in year 10000. Each one is logged, and none creates the file or emits
// changed.
void JsonFileUserDefaultsTest::valueOfAnotherTypeIsNotStored()
{
    LogCapture log;
    JsonFileUserDefaults defaults(m_path);
    QSignalSpy spy(&defaults, &UserDefaults::changed);

    QVERIFY(!defaults.write(QStringLiteral("url"), QUrl(QStringLiteral("https://example.com"))));
    defaults.setObject(QStringLiteral("list"), QVariantList{QUrl(QStringLiteral("https://example.com"))});
    QVERIFY(!defaults.write(QStringLiteral("huge"), QVariant(std::numeric_limits<qulonglong>::max())));
    QVERIFY(!defaults.write(QStringLiteral("date"), QDateTime()));
    QVERIFY(!defaults.write(QStringLiteral("far"), QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)));

    QVERIFY(!defaults.object(QStringLiteral("url")).isValid());
    QVERIFY(!defaults.object(QStringLiteral("list")).isValid());
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(spy.count(), 0);
    // Five rejected values give five log lines.
    QCOMPARE(log.lines.size(), 5);
    // The first line must name both the type and the quoted key.
    QVERIFY2(log.lines.at(0).contains(QStringLiteral("QUrl")) && log.lines.at(0).contains(QStringLiteral("\"url\"")),
             qPrintable(log.lines.at(0)));
}

// The in-memory store of the other tests must read back what this one does.
void JsonFileUserDefaultsTest::memoryDefaultsHoldWhatTheFileReadsBack_data()
{
    QTest::addColumn<QVariant>("given");

    QTest::newRow("short") << QVariant::fromValue<short>(-3);
    QTest::newRow("unsigned long long in range") << QVariant(qulonglong(5));
    QTest::newRow("unsigned long long too big") << QVariant(std::numeric_limits<qulonglong>::max());
    QTest::newRow("float") << QVariant(0.1f);
    QTest::newRow("string list") << QVariant(QStringList{QStringLiteral("a")});
    QTest::newRow("hash of lists") << QVariant(QVariantHash{{QStringLiteral("l"), QStringList{QStringLiteral("x")}},
                                                            {QStringLiteral("n"), 2u}});
    QTest::newRow("date with an offset")
        << QVariant(QDateTime(QDate(2024, 5, 1), QTime(11, 30, 0, 250), Qt::OffsetFromUTC, -3600));
    QTest::newRow("date in year 10000") << QVariant(utc(10000, 1, 1, 0, 0, 0, 0));
    QTest::newRow("invalid date") << QVariant(QDateTime());
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("https://example.com")));
    QTest::newRow("url in a dictionary")
        << QVariant(QVariantMap{{QStringLiteral("u"), QUrl(QStringLiteral("https://example.com"))}});
}

// Whatever the file store reads back, including nothing for rejected values, the memory store must
// return too, with the same type.
void JsonFileUserDefaultsTest::memoryDefaultsHoldWhatTheFileReadsBack()
{
    QFETCH(QVariant, given);
    LogCapture log;
    // Temporaries are destroyed at the end of each statement, so the read uses a fresh instance
    // that only knows the file; setObject returns nothing, so a rejected row reads back as an
    // invalid value.
    JsonFileUserDefaults(m_path).setObject(QStringLiteral("key"), given);
    const QVariant readBack = JsonFileUserDefaults(m_path).object(QStringLiteral("key"));

    MemoryUserDefaults memory;
    memory.setObject(QStringLiteral("key"), given);

    QCOMPARE(memory.object(QStringLiteral("key")).metaType(), readBack.metaType());
    QCOMPARE(memory.object(QStringLiteral("key")), readBack);
    if (readBack.metaType().id() == QMetaType::QDateTime)
        QCOMPARE(memory.object(QStringLiteral("key")).toDateTime().timeSpec(), Qt::UTC);
    QCOMPARE(UserDefaults::storableValue(given), readBack);
}

// Shows the file format: data is stored as base64, dates as ISO text with milliseconds and Z, and
// array elements carry their own tags.
void JsonFileUserDefaultsTest::fileTagsEachValueWithItsType()
{
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(defaults.write(QStringLiteral("b"), true));
    QVERIFY(defaults.write(QStringLiteral("i"), qint64(5)));
    QVERIFY(defaults.write(QStringLiteral("d"), QByteArray("hi")));
    QVERIFY(defaults.write(QStringLiteral("t"), utc(2024, 5, 1, 9, 30, 0, 5)));
    QVERIFY(defaults.write(QStringLiteral("a"), QVariantList{QStringLiteral("s")}));

    const QJsonObject file = fileObject(m_path);
    QCOMPARE(file.value("b").toObject(), (QJsonObject{{"type", "bool"}, {"value", true}}));
    QCOMPARE(file.value("i").toObject(), (QJsonObject{{"type", "integer"}, {"value", 5}}));
    QCOMPARE(file.value("d").toObject(), (QJsonObject{{"type", "data"}, {"value", "aGk="}}));
    // 5 milliseconds appear as .005 before the Z.
    QCOMPARE(file.value("t").toObject(), (QJsonObject{{"type", "date"}, {"value", "2024-05-01T09:30:00.005Z"}}));
    QCOMPARE(file.value("a").toObject(),
             (QJsonObject{{"type", "array"},
                          {"value", QJsonArray{QJsonObject{{"type", "string"}, {"value", "s"}}}}}));
}

// Each entry is malformed in one way; the extra member row shows that an entry must have exactly
// the type and value members.
void JsonFileUserDefaultsTest::entriesOfUnknownFormReadAsAbsentAndAreKept_data()
{
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("not an object") << QByteArray("true");
    QTest::newRow("no type") << QByteArray(R"({"value": true})");
    QTest::newRow("no value") << QByteArray(R"({"type": "bool"})");
    QTest::newRow("unknown type") << QByteArray(R"({"type": "url", "value": "https://example.com"})");
    QTest::newRow("extra member") << QByteArray(R"({"type": "bool", "value": true, "note": 1})");
    QTest::newRow("bool as text") << QByteArray(R"({"type": "bool", "value": "true"})");
    QTest::newRow("bool as number") << QByteArray(R"({"type": "bool", "value": 1})");
    QTest::newRow("integer with a fraction") << QByteArray(R"({"type": "integer", "value": 1.5})");
    QTest::newRow("integer too large") << QByteArray(R"({"type": "integer", "value": 1e300})");
    QTest::newRow("integer as text") << QByteArray(R"({"type": "integer", "value": "5"})");
    QTest::newRow("double as text") << QByteArray(R"({"type": "double", "value": "0.5"})");
    QTest::newRow("string as number") << QByteArray(R"({"type": "string", "value": 5})");
    QTest::newRow("data not base64") << QByteArray(R"({"type": "data", "value": "***"})");
    QTest::newRow("date not a date") << QByteArray(R"({"type": "date", "value": "yesterday"})");
    QTest::newRow("array with a bad element")
        << QByteArray(R"({"type": "array", "value": [{"type": "bool", "value": true}, 5]})");
    QTest::newRow("dictionary with a bad member")
        << QByteArray(R"({"type": "dictionary", "value": {"a": {"type": "integer", "value": "x"}}})");
}

// The odd entry is hidden from object and storedValues but is left as it was when another key is
// written, and it is not logged.
void JsonFileUserDefaultsTest::entriesOfUnknownFormReadAsAbsentAndAreKept()
{
    QFETCH(QByteArray, entry);
    writeBytes(m_path, "{\"odd\": " + entry + ", \"good\": {\"type\": \"bool\", \"value\": false}}");

    LogCapture log;
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(!defaults.object(QStringLiteral("odd")).isValid());
    QVERIFY(!defaults.storedValues().contains(QStringLiteral("odd")));
    QCOMPARE(defaults.object(QStringLiteral("good")), QVariant(false));

    QVERIFY(defaults.write(QStringLiteral("other"), qint64(1)));
    // Wrapping the entry in an array lets fromJson parse a bare value such as true.
    QCOMPARE(fileObject(m_path).value("odd"), QJsonDocument::fromJson("[" + entry + "]").array().at(0));
    QVERIFY(log.lines.isEmpty());
}

void JsonFileUserDefaultsTest::datesReadOnlyWhereTheyCanBeWrittenBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("read"); // invalid: reads as absent

    // 22:30 at minus one hour is 23:30 UTC on the last day of 9999, which is still writable; the
    // next row lands at 00:30 in year 10000, which write refuses, so it reads as absent.
    QTest::newRow("last hour of 9999 in UTC, by offset")
        << "9999-12-31T22:30:00.000-01:00" << utc(9999, 12, 31, 23, 30, 0, 0);
    QTest::newRow("past 9999 in UTC, by offset") << "9999-12-31T23:30:00.000-01:00" << QDateTime();
    QTest::newRow("first hour of year 1 in UTC") << "0001-01-01T00:30:00.000Z" << utc(1, 1, 1, 0, 30, 0, 0);
    // 00:30 at plus one hour is 23:30 UTC on the day before year 1, so it reads as absent.
    QTest::newRow("before year 1 in UTC, by offset") << "0001-01-01T00:30:00.000+01:00" << QDateTime();
}

// A date that reads as valid must also be accepted by write, so reading and writing accept the
// same range.
void JsonFileUserDefaultsTest::datesReadOnlyWhereTheyCanBeWrittenBack()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, read);
    writeBytes(m_path, QStringLiteral(R"({"when": {"type": "date", "value": "%1"}})").arg(text).toUtf8());

    JsonFileUserDefaults defaults(m_path);
    const QVariant value = defaults.object(QStringLiteral("when"));
    QCOMPARE(value.toDateTime(), read);
    if (read.isValid())
        QVERIFY(defaults.write(QStringLiteral("again"), value));
}

// boolForKey converts loosely: numbers read true when non-zero, text when, after leading blanks,
// it starts with t, T, y or Y or with an integer other than zero, so 0.5 and on read false. Data,
// dates, arrays and dictionaries read false.
void JsonFileUserDefaultsTest::boolReadFollowsThePlatform_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<bool>("read");

    QTest::newRow("nothing") << QVariant() << false;
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("false") << QVariant(false) << false;
    QTest::newRow("integer 1") << QVariant(qint64(1)) << true;
    QTest::newRow("integer -3") << QVariant(qint64(-3)) << true;
    QTest::newRow("integer 0") << QVariant(qint64(0)) << false;
    QTest::newRow("double 0.5") << QVariant(0.5) << true;
    QTest::newRow("double 0") << QVariant(0.0) << false;
    const QList<std::pair<const char*, bool>> texts{
        {"true", true},  {"TRUE", true}, {"YES", true},  {"yes", true},   {"y", true},     {"T", true},
        {"1", true},     {"10", true},   {"007", true},  {"-1", true},    {"+2", true},    {" \t true", true},
        {"false", false}, {"NO", false}, {"no", false},  {"0", false},    {"000", false},  {"0.5", false},
        {"", false},     {"  ", false},  {"on", false},  {"enabled", false}, {"-", false},
    };
    // addRow formats the row name from the text itself.
    for (const auto& [text, read] : texts)
        QTest::addRow("text \"%s\"", text) << QVariant(QString::fromUtf8(text)) << read;
    QTest::newRow("data") << QVariant(QByteArray("1")) << false;
    QTest::newRow("date") << QVariant(utc(2024, 5, 1, 0, 0, 0, 0)) << false;
    QTest::newRow("array") << QVariant(QVariantList{true}) << false;
    QTest::newRow("dictionary") << QVariant(QVariantMap{{QStringLiteral("a"), true}}) << false;
}

void JsonFileUserDefaultsTest::boolReadFollowsThePlatform()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, read);
    if (stored.isValid())
        QVERIFY(JsonFileUserDefaults(m_path).write(QStringLiteral("flag"), stored));

    JsonFileUserDefaults defaults(m_path);
    QCOMPARE(defaults.boolForKey(QStringLiteral("flag")), read);
    // The typed read stays strict.
    QCOMPARE(defaults.boolValue(QStringLiteral("flag")).has_value(), stored.metaType().id() == QMetaType::Bool);
}

// parse is the same parser the file read uses: the entry it does not understand is dropped, blank
// text is an empty map, and text that is not a JSON object, or is cut short, gives nullopt.
void JsonFileUserDefaultsTest::bytesParseAsTheFileReads()
{
    const QByteArray bytes = R"({"n": {"type": "integer", "value": 3}, "odd": {"type": "bool", "value": 1}})";
    const QVariantMap values{{QStringLiteral("n"), qint64(3)}};
    QCOMPARE(JsonFileUserDefaults::parse(bytes), values);
    writeBytes(m_path, bytes);
    QCOMPARE(JsonFileUserDefaults(m_path).storedValues(), JsonFileUserDefaults::parse(bytes));

    QCOMPARE(JsonFileUserDefaults::parse(" \n"), QVariantMap());
    QCOMPARE(JsonFileUserDefaults::parse("[]"), std::nullopt);
    QCOMPARE(JsonFileUserDefaults::parse("{\"a\":"), std::nullopt);
}

// Registered values answer reads, converted like written ones (int 0 becomes a qint64), but they
// never reach the file or storedValues, and another instance on the same file knows nothing of
// them.
void JsonFileUserDefaultsTest::registeredValuesAnswerButAreNeverWritten()
{
    JsonFileUserDefaults defaults(m_path);
    defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 0},
                               {QStringLiteral("quorlfennet.stt"), QStringLiteral("apple")}});

    const QVariant delay = defaults.object(QStringLiteral("NSInitialToolTipDelay"));
    QCOMPARE(delay.metaType().id(), int(QMetaType::LongLong));
    QCOMPARE(delay, QVariant(qint64(0)));
    QVERIFY(!QFile::exists(m_path));
    QVERIFY(defaults.storedValues().isEmpty());

    QVERIFY(defaults.write(QStringLiteral("quorlfennet.stt"), QStringLiteral("worker")));
    QCOMPARE(defaults.stringValue(QStringLiteral("quorlfennet.stt")), QStringLiteral("worker"));
    QVERIFY(defaults.write(QStringLiteral("other"), true));
    const QJsonObject file = fileObject(m_path);
    // QJsonObject lists its keys in sorted order; only the two written keys are there.
    QCOMPARE(file.keys(), (QStringList{QStringLiteral("other"), QStringLiteral("quorlfennet.stt")}));

    QVERIFY(defaults.remove(QStringLiteral("quorlfennet.stt")));
    // Removing the written value falls back to the registered one.
    QCOMPARE(defaults.stringValue(QStringLiteral("quorlfennet.stt")), QStringLiteral("apple"));
    QVERIFY(!fileObject(m_path).contains(QStringLiteral("quorlfennet.stt")));

    QVERIFY(!JsonFileUserDefaults(m_path).object(QStringLiteral("NSInitialToolTipDelay")).isValid());
}

void JsonFileUserDefaultsTest::invalidValueRemovesTheKey()
{
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(defaults.write(QStringLiteral("k"), true));
    // Setting an invalid value removes the key from memory and from the file.
    defaults.setObject(QStringLiteral("k"), QVariant());
    QVERIFY(!defaults.object(QStringLiteral("k")).isValid());
    QVERIFY(!fileObject(m_path).contains(QStringLiteral("k")));
}

// Removing a key that is absent neither creates the file nor emits; removing a present key emits
// once, and removing it again emits nothing.
void JsonFileUserDefaultsTest::removingWritesOnlyWhenThereWasSomething()
{
    JsonFileUserDefaults defaults(m_path);
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.removeObject(QStringLiteral("nothing"));
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(spy.count(), 0);

    QVERIFY(defaults.write(QStringLiteral("k"), true));
    spy.clear();
    defaults.removeObject(QStringLiteral("k"));
    QCOMPARE(spiedKeys(spy), QStringList{QStringLiteral("k")});
    defaults.removeObject(QStringLiteral("k"));
    QCOMPARE(spy.count(), 1);
}

// Every write that changes the stored value emits changed with its key, even twice in a row for
// the same key.
void JsonFileUserDefaultsTest::ownWritesEmitChanged()
{
    JsonFileUserDefaults defaults(m_path);
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    defaults.setObject(QStringLiteral("a"), true);
    defaults.setObject(QStringLiteral("a"), false);
    defaults.setObject(QStringLiteral("b"), qint64(1));
    QCOMPARE(spiedKeys(spy), (QStringList{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")}));
}

// Reuses every round-trip row.
void JsonFileUserDefaultsTest::writingTheStoredValueAgainLeavesTheFileAlone_data()
{
    valuesRoundTripWithTheirType_data();
}

void JsonFileUserDefaultsTest::writingTheStoredValueAgainLeavesTheFileAlone()
{
    QFETCH(QVariant, value);

    // The file is replaced on every write, so a write shows as a new inode.
    const auto inode = [this] {
        // Gives 0 when the file cannot be stat'ed.
        struct stat info {};
        return ::stat(QFile::encodeName(m_path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    JsonFileUserDefaults writer(m_path);
    QVERIFY(writer.write(QStringLiteral("key"), value));
    const ino_t written = inode();
    // The writer itself, and another instance that only knows the value from the file.
    JsonFileUserDefaults reader(m_path);
    for (JsonFileUserDefaults* defaults : {&writer, &reader}) {
        QSignalSpy spy(defaults, &UserDefaults::changed);
        QVERIFY(defaults->write(QStringLiteral("key"), value));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(inode(), written);
    }

    // The same meaning in another type is another value.
    const QVariant other = value.metaType().id() == QMetaType::Bool ? QVariant(qint64(value.toBool()))
                                                                    : QVariant(QStringLiteral("other"));
    QSignalSpy spy(&reader, &UserDefaults::changed);
    QVERIFY(reader.write(QStringLiteral("key"), other));
    QCOMPARE(spiedKeys(spy), QStringList{QStringLiteral("key")});
    QVERIFY(inode() != written);
}

// second reads the file before first writes again, so its copy goes stale; its own write must
// merge with the file rather than save that copy, or mine would fall back to 1.
void JsonFileUserDefaultsTest::secondInstanceOnTheSameFileKeepsBothKeys()
{
    JsonFileUserDefaults first(m_path);
    JsonFileUserDefaults second(m_path);
    QVERIFY(first.write(QStringLiteral("mine"), qint64(1)));
    QVERIFY(!second.object(QStringLiteral("theirs")).isValid());  // second has read the file now
    QVERIFY(first.write(QStringLiteral("mine"), qint64(2)));      // ...and it is stale
    QVERIFY(second.write(QStringLiteral("theirs"), qint64(3)));

    QCOMPARE(first.object(QStringLiteral("mine")), QVariant(qint64(2)));
    QCOMPARE(first.object(QStringLiteral("theirs")), QVariant(qint64(3)));
    QCOMPARE(second.object(QStringLiteral("mine")), QVariant(qint64(2)));
    QCOMPARE(fileObject(m_path).keys(), (QStringList{QStringLiteral("mine"), QStringLiteral("theirs")}));
}

// Four child processes and this one each write 40 keys at once, with one key written before; every
// key must survive, 1 + 5 × 40 = 201 in all.
void JsonFileUserDefaultsTest::writersInOtherProcessesNeverLoseKeys()
{
    constexpr int kProcesses = 4;
    constexpr int kKeysEach = 40;

    JsonFileUserDefaults here(m_path);
    QVERIFY(here.write(QStringLiteral("held"), QStringLiteral("by this process")));

    std::vector<std::unique_ptr<QProcess>> writers;
    for (int p = 0; p < kProcesses; ++p) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same test executable in writer mode; main checks for exactly these four
        // arguments.
        process->start(QCoreApplication::applicationFilePath(),
                       {QString::fromLatin1(kWriterMode), m_path, QStringLiteral("p%1-").arg(p),
                        QString::number(kKeysEach)});
        writers.push_back(std::move(process));
    }
    // This process writes at the same time.
    for (int i = 0; i < kKeysEach; ++i)
        QVERIFY(here.write(QStringLiteral("here-%1").arg(i), qint64(i)));
    for (auto& process : writers) {
        // Waits up to 60 seconds for each writer.
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }

    QCOMPARE(here.object(QStringLiteral("held")), QVariant(QStringLiteral("by this process")));
    const QVariantMap all = JsonFileUserDefaults(m_path).storedValues();
    QCOMPARE(all.size(), 1 + (kProcesses + 1) * kKeysEach);
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kKeysEach; ++i)
            QCOMPARE(all.value(QStringLiteral("p%1-%2").arg(p).arg(i)), QVariant(qint64(i)));
    }
    // This instance must see the other processes' keys too once it reads the file again.
    QCOMPARE(here.storedValues(), all);
}

// One instance changes the file and the other only notices at its next read, then emits changed
// for every key that differs: a changed type, a removed key and a new key.
void JsonFileUserDefaultsTest::externalChangeIsSeenAtTheNextRead()
{
    JsonFileUserDefaults app(m_path);
    JsonFileUserDefaults user(m_path);
    QVERIFY(user.write(QStringLiteral("quorlfennet.includeScreenshot"), true));
    QVERIFY(user.write(QStringLiteral("quorlfennet.stt"), QStringLiteral("apple")));
    QCOMPARE(app.boolValue(QStringLiteral("quorlfennet.includeScreenshot")), true);

    QSignalSpy spy(&app, &UserDefaults::changed);
    QVERIFY(user.write(QStringLiteral("quorlfennet.includeScreenshot"), QStringLiteral("false")));
    QVERIFY(user.remove(QStringLiteral("quorlfennet.stt")));
    QVERIFY(user.write(QStringLiteral("quorlfennet.wakeword"), false));
    QCOMPARE(spy.count(), 0);  // nothing is watched between reads

    QCOMPARE(app.object(QStringLiteral("quorlfennet.includeScreenshot")), QVariant(QStringLiteral("false")));
    // The text false is not a bool to the strict read.
    QCOMPARE(app.boolValue(QStringLiteral("quorlfennet.includeScreenshot")), std::nullopt);
    QVERIFY(!app.object(QStringLiteral("quorlfennet.stt")).isValid());
    QCOMPARE(spiedKeys(spy),
             (QStringList{QStringLiteral("quorlfennet.includeScreenshot"), QStringLiteral("quorlfennet.stt"),
                          QStringLiteral("quorlfennet.wakeword")}));

    // An own write after an unseen external change reports both.
    spy.clear();
    QVERIFY(user.write(QStringLiteral("outside"), qint64(1)));
    QVERIFY(app.write(QStringLiteral("inside"), qint64(2)));
    // An own write after an unseen change reports the own key first and then the external one.
    QCOMPARE(spiedKeys(spy), (QStringList{QStringLiteral("inside"), QStringLiteral("outside")}));
}

void JsonFileUserDefaultsTest::externalEditOfTheSameSizeIsSeen()
{
    JsonFileUserDefaults app(m_path);
    QVERIFY(app.write(QStringLiteral("n"), qint64(1)));
    QCOMPARE(app.object(QStringLiteral("n")), QVariant(qint64(1)));

    // Rewritten in place, as an editor might, to the same number of bytes.
    QByteArray bytes = readBytes(m_path);
    // The replacement keeps the file the same length, so only the content tells the change apart;
    // it relies on the store writing a space after the colon, and if nothing is replaced the
    // comparison below fails.
    bytes.replace("\"value\": 1", "\"value\": 2");
    writeBytes(m_path, bytes);
    QCOMPARE(app.object(QStringLiteral("n")), QVariant(qint64(2)));
}

// Valid JSON that is not an object counts as corrupt too.
void JsonFileUserDefaultsTest::corruptFileIsMovedAsideAndLoggedOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("hasCompletedOnboarding = 1;");
    QTest::newRow("cut short") << QByteArray("{\"a\": {\"type\": \"bool\", ");
    QTest::newRow("an array") << QByteArray("[1, 2]");
    QTest::newRow("a string") << QByteArray("\"text\"");
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3);
}

// A corrupt file is moved to a defaults.json.corrupt- name once and logged once with both paths,
// while registered defaults keep answering and stored keys read as absent.
void JsonFileUserDefaultsTest::corruptFileIsMovedAsideAndLoggedOnce()
{
    QFETCH(QByteArray, content);
    writeBytes(m_path, content);

    LogCapture log;
    JsonFileUserDefaults defaults(m_path);
    defaults.registerDefaults({{QStringLiteral("r"), true}});
    QVERIFY(!defaults.object(QStringLiteral("a")).isValid());
    QCOMPARE(defaults.object(QStringLiteral("r")), QVariant(true));
    QVERIFY(!defaults.object(QStringLiteral("b")).isValid());
    QVERIFY(defaults.storedValues().isEmpty());

    const QStringList aside = QDir(m_dir->path()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    const QString asidePath = m_dir->filePath(aside.first());
    QCOMPARE(readBytes(asidePath), content);
    QVERIFY(!QFile::exists(m_path));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.first().contains(m_path) && log.lines.first().contains(asidePath),
             qPrintable(log.lines.first()));

    // Later reads and writes leave the moved file alone and log nothing more.
    QVERIFY(defaults.write(QStringLiteral("a"), true));
    QCOMPARE(JsonFileUserDefaults(m_path).object(QStringLiteral("a")), QVariant(true));
    QCOMPARE(readBytes(asidePath), content);
    QCOMPARE(log.lines.size(), 1);
}

// Corruption first seen by a write is moved aside as well; the new file then holds only the new
// key, and changed reports the written key followed by the key that was lost.
void JsonFileUserDefaultsTest::corruptFileFoundByAWriteIsMovedAsideNotOverwritten()
{
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(defaults.write(QStringLiteral("before"), true));
    QCOMPARE(defaults.object(QStringLiteral("before")), QVariant(true));
    writeBytes(m_path, "{ broken");

    LogCapture log;
    QSignalSpy spy(&defaults, &UserDefaults::changed);
    QVERIFY(defaults.write(QStringLiteral("after"), true));
    QCOMPARE(log.lines.size(), 1);
    const QStringList aside = QDir(m_dir->path()).entryList({QStringLiteral("defaults.json.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readBytes(m_dir->filePath(aside.first())), QByteArray("{ broken"));
    QCOMPARE(fileObject(m_path).keys(), QStringList{QStringLiteral("after")});
    QVERIFY(!defaults.object(QStringLiteral("before")).isValid());
    QCOMPARE(spiedKeys(spy), (QStringList{QStringLiteral("after"), QStringLiteral("before")}));

    // A second corrupt file gets a name of its own.
    writeBytes(m_path, "{ broken again");
    // This time a read finds the corruption; the second moved file must not replace the first.
    QVERIFY(!defaults.object(QStringLiteral("after")).isValid());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("defaults.json.corrupt-*")}).size(), 2);
    QCOMPARE(log.lines.size(), 2);
}

// A file holding only blanks is an empty store, not a corrupt one, so nothing is moved or logged.
void JsonFileUserDefaultsTest::emptyFileIsAnEmptyDomain()
{
    writeBytes(m_path, " \n");
    LogCapture log;
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(defaults.storedValues().isEmpty());
    QVERIFY(defaults.write(QStringLiteral("k"), true));
    QVERIFY(log.lines.isEmpty());
    QVERIFY(QDir(m_dir->path()).entryList({QStringLiteral("defaults.json.corrupt-*")}).isEmpty());
}

// Two failed reads log only once, the write reports failure, and the folder is still there
// afterwards.
void JsonFileUserDefaultsTest::unreadableFileIsNeverOverwritten()
{
    // A folder where the file should be cannot be read, parsed or moved over.
    QVERIFY(QDir().mkpath(m_path));
    LogCapture log;
    JsonFileUserDefaults defaults(m_path);
    QVERIFY(!defaults.object(QStringLiteral("k")).isValid());
    QVERIFY(!defaults.object(QStringLiteral("k")).isValid());
    QCOMPARE(log.lines.size(), 1);
    QVERIFY(!defaults.write(QStringLiteral("k"), true));
    QVERIFY(QFileInfo(m_path).isDir());
    QVERIFY(!defaults.object(QStringLiteral("k")).isValid());
}

// Reads do not create the missing folders; the first write creates both levels.
void JsonFileUserDefaultsTest::missingFolderIsCreatedOnTheFirstWrite()
{
    const QString path = m_dir->filePath(QStringLiteral("a/b/defaults.json"));
    JsonFileUserDefaults defaults(path);
    QVERIFY(!defaults.object(QStringLiteral("k")).isValid());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("a"))));
    QVERIFY(defaults.write(QStringLiteral("k"), true));
    QCOMPARE(JsonFileUserDefaults(path).object(QStringLiteral("k")), QVariant(true));
}

// The path uses XDG_CONFIG_HOME only when it is set to an absolute path; empty or relative values
// fall back to HOME/.config.
void JsonFileUserDefaultsTest::standardPathFollowsXdgConfigHome()
{
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // Restores both variables on every exit, including a failed QCOMPARE returning early.
    auto restore = qScopeGuard([&] {
        qputenv("XDG_CONFIG_HOME", savedConfig);
        qputenv("HOME", savedHome);
    });

    qputenv("HOME", m_dir->filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
    QCOMPARE(JsonFileUserDefaults::standardPath(),
             m_dir->filePath(QStringLiteral("config/com.quorlfennet.app/defaults.json")));

    qputenv("XDG_CONFIG_HOME", "");
    QCOMPARE(JsonFileUserDefaults::standardPath(),
             m_dir->filePath(QStringLiteral("home/.config/com.quorlfennet.app/defaults.json")));

    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(JsonFileUserDefaults::standardPath(),
             m_dir->filePath(QStringLiteral("home/.config/com.quorlfennet.app/defaults.json")));
}

// Writer mode is checked before any QCoreApplication exists; atoi turns a count that is not a
// number into 0, which writes nothing.
int main(int argc, char* argv[])
{
    if (argc == 5 && qstrcmp(argv[1], kWriterMode) == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    QCoreApplication app(argc, argv);
    JsonFileUserDefaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_JsonFileUserDefaults.moc"
