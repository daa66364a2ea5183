#include "ActuationExecutor.h"

#include "platform/Log.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n': case u'\v': case u'\f': case u'\r': case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The application name as it is looked up, or nothing when it cannot name an entry. The name may
// quote screen text, so anything that could leave the folder or cut the path short is refused.
std::optional<QString> lookupName(const QString& named)
{
    QString name = trimmedHorizontally(named);
    for (const QLatin1StringView suffix : {QLatin1StringView(".app"), QLatin1StringView(".desktop")}) {
        if (name.endsWith(suffix, Qt::CaseInsensitive)) {
            name.chop(suffix.size());
            break;
        }
    }
    if (name.isEmpty() || name.contains(u'/') || name.contains(QLatin1StringView("..")))
        return std::nullopt;
    for (const QChar c : name) {
        if (c.isNull() || isLineBreak(c))
            return std::nullopt;
    }
    return name;
}

QString unescapedDesktopValue(QStringView raw)
{
    QString value;
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c != u'\\' || i + 1 == raw.size()) {
            value.append(c);
            continue;
        }
        switch (raw.at(++i).unicode()) {
        case u's': value.append(u' '); break;
        case u'n': value.append(u'\n'); break;
        case u't': value.append(u'\t'); break;
        case u'r': value.append(u'\r'); break;
        case u'\\': value.append(u'\\'); break;
        default: value.append(u'\\').append(raw.at(i)); break;
        }
    }
    return value;
}

// The untranslated Name of the [Desktop Entry] group, as the desktop shows it.
std::optional<QString> untranslatedName(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (inMainGroup)
                return std::nullopt;
            inMainGroup = line == QLatin1StringView("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || QStringView(line).left(equals).trimmed() != QLatin1StringView("Name"))
            continue;
        return unescapedDesktopValue(QStringView(line).mid(equals + 1).trimmed());
    }
    return std::nullopt;
}

// The name as a log line may carry it: a name quoting screen text must not start a line of its own.
QString forLog(const QString& name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'\n')
            shown.append(QLatin1StringView("\\n"));
        else if (c == u'\r')
            shown.append(QLatin1StringView("\\r"));
        else if (c.isNull() || isLineBreak(c))
            shown.append(QStringLiteral("\\u{%1}").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        else
            shown.append(c);
    }
    return shown;
}

} // namespace

const QStringList& ActuationExecutor::defaultApplicationDirectories()
{
    static const QStringList directories = [] {
        // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        if (!QDir::isAbsolutePath(dataHome))
            dataHome = QDir::homePath() + QLatin1StringView("/.local/share");
        return QStringList{
            QStringLiteral("/usr/local/share/applications"),
            QStringLiteral("/usr/share/applications"),
            QStringLiteral("/var/lib/flatpak/exports/share/applications"),
            dataHome + QLatin1StringView("/applications"),
        };
    }();
    return directories;
}

ActuationExecutor::ActuationExecutor(Workspace& workspace, QStringList applicationDirectories)
    : m_workspace(workspace), m_applicationDirectories(std::move(applicationDirectories))
{
}

std::optional<QString> ActuationExecutor::desktopEntryPath(const QString& named) const
{
    const std::optional<QString> name = lookupName(named);
    if (!name)
        return std::nullopt;
    const QString fileName = *name + QLatin1StringView(".desktop");
    for (const QString& directory : m_applicationDirectories) {
        // Existence alone counts: whether the item is a usable entry shows when it is launched.
        const QString byFileName = directory + u'/' + fileName;
        if (QFileInfo::exists(byFileName))
            return byFileName;
        const QDir folder(directory);
        const QStringList entries = folder.entryList({QStringLiteral("*.desktop")},
                                                     QDir::Files | QDir::CaseSensitive, QDir::Name);
        for (const QString& entry : entries) {
            const QString path = folder.filePath(entry);
            if (untranslatedName(path) == *name)
                return path;
        }
    }
    return std::nullopt;
}

std::optional<QUrl> ActuationExecutor::applicationURL(const QString& named) const
{
    if (const std::optional<QString> path = desktopEntryPath(named))
        return QUrl::fromLocalFile(*path);
    return std::nullopt;
}

bool ActuationExecutor::requestOpen(const QString& named)
{
    const std::optional<QString> path = desktopEntryPath(named);
    if (!path) {
        Log::line(QStringLiteral("⚠️ Actuation: no .app bundle found for \"") + forLog(named)
                  + QStringLiteral("\" in ") + m_applicationDirectories.join(QLatin1StringView(", ")));
        return false;
    }
    m_workspace.launchApplication(*path, [path = *path](const Expected<Done, QString>& outcome) {
        if (outcome)
            Log::line(QStringLiteral("🚀 Actuation: opened ") + path);
        else
            Log::line(QStringLiteral("⚠️ Actuation: failed to open ") + path + QStringLiteral(" — ")
                      + outcome.error());
    });
    return true;
}
