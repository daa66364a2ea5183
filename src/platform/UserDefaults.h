#pragma once

#include "Expected.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The user defaults of the standard domain: typed values under string keys.
//
// A stored value is a QVariant of exactly one of these types, and readers rely on the type:
//   bool -> QMetaType::Bool            integer    -> QMetaType::LongLong
//   double -> QMetaType::Double        string     -> QMetaType::QString
//   data -> QMetaType::QByteArray      date       -> QMetaType::QDateTime
//   array -> QMetaType::QVariantList   dictionary -> QMetaType::QVariantMap
// Values in the registration domain answer for keys that hold nothing; they are never written.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The stored value, else the registered one, else an invalid QVariant.
    virtual QVariant object(const QString& key) = 0;
    virtual void setObject(const QString& key, const QVariant& value) = 0;
    virtual void removeObject(const QString& key) = 0;
    virtual void registerDefaults(const QVariantMap& values) = 0;
    // Keeps `bytes`, a stored value of `key` that its reader cannot use, apart from the values
    // before it is replaced, so that nothing is lost. Where the bytes went, or why they could not
    // be kept.
    virtual Expected<QString, QString> keepUnreadableValue(const QString& key, const QByteArray& bytes) = 0;

    // Typed reads: the value only when it is present and of that type.
    std::optional<bool> boolValue(const QString& key);
    std::optional<QString> stringValue(const QString& key);
    std::optional<QByteArray> dataValue(const QString& key);
    // The value read as a bool the way the platform's bool read does: a bool as it is; an integer
    // or a double true unless it is 0; a text true when, after leading white space, a sign and
    // zeros, it begins with Y, y, T, t or a digit 1 to 9 ("true", "YES", "1"); anything else, and
    // no value, false.
    bool boolForKey(const QString& key);

    // The value as it reads back once stored: the integer types become qint64, float becomes
    // double, QStringList and QVariantHash become QVariantList and QVariantMap (their elements
    // converted the same way), a date becomes UTC. Invalid for a value that cannot be stored: one
    // of another type, an unsigned integer beyond qint64, a date that is invalid or outside the
    // years 1 to 9999, a list or dictionary holding any of these.
    static QVariant storableValue(const QVariant& value);

signals:
    void changed(const QString& key);
};
