#include "XdgAutostartLoginItemService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <glib.h>

namespace {
const QString autostartFolder = QStringLiteral("autostart");

bool isHidden(const QString& path)
{
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool hidden = true;
    if (g_key_file_load_from_file(file, QFile::encodeName(path).constData(), G_KEY_FILE_NONE, &error)) {
        // A key that is missing or not a boolean leaves the entry shown.
        GError* keyError = nullptr;
        const gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP,
                                                      G_KEY_FILE_DESKTOP_KEY_HIDDEN, &keyError);
        hidden = keyError == nullptr && value;
        if (keyError)
            g_error_free(keyError);
    } else {
        // An entry the desktop cannot read starts nothing.
        g_error_free(error);
    }
    g_key_file_free(file);
    return hidden;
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
    if (path.isEmpty() || isHidden(path))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

Expected<Done, LoginItemError> XdgAutostartLoginItemService::registerItem()
{
    if (m_executable.isEmpty())
        return unexpected(LoginItemError{QStringLiteral("The application's executable is not known.")});

    const QString path = entryPath();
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
