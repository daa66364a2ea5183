#pragma once

#include "platform/UserDefaults.h"

#include <QList>

#include <utility>

// User defaults held in memory, for tests. Values are held as a real store reads them back
// (storableValue); one that cannot be stored is dropped, and an invalid one removes the key.
class MemoryUserDefaults : public UserDefaults {
public:
    QVariant object(const QString& key) override;
    void setObject(const QString& key, const QVariant& value) override;
    void removeObject(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;
    // Adds the value to `keptUnreadable` and answers "memory:" and the key, or fails with
    // `keepingFails` when that is set.
    Expected<QString, QString> keepUnreadableValue(const QString& key, const QByteArray& bytes) override;

    QList<std::pair<QString, QByteArray>> keptUnreadable;
    QString keepingFails;

private:
    QVariantMap m_values;
    QVariantMap m_registered;
};
