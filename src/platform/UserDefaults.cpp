/*
 * Turns values into the forms a store keeps, and reads stored values back by type through the
 * abstract object() lookup. storableValue recurses through lists and dictionaries, and a single
 * element that cannot be stored makes the whole value invalid. The typed reads return a value only
 * when its meta-type matches exactly, while boolForKey coerces integers, doubles and text.
 */
#include "UserDefaults.h"

#include <QDateTime>
#include <QStringList>

#include <limits>

namespace {
// The meta-type must match exactly and nothing is converted: a QString holding "true" gives no
// bool here.
template <typename T>
std::optional<T> typed(const QVariant& value, QMetaType::Type type)
{
    if (value.metaType().id() != type)
        return std::nullopt;
    return value.value<T>();
}

// Example: "  -007x" skips the two spaces, the sign and both zeros, then reads '7' as true; "000"
// and "" run to the end and read as false.
bool textReadsAsTrue(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    while (i < text.size() && text[i] == u'0')
        ++i;
    if (i == text.size())
        return false;
    const char16_t first = text[i].unicode();
    return first == u'Y' || first == u'y' || first == u'T' || first == u't' || (first >= u'1' && first <= u'9');
}

// Serves both QVariantMap and QVariantHash, whose keys are QString. One unstorable element
// invalidates the whole dictionary rather than dropping only that key.
template <typename Map>
QVariant storableMap(const Map& map)
{
    QVariantMap stored;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const QVariant element = UserDefaults::storableValue(it.value());
        if (!element.isValid())
            return {};
        stored.insert(it.key(), element);
    }
    return stored;
}
}

QVariant UserDefaults::storableValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Example: 2^63 held as an unsigned value exceeds qint64's largest, 2^63-1, so it is
        // refused instead of wrapping to a negative number.
        if (value.toULongLong() > qulonglong(std::numeric_limits<qint64>::max()))
            return {};
        return qint64(value.toULongLong());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return qint64(value.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QDateTime: {
        // Stores keep dates as ISO 8601 text, which spells only the years 1 to 9999.
        const QDateTime date = value.toDateTime().toUTC();
        if (!date.isValid() || date.date().year() < 1 || date.date().year() > 9999)
            return {};
        return date;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList stored;
        for (const QVariant& element : value.toList()) {
            const QVariant converted = storableValue(element);
            if (!converted.isValid())
                return {};
            stored.append(converted);
        }
        return stored;
    }
    case QMetaType::QVariantMap:
        return storableMap(value.toMap());
    case QMetaType::QVariantHash:
        return storableMap(value.toHash());
    default:
        return {};
    }
}

std::optional<bool> UserDefaults::boolValue(const QString& key)
{
    return typed<bool>(object(key), QMetaType::Bool);
}

bool UserDefaults::boolForKey(const QString& key)
{
    const QVariant value = object(key);
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        // Text that is not a number or a Y/T word, such as "on", reads false.
        return textReadsAsTrue(value.toString());
    default:
        return false;
    }
}

std::optional<QString> UserDefaults::stringValue(const QString& key)
{
    return typed<QString>(object(key), QMetaType::QString);
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key)
{
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
