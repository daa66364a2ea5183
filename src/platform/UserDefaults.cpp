#include "UserDefaults.h"

namespace {
template <typename T>
std::optional<T> typed(const QVariant& value, QMetaType::Type type)
{
    if (value.metaType().id() != type)
        return std::nullopt;
    return value.value<T>();
}
}

std::optional<bool> UserDefaults::boolValue(const QString& key)
{
    return typed<bool>(object(key), QMetaType::Bool);
}

std::optional<QString> UserDefaults::stringValue(const QString& key)
{
    return typed<QString>(object(key), QMetaType::QString);
}

std::optional<QByteArray> UserDefaults::dataValue(const QString& key)
{
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
