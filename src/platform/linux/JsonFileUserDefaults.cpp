/*
 * Keeps one domain of user defaults in a JSON file, where each key maps to a two-member {type,
 * value} object, and converts QVariants to and from that tagged form. Reads go through refresh,
 * which stats the file and reads it again only when its stamp differs from the one last adopted.
 * adopt then compares the decoded values with the previous ones, and changed is emitted for each
 * key that differs. Writes go through update, which takes an exclusive flock on a sibling ".lock"
 * file, reads the file again, edits one entry and replaces the file through QSaveFile. Entries
 * that do not decode stay raw in m_entries, so rewriting the file keeps them, and a file that does
 * not parse is renamed aside under the lock before anything is written.
 */
#include "JsonFileUserDefaults.h"

#include "platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long FileLock keeps retrying a lock that another process holds before it gives up, in
// milliseconds.
constexpr int kLockTimeoutMs = 10000;

const QString kType = QStringLiteral("type");
const QString kValue = QStringLiteral("value");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Every stored value, nested elements included, has exactly these two members; decode refuses an
// object with any other member count.
QJsonObject tagged(const QString& type, const QJsonValue& value)
{
    return QJsonObject{{kType, type}, {kValue, value}};
}

std::optional<QJsonValue> encode(const QVariant& value);

// Every integer type is stored as a signed 64-bit JSON number. An unsigned value above the qint64
// maximum has no such form, so it is refused rather than wrapped.
std::optional<QJsonValue> encodeInteger(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::ULongLong || value.metaType().id() == QMetaType::ULong) {
        const qulonglong n = value.toULongLong();
        // Example: 9223372036854775808 as a qulonglong is one above the limit and yields nullopt,
        // so write logs it and stores nothing.
        if (n > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
    }
    return tagged(QStringLiteral("integer"), QJsonValue(value.toLongLong()));
}

// JSON has no NaN or infinity, so those values are written as the strings "nan", "inf" and "-inf",
// which decode maps back; a finite value stays a JSON number.
std::optional<QJsonValue> encodeDouble(double d)
{
    if (std::isnan(d))
        return tagged(QStringLiteral("double"), QStringLiteral("nan"));
    if (std::isinf(d))
        return tagged(QStringLiteral("double"), d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
    return tagged(QStringLiteral("double"), d);
}

// A single element that cannot be encoded fails the whole list, so a list is stored whole or not
// at all.
std::optional<QJsonValue> encodeArray(const QVariantList& list)
{
    QJsonArray array;
    for (const QVariant& element : list) {
        const auto encoded = encode(element);
        if (!encoded)
            return std::nullopt;
        array.append(*encoded);
    }
    return tagged(QStringLiteral("array"), array);
}

// Serves both QVariantMap and QVariantHash. Both are stored under the same "dictionary" tag, and
// decode always returns a QVariantMap.
template <typename Map>
std::optional<QJsonValue> encodeDictionary(const Map& map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto encoded = encode(it.value());
        if (!encoded)
            return std::nullopt;
        object.insert(it.key(), *encoded);
    }
    return tagged(QStringLiteral("dictionary"), object);
}

// Picks the encoding by meta type id. Any other type, including an invalid QVariant, yields
// nullopt. A QStringList is written as an array of tagged strings and so reads back as a
// QVariantList.
std::optional<QJsonValue> encode(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return tagged(QStringLiteral("bool"), value.toBool());
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return encodeInteger(value);
    case QMetaType::Float:
    case QMetaType::Double:
        return encodeDouble(value.toDouble());
    case QMetaType::QString:
        return tagged(QStringLiteral("string"), value.toString());
    case QMetaType::QByteArray:
        // Base64 lets arbitrary bytes travel inside a JSON string.
        return tagged(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid())
            return std::nullopt;
        // The value is converted to UTC first, so the text always carries the same offset; the
        // zone the value had is not kept.
        return tagged(QStringLiteral("date"), date.toUTC().toString(Qt::ISODateWithMs));
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return encodeArray(value.toList());
    case QMetaType::QVariantMap:
        return encodeDictionary(value.toMap());
    case QMetaType::QVariantHash:
        return encodeDictionary(value.toHash());
    default:
        return std::nullopt;
    }
}

// Yields nullopt for anything that is not exactly the tagged form, at any depth. decodeEntries
// then leaves that top-level key out, while m_entries still holds it raw.
std::optional<QVariant> decode(const QJsonValue& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    if (object.size() != 2 || !object.value(kType).isString() || !object.contains(kValue))
        return std::nullopt;
    const QString type = object.value(kType).toString();
    const QJsonValue value = object.value(kValue);

    if (type == QLatin1String("bool")) {
        if (!value.isBool())
            return std::nullopt;
        return QVariant(value.toBool());
    }
    if (type == QLatin1String("integer")) {
        // An integer reads back the same whichever fallback is asked for; anything else does not.
        const qint64 n = value.toInteger(0);
        // Example: 42 reads 42 with both fallbacks and is accepted. 2.5 reads 0 and then 1, so it
        // is refused. isDouble also refuses a string such as "42".
        if (!value.isDouble() || n != value.toInteger(1))
            return std::nullopt;
        return QVariant(n);
    }
    if (type == QLatin1String("double")) {
        // A finite double is a JSON number; any other value must be one of the three special
        // strings.
        if (value.isDouble())
            return QVariant(value.toDouble());
        const QString text = value.toString();
        if (text == QLatin1String("nan"))
            return QVariant(std::numeric_limits<double>::quiet_NaN());
        if (text == QLatin1String("inf"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (text == QLatin1String("-inf"))
            return QVariant(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (type == QLatin1String("string")) {
        if (!value.isString())
            return std::nullopt;
        return QVariant(value.toString());
    }
    if (type == QLatin1String("data")) {
        if (!value.isString())
            return std::nullopt;
        // AbortOnBase64DecodingErrors turns malformed base64 into a failure instead of a quietly
        // altered result.
        const auto bytes = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes)
            return std::nullopt;
        return QVariant(*bytes);
    }
    if (type == QLatin1String("date")) {
        const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!value.isString() || !date.isValid())
            return std::nullopt;
        // Only a date that could be written back: one whose offset takes it past the year 9999 (or
        // before the year 1) in UTC does not read either.
        const QVariant stored = UserDefaults::storableValue(date);
        if (!stored.isValid())
            return std::nullopt;
        return stored;
    }
    if (type == QLatin1String("array")) {
        if (!value.isArray())
            return std::nullopt;
        QVariantList list;
        // Element order is kept. One bad element makes the whole array unreadable, so its key
        // reads as absent.
        for (const QJsonValue& element : value.toArray()) {
            const auto decoded = decode(element);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dictionary")) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject members = value.toObject();
        QVariantMap map;
        // As with arrays, one member that does not decode fails the whole dictionary.
        for (auto it = members.begin(); it != members.end(); ++it) {
            const auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// A file's entries, or why its bytes are not a JSON object. Blank bytes hold no entries.
Expected<QJsonObject, QString> parseEntries(const QByteArray& bytes)
{
    if (bytes.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The offset is a byte position in the file; it ends up in the log line when the file is moved
    // aside.
    if (error.error != QJsonParseError::NoError)
        return unexpected(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        return unexpected(QStringLiteral("its top level is not an object"));
    return document.object();
}

// The values of the entries that are of the tagged form.
QVariantMap decodeEntries(const QJsonObject& entries)
{
    QVariantMap values;
    // Keys that do not decode are skipped without a log line. Their raw JSON survives in the
    // object that adopt stores in m_entries.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (const auto value = decode(it.value()))
            values.insert(it.key(), *value);
    }
    return values;
}

QString typeNameOf(const QVariant& value)
{
    // Used to name the type in log lines. An invalid QVariant has no meta type name, so the text
    // "invalid" is used for it.
    return QString::fromLatin1(value.metaType().isValid() ? value.metaType().name() : "invalid");
}

// An exclusive flock(2) on a lock file that stays in place; the kernel drops it if the holder dies.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        // O_CREAT lets whichever process comes first create the lock file, and mode 0600 limits it
        // to the user. A failure to open leaves m_fd negative, so locked() is false.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_error = errnoText(errno);
            return;
        }
        QElapsedTimer waited;
        waited.start();
        // Makes non-blocking attempts and sleeps 1, 2, 4, 8 and then 16 ms between them, capped at
        // 16. It stops when the lock is taken or once more than kLockTimeoutMs has passed.
        unsigned long pauseMs = 1;
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            // A signal that interrupts flock leads to an immediate retry, with no sleep.
            if (error == EINTR)
                continue;
            // Any error other than contention fails at once; contention fails only after the
            // timeout. In both cases the descriptor is closed and m_fd is reset, so locked()
            // reports false.
            if (error != EWOULDBLOCK || waited.elapsed() > kLockTimeoutMs) {
                m_error = error == EWOULDBLOCK ? QStringLiteral("another process holds it") : errnoText(error);
                ::close(m_fd);
                m_fd = -1;
                return;
            }
            QThread::msleep(pauseMs);
            pauseMs = qMin<unsigned long>(pauseMs * 2, 16);
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // closing the last descriptor releases the lock
    }
    // A copy would close the same descriptor twice and so release the lock early.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return m_fd >= 0; }
    QString error() const { return m_error; }

private:
    int m_fd = -1;
    QString m_error;
};

template <typename Stamp>
Stamp stampOf(const struct stat& info)
{
    // Device and inode change when the file is replaced by rename, even if the size and times
    // match. Times are nanoseconds since the epoch: tv_sec 10 and tv_nsec 5 give 10000000005.
    return Stamp{true,
                 quint64(info.st_dev),
                 quint64(info.st_ino),
                 qint64(info.st_size),
                 qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                 qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

QString lockPathFor(const QString& path)
{
    // The lock lives beside the data file, not on it. The data file is replaced by rename, and a
    // lock on the old inode would not cover the new one.
    return path + QStringLiteral(".lock");
}

// `base` with the time in UTC, and a number when a file of that name exists already.
QString unusedStampedPath(const QString& base)
{
    // Millisecond precision makes name clashes rare. If the name exists anyway, "-2", "-3" and so
    // on are appended until a free one is found.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path = base + stamp;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + QStringLiteral("%1-%2").arg(stamp).arg(n);
    return path;
}

// A key as part of a file name: only letters, digits, '.', '-' and '_' are kept.
QString fileNamePart(const QString& key)
{
    QString part;
    for (const QChar c : key) {
        // Non-ASCII letters are replaced too, because of the code-point check. Example: "a b/é"
        // becomes "a_b__", so a key can never add a path separator.
        const bool kept = (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_';
        part += kept ? c : QChar(u'_');
    }
    return part;
}

} // namespace

JsonFileUserDefaults::JsonFileUserDefaults(QString path, QObject* parent)
    : UserDefaults(parent), m_path(std::move(path))
{
}

QString JsonFileUserDefaults::standardPath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + standardDomainName() + QStringLiteral("/defaults.json");
}

QString JsonFileUserDefaults::standardDomainName()
{
    return QStringLiteral("com.quorlfennet.app");
}

// Refreshing first makes a change by another process visible. A stored value wins over a
// registered default, and a key found in neither gives an invalid QVariant.
QVariant JsonFileUserDefaults::object(const QString& key)
{
    refresh();
    const auto stored = m_values.constFind(key);
    if (stored != m_values.constEnd())
        return *stored;
    return m_registered.value(key);
}

void JsonFileUserDefaults::setObject(const QString& key, const QVariant& value)
{
    write(key, value);
}

void JsonFileUserDefaults::removeObject(const QString& key)
{
    remove(key);
}

// Registered defaults live only in memory and are never written to the file. A later registration
// of the same key replaces the earlier default.
void JsonFileUserDefaults::registerDefaults(const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QVariant value = storableValue(it.value());
        if (!value.isValid()) {
            Log::line(QStringLiteral("User defaults: a value of type %1 cannot be registered under \"%2\"")
                          .arg(typeNameOf(it.value()), it.key()));
            continue;
        }
        m_registered.insert(it.key(), value);
    }
}

bool JsonFileUserDefaults::write(const QString& key, const QVariant& value)
{
    // An invalid QVariant means removal, as the header promises for setObject.
    if (!value.isValid())
        return remove(key);
    // A value the file could not read back (a date past year 9999, say) is refused, not lost.
    const auto entry = storableValue(value).isValid() ? encode(value) : std::nullopt;
    if (!entry) {
        Log::line(QStringLiteral("User defaults: a value of type %1 cannot be stored under \"%2\"")
                      .arg(typeNameOf(value), key));
        return false;
    }
    // Writing what the file holds, as last read and unchanged since (one stat), changes nothing.
    if (m_loaded && m_entries.value(key) == *entry && statPath() == m_stamp)
        return true;
    // update reads the file again under the lock, so the early return above is only a shortcut;
    // update repeats the same no-change check itself.
    return update(key, entry);
}

bool JsonFileUserDefaults::remove(const QString& key)
{
    return update(key, std::nullopt);
}

Expected<QString, QString> JsonFileUserDefaults::keepUnreadableValue(const QString& key, const QByteArray& bytes)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return unexpected(QStringLiteral("the folder %1 cannot be created").arg(folder));
    // The key passes through fileNamePart, so the file always lands in the same folder as the
    // defaults file.
    const QString path = unusedStampedPath(m_path + u'.' + fileNamePart(key) + QStringLiteral(".unreadable-"));
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed write leaves
    // no partial file under this name.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return unexpected(QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString()));
    return path;
}

QVariantMap JsonFileUserDefaults::storedValues()
{
    refresh();
    return m_values;
}

// A missing file, or one that cannot be stat'ed, gives a default FileStamp with exists false. Two
// such states compare equal, so refresh does not read again while the file stays absent.
JsonFileUserDefaults::FileStamp JsonFileUserDefaults::statPath() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return {};
    return stampOf<FileStamp>(info);
}

// Tells three cases apart: a missing file (no entries, no problem), an unreadable file (problem,
// not corrupt) and bytes that do not parse (problem and corrupt).
JsonFileUserDefaults::Snapshot JsonFileUserDefaults::readSnapshot() const
{
    Snapshot snapshot;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_path))
            return snapshot;  // no file: an empty domain
        // The stamp is kept even for an unreadable file. refresh then neither reads nor logs again
        // until the file changes.
        snapshot.stamp = statPath();
        snapshot.problem = file.errorString();
        return snapshot;
    }
    // The stamp of the very file that is read, even if it is replaced meanwhile.
    struct stat info {};
    // If fstat fails, the stamp stays at its default, and the next refresh reads again.
    if (::fstat(file.handle(), &info) == 0)
        snapshot.stamp = stampOf<FileStamp>(info);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        snapshot.problem = file.errorString();
        return snapshot;
    }
    Expected<QJsonObject, QString> entries = parseEntries(bytes);
    if (entries) {
        snapshot.entries = std::move(entries.value());
    } else {
        snapshot.corrupt = true;
        snapshot.problem = std::move(entries.error());
    }
    return snapshot;
}

// Must be called with the lock held. An unreadable file yields nullopt, so update gives up instead
// of overwriting a file whose contents it could not see.
std::optional<JsonFileUserDefaults::Snapshot> JsonFileUserDefaults::readUsable()
{
    const Snapshot snapshot = readSnapshot();
    if (snapshot.problem.isEmpty())
        return snapshot;
    if (!snapshot.corrupt) {
        Log::line(QStringLiteral("User defaults: cannot read %1 (%2); it is left as it is and not written")
                      .arg(m_path, snapshot.problem));
        return std::nullopt;
    }

    const QString aside = unusedStampedPath(m_path + QStringLiteral(".corrupt-"));
    // A rename within the same folder replaces nothing else and does not copy the bytes. If it
    // fails, the corrupt file stays and nothing is written over it.
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData()) != 0) {
        Log::line(QStringLiteral("User defaults: %1 cannot be parsed (%2) and cannot be moved aside (%3); "
                                 "it is left as it is and not written")
                      .arg(m_path, snapshot.problem, errnoText(errno)));
        return std::nullopt;
    }
    Log::line(QStringLiteral("User defaults: %1 cannot be parsed (%2); moved it to %3 and starting empty")
                  .arg(m_path, snapshot.problem, aside));
    // The stamp is taken after the rename, when the path normally no longer exists. That matches
    // the empty domain being returned.
    return Snapshot{statPath(), {}, {}, false};
}

// Runs the same parse and decode steps as a read, on bytes supplied by the caller, without
// touching the file or this object.
std::optional<QVariantMap> JsonFileUserDefaults::parse(const QByteArray& bytes)
{
    const Expected<QJsonObject, QString> entries = parseEntries(bytes);
    if (!entries)
        return std::nullopt;
    return decodeEntries(entries.value());
}

QStringList JsonFileUserDefaults::adopt(const Snapshot& snapshot)
{
    // Only the decoded values are compared. Changes to entries that do not decode are carried
    // along in m_entries but never reported.
    QVariantMap values = decodeEntries(snapshot.entries);

    QStringList changedKeys;
    // The first adoption reports no keys, since there is nothing earlier to compare with. Later
    // ones report keys that were added, changed or removed.
    if (m_loaded) {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const auto before = m_values.constFind(it.key());
            if (before == m_values.cend() || *before != it.value())
                changedKeys.append(it.key());
        }
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
            if (!values.contains(it.key()))
                changedKeys.append(it.key());
        }
    }
    m_values = std::move(values);
    m_entries = snapshot.entries;
    m_stamp = snapshot.stamp;
    m_loaded = true;
    return changedKeys;
}

void JsonFileUserDefaults::refresh()
{
    // An unchanged stamp means the file is as last read. This single stat is the whole cost of a
    // read in the common case.
    if (m_loaded && statPath() == m_stamp)
        return;
    Snapshot snapshot = readSnapshot();
    if (snapshot.corrupt) {
        // Moving it aside must not race a writer that is just putting a good file in its place.
        FileLock lock(lockPathFor(m_path));
        // Without the lock, the corrupt snapshot, which has no entries, is adopted as it is and
        // the file stays in place.
        if (!lock.locked()) {
            Log::line(QStringLiteral("User defaults: %1 cannot be parsed (%2) and %3 cannot be locked (%4); "
                                     "reading it as empty")
                          .arg(m_path, snapshot.problem, lockPathFor(m_path), lock.error()));
        } else if (const auto usable = readUsable()) {
            // readUsable reads again under the lock. If another writer replaced the file in the
            // meantime, its good entries are taken and nothing is moved.
            snapshot = *usable;
        }
    } else if (!snapshot.problem.isEmpty()) {
        Log::line(QStringLiteral("User defaults: cannot read %1 (%2); reading it as empty")
                      .arg(m_path, snapshot.problem));
    }
    // A file that cannot be used reads as empty until it changes, and is reported once.
    emitChanged(adopt(snapshot));
}

// An entry of nullopt removes the key. The order is folder, lock, fresh read, edit, replace,
// adopt, so the edit always applies to what the file holds at that moment.
bool JsonFileUserDefaults::update(const QString& key, const std::optional<QJsonValue>& entry)
{
    QStringList changedKeys;
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (!QDir().mkpath(folder)) {
            Log::line(QStringLiteral("User defaults: cannot create the folder %1; \"%2\" is not written")
                          .arg(folder, key));
            return false;
        }
        FileLock lock(lockPathFor(m_path));
        if (!lock.locked()) {
            Log::line(QStringLiteral("User defaults: cannot lock %1 (%2); \"%3\" is not written")
                          .arg(lockPathFor(m_path), lock.error(), key));
            return false;
        }
        std::optional<Snapshot> snapshot = readUsable();
        if (!snapshot)
            return false;

        // Removing a key the file does not hold, or writing the value it holds, changes nothing.
        const bool changesFile =
            entry ? snapshot->entries.value(key) != *entry : snapshot->entries.contains(key);
        if (changesFile) {
            if (entry)
                snapshot->entries.insert(key, *entry);
            else
                snapshot->entries.remove(key);

            QSaveFile file(m_path);
            const bool written = file.open(QIODevice::WriteOnly)
                && file.write(QJsonDocument(snapshot->entries).toJson(QJsonDocument::Indented)) >= 0
                && file.commit();
            if (!written) {
                Log::line(QStringLiteral("User defaults: cannot write %1 (%2); \"%3\" is not written")
                              .arg(m_path, file.errorString(), key));
                return false;
            }
            // Recording the new file's stamp means the next refresh does not read back what was
            // just written.
            snapshot->stamp = statPath();
        }
        // adopt also reports keys that other processes changed since the last read. The written
        // key is appended because adopt reports nothing on a first load; emitChanged drops the
        // duplicates.
        changedKeys = adopt(*snapshot);
        if (changesFile)
            changedKeys.append(key);
    }
    // The braces release the FileLock before changed is emitted. A slot that writes again would
    // otherwise wait on this process's own lock until the timeout.
    emitChanged(changedKeys);
    return true;
}

void JsonFileUserDefaults::emitChanged(const QStringList& keys)
{
    // Sorting and then removing duplicates means each key is emitted once, in alphabetical order.
    QStringList unique = keys;
    unique.sort();
    unique.removeDuplicates();
    for (const QString& key : unique)
        emit changed(key);
}
