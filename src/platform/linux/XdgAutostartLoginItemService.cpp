#include "XdgAutostartLoginItemService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <glib.h>

namespace {
const QString autostartFolder = QStringLiteral("autostart");

// What the desktop takes from an autostart entry.
struct AutostartEntry {
    bool readable = false;
    bool hidden = false;
    // The program that Exec starts, as the desktop runs it; empty when there is none.
    QString program;
};

// The program of an Exec value: the string escapes undone, the command line split as GLib splits
// it to run it, the field code "%%" made "%" again.
QString programOf(const gchar* exec)
{
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec, &argc, &argv, nullptr))
        return {};
    QString program = QFile::decodeName(argv[0]).replace(QStringLiteral("%%"), QStringLiteral("%"));
    g_strfreev(argv);
    return program;
}

AutostartEntry readEntry(const QString& path)
{
    AutostartEntry entry;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (g_key_file_load_from_file(file, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, &error)) {
        entry.readable = true;
        // A key that is missing or not a boolean leaves the entry shown.
        entry.hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr);
        if (gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr)) {
            entry.program = programOf(exec);
            g_free(exec);
        }
    } else {
        g_error_free(error);
    }
    g_key_file_free(file);
    return entry;
}

// Whether `program`, as an entry names it (a bare name is looked for in PATH), is `executable`.
bool isSameProgram(const QString& program, const QString& executable)
{
    if (program.isEmpty())
        return false;
    const QString path = program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical == QFileInfo(executable).canonicalFilePath())
        return true;
    return QDir::cleanPath(path) == QDir::cleanPath(executable);
}
}

XdgAutostartLoginItemService::XdgAutostartLoginItemService(QString executable, QString entryName)
    : m_executable(std::move(executable)), m_entryName(std::move(entryName))
{
}

QString XdgAutostartLoginItemService::runningExecutable()
{
    return QCoreApplication::applicationFilePath();
}

QString XdgAutostartLoginItemService::entryPath() const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(autostartFolder + QLatin1Char('/') + m_entryName + QStringLiteral(".desktop"));
}

LoginItemStatus XdgAutostartLoginItemService::status()
{
    const QString path = QStandardPaths::locate(QStandardPaths::GenericConfigLocation,
                                                autostartFolder + QLatin1Char('/') + m_entryName
                                                    + QStringLiteral(".desktop"));
    if (path.isEmpty())
        return LoginItemStatus::notRegistered;
    const AutostartEntry entry = readEntry(path);
    if (!entry.readable)
        return LoginItemStatus::notRegistered;
    // Desktops record the user's "do not start at login" as Hidden=true in the user's own entry.
    if (entry.hidden)
        return path == entryPath() ? LoginItemStatus::requiresApproval : LoginItemStatus::notRegistered;
    // An entry left from a copy that was moved or installed elsewhere starts another program.
    if (!isSameProgram(entry.program, m_executable))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

Expected<Done, LoginItemError> XdgAutostartLoginItemService::registerItem()
{
    if (m_executable.isEmpty())
        return unexpected(LoginItemError{QStringLiteral("The application's executable is not known.")});

    const QString path = entryPath();
    if (status() == LoginItemStatus::requiresApproval)
        return unexpected(LoginItemError{
            QStringLiteral("Starting at login was switched off in the desktop's settings (Hidden=true in “%1”); "
                           "the entry is left as it is.")
                .arg(path)});
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return unexpected(LoginItemError{QStringLiteral("The folder “%1” could not be created.")
                                             .arg(QFileInfo(path).absolutePath())});

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryContents(m_executable)) < 0 || !file.commit())
        return unexpected(LoginItemError{QStringLiteral("The autostart entry “%1” could not be written: %2")
                                             .arg(path, file.errorString())});
    return Done{};
}

QString XdgAutostartLoginItemService::execValue(const QString& program)
{
    // Quoted as one argument: inside the quotes ", `, $ and \ take a backslash, and "%" is
    // doubled so that it is no field code. Then the value as a whole is escaped as a string:
    // every backslash doubled and control characters written as escapes, so that nothing in the
    // path can end the line or the value.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';

    QString value;
    for (const QChar c : std::as_const(quoted)) {
        switch (c.unicode()) {
        case '\\': value += QStringLiteral("\\\\"); break;
        case '\n': value += QStringLiteral("\\n"); break;
        case '\t': value += QStringLiteral("\\t"); break;
        case '\r': value += QStringLiteral("\\r"); break;
        default: value += c;
        }
    }
    return value;
}

QByteArray XdgAutostartLoginItemService::entryContents(const QString& program)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quorl Fennet\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execValue(program));
    return text.toUtf8();
}
