/*
 * Drives the defaults command through runDefaultsCommand against a store in a fresh temporary
 * directory, capturing its standard output and standard error in strings and checking the exit
 * status, what is printed and what the JSON file holds afterwards. init gives every test function,
 * and every data row, a new directory and a new JsonFileUserDefaults on defaults.json there, so no
 * value carries over. run sends the command's two streams into an Outcome. Most checks reread the
 * file through a second store, so they see what reached the file and not only the store the
 * command wrote through. The last two tests use the form that takes only arguments: it finds its
 * file under XDG_CONFIG_HOME, once in process and once through the built executable.
 */
#include "platform/linux/DefaultsCommand.h"

#include "platform/linux/JsonFileUserDefaults.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

namespace {

// Result of one command run. The status starts at -1, and the executable test also reports -1 for
// a process that did not exit normally, so it never matches the exit codes 0 and 1 by chance.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Builds a UTC instant so that date rows compare equal whatever the time zone of the machine
// running the tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

}

// Each private slot is a QtTest test function or its _data table; QtTest calls init before each
// test function and before each of its data rows.
class DefaultsCommandTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void parsesItsArguments_data();
    void parsesItsArguments();
    void readPrintsOneValue_data();
    void readPrintsOneValue();
    void readPrintsTheWholeDomain();
    void readOfAnEmptyDomain();
    void readTypeNamesTheType_data();
    void readTypeNamesTheType();
    void helpGoesToStandardOutput();
    void logLinesGoToStandardError();
    void writtenValueIsSeenByARunningStore();
    void worksOnTheStandardDomain();
    void executableRunsTheCommandWithoutADisplay();

private:
    // Runs the command on m_defaults and returns its status and whatever it wrote to each stream.
    Outcome run(const QStringList& args);

    // Fresh for each test function or row; QTemporaryDir removes the directory and its contents
    // when it is replaced by the next init.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The store the command works on; tests take its path to reread, overwrite or share the same
    // file.
    std::unique_ptr<JsonFileUserDefaults> m_defaults;
};

void DefaultsCommandTest::init()
{
    // Replacing both pointers drops the previous test's directory, so every row starts with no
    // file at all.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The file is not created here; readOfAnEmptyDomain checks that a read does not create it
    // either.
    m_defaults = std::make_unique<JsonFileUserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
}

Outcome DefaultsCommandTest::run(const QStringList& args)
{
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    // The command writes its text to out and err; the returned status is what a process would exit
    // with.
    outcome.status = runDefaultsCommand(args, *m_defaults, out, err);
    return outcome;
}

// Each row may set k first, runs one command line, and states the exit status, the value and exact
// type of k in the file afterwards, and a piece of the expected error text.
void DefaultsCommandTest::parsesItsArguments_data()
{
    QTest::addColumn<QVariant>("before");  // the value of "k" before the command; invalid: none
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QVariant>("after");  // the value of "k" after it
    QTest::addColumn<QString>("error");   // what stderr holds; empty: nothing

    // An invalid QVariant: as before it leaves k unset, and as after it requires k to be absent
    // from the file.
    const QVariant none;
    // Only the start of the usage text, since the error column is matched with contains.
    const QString usage = QStringLiteral("usage: quorlfennet defaults");
    // The message for a missing key names the app's domain together with the key k.
    const QString missing = QStringLiteral("The domain/default pair of (com.quorlfennet.app, k) does not exist");
    using L = QStringList;

    // Accepted booleans are true, yes and 1 for true and false, no and 0 for false, with true and
    // yes also in capitals; each write stores a real bool, not the word.
    QTest::newRow("bool true") << none << L{"write", "k", "-bool", "true"} << 0 << QVariant(true) << QString();
    QTest::newRow("bool TRUE") << none << L{"write", "k", "-bool", "TRUE"} << 0 << QVariant(true) << QString();
    QTest::newRow("bool yes") << none << L{"write", "k", "-bool", "yes"} << 0 << QVariant(true) << QString();
    QTest::newRow("bool YES") << none << L{"write", "k", "-bool", "YES"} << 0 << QVariant(true) << QString();
    QTest::newRow("bool 1") << none << L{"write", "k", "-bool", "1"} << 0 << QVariant(true) << QString();
    QTest::newRow("bool false") << none << L{"write", "k", "-bool", "false"} << 0 << QVariant(false) << QString();
    QTest::newRow("bool no") << none << L{"write", "k", "-bool", "no"} << 0 << QVariant(false) << QString();
    QTest::newRow("bool 0") << none << L{"write", "k", "-bool", "0"} << 0 << QVariant(false) << QString();
    QTest::newRow("boolean alias") << none << L{"write", "k", "-boolean", "yes"} << 0 << QVariant(true) << QString();
    // "maybe" gets a message of its own, while "2" and an empty value only get the usage text.
    QTest::newRow("bool maybe") << none << L{"write", "k", "-bool", "maybe"} << 1 << none
                                << QStringLiteral("\"maybe\" is not a boolean");
    QTest::newRow("bool 2") << none << L{"write", "k", "-bool", "2"} << 1 << none << usage;
    QTest::newRow("bool empty") << none << L{"write", "k", "-bool", ""} << 1 << none << usage;

    // Integers are stored as qint64; the stored type is compared, so an int or a double would fail
    // the row.
    QTest::newRow("int") << none << L{"write", "k", "-int", "42"} << 0 << QVariant(qint64(42)) << QString();
    QTest::newRow("int negative") << none << L{"write", "k", "-int", "-7"} << 0 << QVariant(qint64(-7)) << QString();
    // 9223372036854775807 is the largest qint64; one more must be refused with a message and
    // nothing stored.
    QTest::newRow("int max") << none << L{"write", "k", "-int", "9223372036854775807"} << 0
                             << QVariant(qint64(9223372036854775807)) << QString();
    QTest::newRow("int too large") << none << L{"write", "k", "-int", "9223372036854775808"} << 1 << none
                                   << QStringLiteral("not a decimal integer");
    QTest::newRow("integer alias") << none << L{"write", "k", "-integer", "0"} << 0 << QVariant(qint64(0)) << QString();
    // Only decimal digits with an optional sign count as an integer: a fraction, hex with 0x or a
    // word is refused.
    QTest::newRow("int fraction") << none << L{"write", "k", "-int", "1.5"} << 1 << none << usage;
    QTest::newRow("int hex") << none << L{"write", "k", "-int", "0x10"} << 1 << none << usage;
    QTest::newRow("int word") << none << L{"write", "k", "-int", "five"} << 1 << none << usage;

    // Floats are stored as double, so the integral "3" becomes 3.0 and not an integer, and "1e3"
    // becomes 1000.0.
    QTest::newRow("float") << none << L{"write", "k", "-float", "0.25"} << 0 << QVariant(0.25) << QString();
    QTest::newRow("float exponent") << none << L{"write", "k", "-float", "1e3"} << 0 << QVariant(1000.0) << QString();
    QTest::newRow("float integral") << none << L{"write", "k", "-float", "3"} << 0 << QVariant(3.0) << QString();
    QTest::newRow("double alias") << none << L{"write", "k", "-double", "-0.5"} << 0 << QVariant(-0.5) << QString();
    // A comma as the decimal separator is refused, with a message that names the value.
    QTest::newRow("float comma") << none << L{"write", "k", "-float", "0,5"} << 1 << none
                                 << QStringLiteral("\"0,5\" is not a number");

    // -string takes the next argument as it is, spaces and all, even an empty one, a boolean word
    // or something that looks like a type flag.
    QTest::newRow("string") << none << L{"write", "k", "-string", "replay"} << 0
                            << QVariant(QStringLiteral("replay")) << QString();
    QTest::newRow("string with spaces") << none << L{"write", "k", "-string", " a b "} << 0
                                        << QVariant(QStringLiteral(" a b ")) << QString();
    QTest::newRow("string empty") << none << L{"write", "k", "-string", ""} << 0 << QVariant(QString()) << QString();
    QTest::newRow("string true") << none << L{"write", "k", "-string", "true"} << 0
                                 << QVariant(QStringLiteral("true")) << QString();
    QTest::newRow("string of a flag") << none << L{"write", "k", "-string", "-int"} << 0
                                      << QVariant(QStringLiteral("-int")) << QString();
    // Without a type flag the value is a string, even "-5", which is not read as a number or a
    // flag.
    QTest::newRow("untyped is a string") << none << L{"write", "k", "apple"} << 0
                                         << QVariant(QStringLiteral("apple")) << QString();
    QTest::newRow("untyped number is a string") << none << L{"write", "k", "-5"} << 0
                                                << QVariant(QStringLiteral("-5")) << QString();

    // Two hex digits per byte in either case: "0a1B2c" gives the bytes 0x0a, 0x1b and 0x2c.
    QTest::newRow("data") << none << L{"write", "k", "-data", "0a1B2c"} << 0 << QVariant(QByteArray("\x0a\x1b\x2c"))
                          << QString();
    // Spaces, a 0x prefix and angle brackets around the digits are skipped; the length 3 keeps the
    // leading zero byte that a plain C string would end at.
    QTest::newRow("data with spaces and 0x") << none << L{"write", "k", "-data", "0x00ff 10"} << 0
                                             << QVariant(QByteArray("\x00\xff\x10", 3)) << QString();
    QTest::newRow("data in angle brackets") << none << L{"write", "k", "-data", "<cafe>"} << 0
                                            << QVariant(QByteArray("\xca\xfe")) << QString();
    QTest::newRow("data empty") << none << L{"write", "k", "-data", ""} << 0 << QVariant(QByteArray()) << QString();
    // An odd count of digits gets a message of its own; letters that are not hex only get usage.
    QTest::newRow("data odd") << none << L{"write", "k", "-data", "abc"} << 1 << none
                              << QStringLiteral("\"abc\" is not hexadecimal bytes");
    QTest::newRow("data not hex") << none << L{"write", "k", "-data", "zz"} << 1 << none << usage;

    // Dates are stored as UTC: 11:30 at an offset of +02:00 is stored as 09:30 UTC, the same value
    // as the row above.
    QTest::newRow("date") << none << L{"write", "k", "-date", "2024-05-01T09:30:00Z"} << 0
                          << QVariant(utc(2024, 5, 1, 9, 30, 0)) << QString();
    QTest::newRow("date with offset") << none << L{"write", "k", "-date", "2024-05-01T11:30:00+02:00"} << 0
                                      << QVariant(utc(2024, 5, 1, 9, 30, 0)) << QString();
    QTest::newRow("date not a date") << none << L{"write", "k", "-date", "tomorrow"} << 1 << none << usage;

    // A write replaces k whatever type it held: the string "yes" becomes bool true.
    QTest::newRow("write replaces another type") << QVariant(QStringLiteral("yes"))
                                                 << L{"write", "k", "-bool", "yes"} << 0 << QVariant(true) << QString();
    // An unknown type flag and a flag without its value each get their own message; a missing key
    // or value, or an extra argument, gets usage.
    QTest::newRow("write unknown type") << none << L{"write", "k", "-url", "x"} << 1 << none
                                        << QStringLiteral("unknown type \"-url\"");
    QTest::newRow("write flag without value") << none << L{"write", "k", "-int"} << 1 << none
                                              << QStringLiteral("-int needs a value");
    QTest::newRow("write without value") << none << L{"write", "k"} << 1 << none << usage;
    QTest::newRow("write without key") << none << L{"write"} << 1 << none << usage;
    QTest::newRow("write two values") << none << L{"write", "k", "-int", "1", "2"} << 1 << none << usage;
    // A failed write leaves the earlier value in the file, type included.
    QTest::newRow("failed write keeps the old value") << QVariant(true) << L{"write", "k", "-int", "x"} << 1
                                                      << QVariant(true) << usage;

    // delete removes k from the file; deleting a key that is not set fails with the missing-key
    // message.
    QTest::newRow("delete") << QVariant(qint64(1)) << L{"delete", "k"} << 0 << none << QString();
    QTest::newRow("delete missing") << none << L{"delete", "k"} << 1 << none << missing;
    // A delete with the wrong number of keys fails and leaves k untouched.
    QTest::newRow("delete without key") << QVariant(true) << L{"delete"} << 1 << QVariant(true) << usage;
    QTest::newRow("delete two keys") << QVariant(true) << L{"delete", "k", "j"} << 1 << QVariant(true) << usage;

    // A read leaves the value as it was; a read or read-type of an unset key fails with the
    // missing-key message.
    QTest::newRow("read") << QVariant(true) << L{"read", "k"} << 0 << QVariant(true) << QString();
    QTest::newRow("read missing") << none << L{"read", "k"} << 1 << none << missing;
    QTest::newRow("read two keys") << none << L{"read", "k", "j"} << 1 << none << usage;
    QTest::newRow("read-type missing") << none << L{"read-type", "k"} << 1 << none << missing;
    QTest::newRow("read-type without key") << none << L{"read-type"} << 1 << none << usage;

    // No arguments at all gives usage; an unknown command is named in its message and leaves k as
    // it was.
    QTest::newRow("nothing") << none << L{} << 1 << none << usage;
    QTest::newRow("unknown command") << QVariant(true) << L{"erase", "k"} << 1 << QVariant(true)
                                     << QStringLiteral("unknown command \"erase\"");
    // The command takes no domain argument: read with a domain and a key counts as two keys and
    // gives usage.
    QTest::newRow("a domain as the other tool takes it") << none << L{"read", "com.quorlfennet.app", "k"} << 1
                                                         << none << usage;
}

// Sets the row's before value through the test's store, runs the command, then checks the status,
// stderr and what the file holds for k.
void DefaultsCommandTest::parsesItsArguments()
{
    QFETCH(QVariant, before);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QVariant, after);
    QFETCH(QString, error);

    // An invalid before value means k is not set at all.
    if (before.isValid())
        QVERIFY(m_defaults->write(QStringLiteral("k"), before));

    const Outcome outcome = run(args);
    QCOMPARE(outcome.status, status);
    // An empty expected error requires stderr to be empty; otherwise only the expected piece must
    // appear, and the whole stderr is shown when it does not.
    if (error.isEmpty())
        QCOMPARE(outcome.err, QString());
    else
        QVERIFY2(outcome.err.contains(error), qPrintable(outcome.err));
    // Whenever the command prints usage on a failure, nothing may go to stdout as well.
    if (outcome.err.contains(QStringLiteral("usage:")))
        QVERIFY(outcome.out.isEmpty());

    // What the file holds, read by a store of its own.
    const QVariant stored = JsonFileUserDefaults(m_defaults->path()).object(QStringLiteral("k"));
    // Types are compared first, because QVariant equality lets numeric values of different types
    // compare equal, such as an int 42 and a qint64 42.
    QCOMPARE(stored.metaType(), after.metaType());
    QCOMPARE(stored, after);
}

// Each row stores one value and gives the exact text that read prints for it, final newline
// included.
void DefaultsCommandTest::readPrintsOneValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("printed");

    // Booleans print as 1 and 0, and doubles in their shortest form, so 3.0 prints as 3.
    QTest::newRow("bool true") << QVariant(true) << QStringLiteral("1\n");
    QTest::newRow("bool false") << QVariant(false) << QStringLiteral("0\n");
    QTest::newRow("integer") << QVariant(qint64(-42)) << QStringLiteral("-42\n");
    QTest::newRow("double") << QVariant(0.1) << QStringLiteral("0.1\n");
    QTest::newRow("double integral") << QVariant(3.0) << QStringLiteral("3\n");
    QTest::newRow("string") << QVariant(QStringLiteral("hello world")) << QStringLiteral("hello world\n");
    QTest::newRow("string empty") << QVariant(QString()) << QStringLiteral("\n");
    // Bytes print as their length, then lowercase hex after 0x; empty data still prints the 0x.
    QTest::newRow("data") << QVariant(QByteArray("\x0a\xff")) << QStringLiteral("{length = 2, bytes = 0x0aff}\n");
    QTest::newRow("data empty") << QVariant(QByteArray()) << QStringLiteral("{length = 0, bytes = 0x}\n");
    // Dates print in UTC with a +0000 offset.
    QTest::newRow("date") << QVariant(utc(2024, 1, 2, 3, 4, 5)) << QStringLiteral("2024-01-02 03:04:05 +0000\n");
    // Arrays print in parentheses, one element per line, indented four spaces, with commas
    // between; a string is quoted only when it needs it, as "a b" with its space is and plain is
    // not.
    QTest::newRow("array") << QVariant(QVariantList{qint64(1), QStringLiteral("a b"), QStringLiteral("plain")})
                           << QStringLiteral("(\n    1,\n    \"a b\",\n    plain\n)\n");
    QTest::newRow("array empty") << QVariant(QVariantList()) << QStringLiteral("(\n)\n");
    // Dictionaries print as key = value; lines, nested containers indent four more spaces, and
    // quoted strings escape quotes and newlines with backslashes.
    QTest::newRow("dictionary")
        << QVariant(QVariantMap{{QStringLiteral("on"), true},
                                {QStringLiteral("two words"), QVariantList{QStringLiteral("say \"hi\"\n")}}})
        << QStringLiteral("{\n    on = 1;\n    \"two words\" = (\n        \"say \\\"hi\\\"\\n\"\n    );\n}\n");
}

void DefaultsCommandTest::readPrintsOneValue()
{
    QFETCH(QVariant, value);
    QFETCH(QString, printed);
    QVERIFY(m_defaults->write(QStringLiteral("k"), value));

    const Outcome outcome = run({QStringLiteral("read"), QStringLiteral("k")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, printed);
    QCOMPARE(outcome.err, QString());
}

// The whole domain prints as one dictionary with its keys in sorted order, count first; the value
// from registerDefaults is left out, and the two bytes written as data print as data, not as the
// text they hold.
void DefaultsCommandTest::readPrintsTheWholeDomain()
{
    QVERIFY(m_defaults->write(QStringLiteral("quorlfennet.wakeword"), false));
    QVERIFY(m_defaults->write(QStringLiteral("quorlfennet.stt"), QStringLiteral("apple")));
    QVERIFY(m_defaults->write(QStringLiteral("quorlfennet.routines"), QByteArray("[]")));
    QVERIFY(m_defaults->write(QStringLiteral("count"), qint64(3)));
    m_defaults->registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 0}});

    const Outcome outcome = run({QStringLiteral("read")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QStringLiteral("{\n"
                                         "    count = 3;\n"
                                         "    quorlfennet.routines = {length = 2, bytes = 0x5b5d};\n"
                                         "    quorlfennet.stt = apple;\n"
                                         "    quorlfennet.wakeword = 0;\n"
                                         "}\n"));
    QCOMPARE(outcome.err, QString());
}

// Reading an empty store prints an empty dictionary, succeeds and does not create the file.
void DefaultsCommandTest::readOfAnEmptyDomain()
{
    const Outcome outcome = run({QStringLiteral("read")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QStringLiteral("{\n}\n"));
    QVERIFY(!QFile::exists(m_defaults->path()));
}

// Type names follow the value's QVariant type: a double is reported as float and a QVariantMap as
// dictionary.
void DefaultsCommandTest::readTypeNamesTheType_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::newRow("bool") << QVariant(true) << QStringLiteral("boolean");
    QTest::newRow("integer") << QVariant(qint64(1)) << QStringLiteral("integer");
    QTest::newRow("double") << QVariant(1.0) << QStringLiteral("float");
    QTest::newRow("string") << QVariant(QStringLiteral("1")) << QStringLiteral("string");
    QTest::newRow("data") << QVariant(QByteArray("1")) << QStringLiteral("data");
    QTest::newRow("date") << QVariant(utc(2024, 1, 1, 0, 0, 0)) << QStringLiteral("date");
    QTest::newRow("array") << QVariant(QVariantList()) << QStringLiteral("array");
    QTest::newRow("dictionary") << QVariant(QVariantMap()) << QStringLiteral("dictionary");
}

void DefaultsCommandTest::readTypeNamesTheType()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QVERIFY(m_defaults->write(QStringLiteral("k"), value));
    const Outcome outcome = run({QStringLiteral("read-type"), QStringLiteral("k")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QStringLiteral("Type is %1\n").arg(type));
}

// help is not a failure: its usage text goes to stdout with status 0, unlike the usage printed for
// bad arguments.
void DefaultsCommandTest::helpGoesToStandardOutput()
{
    const Outcome outcome = run({QStringLiteral("help")});
    QCOMPARE(outcome.status, 0);
    QVERIFY(outcome.out.startsWith(QStringLiteral("usage: quorlfennet defaults read [KEY]\n")));
    QCOMPARE(outcome.err, QString());
}

// A file that is not JSON does not make read fail: it prints an empty dictionary, and the line
// saying where the file was moved goes to stderr, not into the printed output.
void DefaultsCommandTest::logLinesGoToStandardError()
{
    QFile file(m_defaults->path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not json");
    file.close();

    const Outcome outcome = run({QStringLiteral("read")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QStringLiteral("{\n}\n"));
    QVERIFY2(outcome.err.contains(QStringLiteral("moved it to ")), qPrintable(outcome.err));
}

// A store opened before the command sees the value that the command wrote through another store on
// the same file, without being opened again; the word "no" is read back as false.
void DefaultsCommandTest::writtenValueIsSeenByARunningStore()
{
    JsonFileUserDefaults app(m_defaults->path());
    QCOMPARE(app.boolValue(QStringLiteral("quorlfennet.includeScreenshot")), std::nullopt);
    QCOMPARE(run({QStringLiteral("write"), QStringLiteral("quorlfennet.includeScreenshot"), QStringLiteral("-bool"),
                  QStringLiteral("no")})
                 .status,
             0);
    QCOMPARE(app.boolValue(QStringLiteral("quorlfennet.includeScreenshot")), false);
}

// The form with only arguments finds its file under XDG_CONFIG_HOME, here pointed into the
// temporary directory; the scope guard puts the earlier value back even when a QCOMPARE returns
// early.
void DefaultsCommandTest::worksOnTheStandardDomain()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", saved); });
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());

    QCOMPARE(runDefaultsCommand({QStringLiteral("write"), QStringLiteral("k"), QStringLiteral("-int"),
                                 QStringLiteral("3")}),
             0);
    const QString path = m_dir->filePath(QStringLiteral("config/com.quorlfennet.app/defaults.json"));
    QCOMPARE(JsonFileUserDefaults(path).object(QStringLiteral("k")), QVariant(qint64(3)));
    QCOMPARE(runDefaultsCommand({QStringLiteral("delete"), QStringLiteral("k")}), 0);
    // After deleting the only key, the file holds no stored values.
    QVERIFY(JsonFileUserDefaults(path).storedValues().isEmpty());
}

// Runs the built executable's defaults subcommand with every display variable removed, so it must
// work without a GUI platform; all runs share one config directory, so the read sees the earlier
// write.
void DefaultsCommandTest::executableRunsTheCommandWithoutADisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));

    // A run that exceeds 30 seconds is killed, and an exit that is not normal gives status -1,
    // which no expected status matches.
    auto quorlfennet = [&](const QStringList& args) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUORLFENNET_EXECUTABLE), QStringList{QStringLiteral("defaults")} + args);
        if (!process.waitForFinished(30000))
            process.kill();
        return Outcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                       QString::fromUtf8(process.readAllStandardOutput()),
                       QString::fromUtf8(process.readAllStandardError())};
    };

    Outcome outcome = quorlfennet({QStringLiteral("write"), QStringLiteral("quorlfennet.chatMode"),
                                   QStringLiteral("replay")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QString());
    outcome = quorlfennet({QStringLiteral("read"), QStringLiteral("quorlfennet.chatMode")});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QStringLiteral("replay\n"));
    outcome = quorlfennet({QStringLiteral("read"), QStringLiteral("missing")});
    QCOMPARE(outcome.status, 1);
    QCOMPARE(outcome.out, QString());
    QVERIFY(outcome.err.contains(QStringLiteral("does not exist")));
    outcome = quorlfennet({QStringLiteral("write")});
    QCOMPARE(outcome.status, 1);
    QVERIFY(outcome.err.contains(QStringLiteral("usage:")));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the in-process command runs without any GUI
// either.
QTEST_GUILESS_MAIN(DefaultsCommandTest)
#include "tst_DefaultsCommand.moc"
