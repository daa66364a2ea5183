#include "DefaultsCommand.h"

#include "platform/Log.h"
#include "JsonFileUserDefaults.h"

#include <QDateTime>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

QString usageText()
{
    return QStringLiteral(
               "usage: quorlfennet defaults read [KEY]\n"
               "       quorlfennet defaults read-type KEY\n"
               "       quorlfennet defaults write KEY [-bool|-int|-float|-string|-data|-date] VALUE\n"
               "       quorlfennet defaults delete KEY\n"
               "\n"
               "Reads and writes the user defaults of the domain %1 (the file %2).\n"
               "  -bool    true, false, yes, no, 1 or 0\n"
               "  -int     a decimal integer\n"
               "  -float   a decimal number\n"
               "  -string  any text; also what VALUE is when no type is given\n"
               "  -data    hexadecimal bytes, e.g. 0a1b2c\n"
               "  -date    an ISO 8601 date and time, e.g. 2024-05-01T09:30:00Z\n")
        .arg(JsonFileUserDefaults::standardDomainName(), JsonFileUserDefaults::standardPath());
}

int usageError(QTextStream& err, const QString& problem)
{
    err << "quorlfennet defaults: " << problem << '\n' << usageText();
    return 1;
}

int missingKey(QTextStream& err, const QString& key)
{
    err << "The domain/default pair of (" << JsonFileUserDefaults::standardDomainName() << ", " << key
        << ") does not exist\n";
    return 1;
}

// --- reading: a plist-like text, as the other platform's tool prints it

bool isBareWord(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
        if (!plain)
            return false;
    }
    return true;
}

QString quotedIfNeeded(const QString& text)
{
    if (isBareWord(text))
        return text;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            quoted += QLatin1Char('\\') + c;
        else if (c == u'\n')
            quoted += QStringLiteral("\\n");
        else if (c == u'\t')
            quoted += QStringLiteral("\\t");
        else if (c.unicode() < 0x20)
            quoted += QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString describe(const QVariant& value, int depth)
{
    const QString indent(4 * depth, QLatin1Char(' '));
    const QString inner(4 * (depth + 1), QLatin1Char(' '));
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Double:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QString:
        return depth == 0 ? value.toString() : quotedIfNeeded(value.toString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("{length = %1, bytes = 0x%2}")
            .arg(bytes.size())
            .arg(QString::fromLatin1(bytes.toHex()));
    }
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        QString text = QStringLiteral("(\n");
        for (qsizetype i = 0; i < list.size(); ++i)
            text += inner + describe(list.at(i), depth + 1) + (i + 1 < list.size() ? ",\n" : "\n");
        return text + indent + QLatin1Char(')');
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QString text = QStringLiteral("{\n");
        for (auto it = map.begin(); it != map.end(); ++it)
            text += inner + quotedIfNeeded(it.key()) + QStringLiteral(" = ") + describe(it.value(), depth + 1)
                + QStringLiteral(";\n");
        return text + indent + QLatin1Char('}');
    }
    default:
        return QString();
    }
}

QString typeName(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool: return QStringLiteral("boolean");
    case QMetaType::LongLong: return QStringLiteral("integer");
    case QMetaType::Double: return QStringLiteral("float");
    case QMetaType::QString: return QStringLiteral("string");
    case QMetaType::QByteArray: return QStringLiteral("data");
    case QMetaType::QDateTime: return QStringLiteral("date");
    case QMetaType::QVariantList: return QStringLiteral("array");
    case QMetaType::QVariantMap: return QStringLiteral("dictionary");
    default: return QStringLiteral("unknown");
    }
}

// --- writing: VALUE read as the type its flag names

std::optional<QByteArray> parseHex(QString text)
{
    text.remove(QLatin1Char(' '));
    if (text.startsWith(u'<') && text.endsWith(u'>'))
        text = text.mid(1, text.size() - 2);
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    if (text.size() % 2 != 0)
        return std::nullopt;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    return QByteArray::fromHex(text.toLatin1());
}

struct TypedValue {
    QVariant value;
    QString problem;  // empty when the value parsed
};

// The value for one of the type flags below.
TypedValue parseTyped(const QString& flag, const QString& text)
{
    if (flag == QLatin1String("-bool") || flag == QLatin1String("-boolean")) {
        const QString word = text.toLower();
        if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("1"))
            return {true, {}};
        if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("0"))
            return {false, {}};
        return {{}, QStringLiteral("\"%1\" is not a boolean (true, false, yes, no, 1 or 0)").arg(text)};
    }
    if (flag == QLatin1String("-int") || flag == QLatin1String("-integer")) {
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        if (!ok)
            return {{}, QStringLiteral("\"%1\" is not a decimal integer").arg(text)};
        return {n, {}};
    }
    if (flag == QLatin1String("-float") || flag == QLatin1String("-double")) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok)
            return {{}, QStringLiteral("\"%1\" is not a number").arg(text)};
        return {d, {}};
    }
    if (flag == QLatin1String("-string"))
        return {text, {}};
    if (flag == QLatin1String("-data")) {
        const auto bytes = parseHex(text);
        if (!bytes)
            return {{}, QStringLiteral("\"%1\" is not hexadecimal bytes").arg(text)};
        return {*bytes, {}};
    }
    // -date
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return {{}, QStringLiteral("\"%1\" is not an ISO 8601 date").arg(text)};
    return {date, {}};
}

bool isTypeFlag(const QString& word)
{
    static const QStringList flags{
        QStringLiteral("-bool"),   QStringLiteral("-boolean"), QStringLiteral("-int"),
        QStringLiteral("-integer"), QStringLiteral("-float"),  QStringLiteral("-double"),
        QStringLiteral("-string"), QStringLiteral("-data"),    QStringLiteral("-date")};
    return flags.contains(word);
}

int readCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& out, QTextStream& err)
{
    if (args.size() == 1) {
        out << describe(defaults.storedValues(), 0) << '\n';
        return 0;
    }
    if (args.size() != 2)
        return usageError(err, QStringLiteral("read takes at most one key"));
    const QVariant value = defaults.storedValues().value(args.at(1));
    if (!value.isValid())
        return missingKey(err, args.at(1));
    out << describe(value, 0) << '\n';
    return 0;
}

int readTypeCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& out, QTextStream& err)
{
    if (args.size() != 2)
        return usageError(err, QStringLiteral("read-type takes one key"));
    const QVariant value = defaults.storedValues().value(args.at(1));
    if (!value.isValid())
        return missingKey(err, args.at(1));
    out << "Type is " << typeName(value) << '\n';
    return 0;
}

int writeCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& err)
{
    if (args.size() < 3)
        return usageError(err, QStringLiteral("write takes a key and a value"));
    if (args.size() > 4)
        return usageError(err, QStringLiteral("write takes one value"));
    const QString& key = args.at(1);
    QVariant value;
    if (args.size() == 3) {
        if (isTypeFlag(args.at(2)))
            return usageError(err, QStringLiteral("%1 needs a value").arg(args.at(2)));
        value = args.at(2);
    } else {
        if (!isTypeFlag(args.at(2)))
            return usageError(err, QStringLiteral("unknown type \"%1\"").arg(args.at(2)));
        const TypedValue typed = parseTyped(args.at(2), args.at(3));
        if (!typed.problem.isEmpty())
            return usageError(err, typed.problem);
        value = typed.value;
    }
    if (!defaults.write(key, value)) {
        err << "quorlfennet defaults: " << key << " was not written\n";
        return 1;
    }
    return 0;
}

int deleteCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& err)
{
    if (args.size() != 2)
        return usageError(err, QStringLiteral("delete takes one key"));
    const QString& key = args.at(1);
    if (!defaults.storedValues().contains(key))
        return missingKey(err, key);
    if (!defaults.remove(key)) {
        err << "quorlfennet defaults: " << key << " was not deleted\n";
        return 1;
    }
    return 0;
}

// Routes the store's log lines to the command's error stream while the command runs.
class LogToStream {
public:
    explicit LogToStream(QTextStream& stream)
        : m_previous(Log::setSink([&stream](const QString& line) {
              stream << line << '\n';
              stream.flush();
          }))
    {
    }
    ~LogToStream() { Log::setSink(std::move(m_previous)); }
    LogToStream(const LogToStream&) = delete;
    LogToStream& operator=(const LogToStream&) = delete;

private:
    Log::Sink m_previous;
};

} // namespace

int runDefaultsCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& out,
                       QTextStream& err)
{
    LogToStream logToErr(err);
    const QString verb = args.value(0);
    int status = 1;
    if (verb == QLatin1String("read"))
        status = readCommand(args, defaults, out, err);
    else if (verb == QLatin1String("read-type"))
        status = readTypeCommand(args, defaults, out, err);
    else if (verb == QLatin1String("write"))
        status = writeCommand(args, defaults, err);
    else if (verb == QLatin1String("delete"))
        status = deleteCommand(args, defaults, err);
    else if (verb == QLatin1String("help") || verb == QLatin1String("-h") || verb == QLatin1String("--help")) {
        out << usageText();
        status = 0;
    } else if (verb.isEmpty())
        status = usageError(err, QStringLiteral("no command given"));
    else
        status = usageError(err, QStringLiteral("unknown command \"%1\"").arg(verb));
    out.flush();
    err.flush();
    return status;
}

int runDefaultsCommand(const QStringList& args)
{
    JsonFileUserDefaults defaults(JsonFileUserDefaults::standardPath());
    QTextStream out(stdout);
    QTextStream err(stderr);
    return runDefaultsCommand(args, defaults, out, err);
}
