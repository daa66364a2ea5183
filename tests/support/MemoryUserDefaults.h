#pragma once

#include "platform/UserDefaults.h"

// User defaults held in memory, for tests. Values are held as a real store reads them back
// (storableValue); one that cannot be stored is dropped, and an invalid one removes the key.
class MemoryUserDefaults : public UserDefaults {
public:
    QVariant object(const QString& key) override;
    void setObject(const QString& key, const QVariant& value) override;
    void removeObject(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;

private:
    QVariantMap m_values;
    QVariantMap m_registered;
};
