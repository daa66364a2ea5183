/*
 * Reads prefer a value the test has set over a registered default. Writes and registrations both
 * go through storableValue first. Only writes and removals announce the key with changed, and
 * registering defaults never does.
 */
#include "MemoryUserDefaults.h"

QVariant MemoryUserDefaults::object(const QString& key)
{
    if (m_values.contains(key))
        return m_values.value(key);
    return m_registered.value(key);
}

void MemoryUserDefaults::setObject(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    const QVariant stored = storableValue(value);
    // A value storableValue cannot convert is dropped: the previous value stays and no change is
    // announced.
    if (!stored.isValid())
        return;
    m_values.insert(key, stored);
    emit changed(key);
}

void MemoryUserDefaults::removeObject(const QString& key)
{
    // changed fires only when a key was present, so removing an absent key is silent.
    if (m_values.remove(key) > 0)
        emit changed(key);
}

void MemoryUserDefaults::registerDefaults(const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant value = storableValue(it.value());
        if (value.isValid())
            m_registered.insert(it.key(), value);
    }
}

Expected<QString, QString> MemoryUserDefaults::keepUnreadableValue(const QString& key, const QByteArray& bytes)
{
    if (!keepingFails.isEmpty())
        return unexpected(keepingFails);
    keptUnreadable.append({key, bytes});
    return QStringLiteral("memory:") + key;
}
