#include "MemoryUserDefaults.h"

QVariant MemoryUserDefaults::object(const QString& key)
{
    if (m_values.contains(key))
        return m_values.value(key);
    return m_registered.value(key);
}

void MemoryUserDefaults::setObject(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
    emit changed(key);
}

void MemoryUserDefaults::removeObject(const QString& key)
{
    if (m_values.remove(key) > 0)
        emit changed(key);
}

void MemoryUserDefaults::registerDefaults(const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        m_registered.insert(it.key(), it.value());
}
