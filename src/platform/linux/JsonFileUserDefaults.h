#pragma once

#include "platform/UserDefaults.h"

#include <QJsonObject>
#include <QStringList>
#include <QString>
#include <QVariantMap>

#include <optional>

// The user defaults of one domain, kept in one JSON file.
//
// The file holds one object; each key maps to a value tagged with its type, e.g.
//   { "hasCompletedOnboarding": { "type": "bool", "value": true } }
// with the types "bool", "integer", "double", "string", "data" (base64), "date" (ISO 8601 in UTC
// with milliseconds), "array" and "dictionary" (their elements tagged the same way). An entry
// that is not of this form reads as absent and is kept as it is when other keys are written.
//
// Every write reads the file again, changes the one key and replaces the file (write and rename)
// while holding an exclusive lock on "<file>.lock", so writers in other processes never lose each
// other's keys. Every read checks the file first (one stat) and reads it again when it changed, so
// a change made by another process is seen at the next read; `changed` is emitted for every key
// whose stored value that read found different, and for every key this object writes. Writing the
// value a key already holds leaves the file alone and emits nothing.
//
// A file that is not a JSON object is moved aside to "<file>.corrupt-<UTC time>", with one log
// line, and the domain starts empty; it is never overwritten.
class JsonFileUserDefaults : public UserDefaults {
    Q_OBJECT
public:
    explicit JsonFileUserDefaults(QString path, QObject* parent = nullptr);

    // The file of the standard domain: $XDG_CONFIG_HOME/com.quorlfennet.app/defaults.json, with
    // ~/.config in place of $XDG_CONFIG_HOME when that is unset, empty or not an absolute path.
    static QString standardPath();
    // The name the standard domain goes by in messages.
    static QString standardDomainName();

    QString path() const { return m_path; }

    // The values a file of these bytes holds, as every read takes them: an entry that is not of the
    // tagged form is left out, and blank bytes hold none. Nothing when the bytes are not a JSON
    // object (a file that is moved aside).
    static std::optional<QVariantMap> parse(const QByteArray& bytes);

    QVariant object(const QString& key) override;
    // An invalid value removes the key. A value of a type outside the eight is not stored (logged).
    void setObject(const QString& key, const QVariant& value) override;
    void removeObject(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;
    // In "<file>.<key>.unreadable-<UTC time>" beside the file.
    Expected<QString, QString> keepUnreadableValue(const QString& key, const QByteArray& bytes) override;

    // setObject and removeObject with their outcome: false when nothing could be written (logged).
    bool write(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // Every stored value, without the registration domain.
    QVariantMap storedValues();

private:
    struct FileStamp {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct Snapshot {
        FileStamp stamp;
        QJsonObject entries;
        // Why the file cannot be used: empty when it was read (or is missing).
        QString problem;
        bool corrupt = false;
    };

    Snapshot readSnapshot() const;
    FileStamp statPath() const;
    // With the lock held: the file's entries, a corrupt file being moved aside first. None when the
    // file can neither be used nor moved (logged).
    std::optional<Snapshot> readUsable();
    QStringList adopt(const Snapshot& snapshot);
    void refresh();
    bool update(const QString& key, const std::optional<QJsonValue>& entry);
    void emitChanged(const QStringList& keys);

    QString m_path;
    FileStamp m_stamp;
    bool m_loaded = false;
    QVariantMap m_values;
    // The file's entries as last read, undecoded.
    QJsonObject m_entries;
    QVariantMap m_registered;
};
