#include "ActuationExecutor.h"

#include "platform/Log.h"
#include "platform/WhiteSpace.h"
#include "platform/Workspace.h"

#include <QDir>

namespace {

// The application name as it is looked up, or nothing when it cannot name an entry. The name may
// quote screen text, so anything that could leave the folder or cut the path short is refused.
std::optional<QString> lookupName(const QString& named)
{
    QString name = trimmedHorizontally(named).toString();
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
    static const QStringList directories = applicationDirectoriesFor(
        qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_DIRS"), QDir::homePath());
    return directories;
}

QStringList ActuationExecutor::applicationDirectoriesFor(const QString& dataHome, const QString& dataDirs,
                                                         const QString& home)
{
    // A relative folder in either variable is invalid and ignored, as the base-directory rules say.
    const QString userData = QDir::isAbsolutePath(dataHome) ? QDir::cleanPath(dataHome)
                                                            : home + QLatin1StringView("/.local/share");
    QStringList folders{
        QStringLiteral("/usr/local/share/applications"),
        QStringLiteral("/usr/share/applications"),
        QStringLiteral("/var/lib/flatpak/exports/share/applications"),
    };
    const auto add = [&folders](const QString& folder) {
        const QString clean = QDir::cleanPath(folder);
        if (!folders.contains(clean))
            folders.append(clean);
    };
    QStringList systemData = dataDirs.split(u':', Qt::SkipEmptyParts);
    if (systemData.isEmpty())
        systemData = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString& folder : std::as_const(systemData)) {
        if (QDir::isAbsolutePath(folder))
            add(folder + QLatin1StringView("/applications"));
    }
    add(QStringLiteral("/var/lib/snapd/desktop/applications"));
    add(userData + QLatin1StringView("/flatpak/exports/share/applications"));
    // The user's own folder comes last, also when the system's list names it.
    const QString own = QDir::cleanPath(userData + QLatin1StringView("/applications"));
    folders.removeAll(own);
    folders.append(own);
    return folders;
}

ActuationExecutor::ActuationExecutor(Workspace& workspace, QStringList applicationDirectories)
    : m_workspace(workspace), m_index(std::move(applicationDirectories))
{
}

std::optional<QString> ActuationExecutor::desktopEntryPath(const QString& named) const
{
    const std::optional<QString> name = lookupName(named);
    if (!name)
        return std::nullopt;
    return m_index.find(*name);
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
                  + QStringLiteral("\" in ") + applicationDirectories().join(QLatin1StringView(", ")));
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
