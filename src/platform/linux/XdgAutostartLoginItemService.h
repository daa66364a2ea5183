#pragma once

#include "platform/LoginItemService.h"

#include <QString>

// The login item as an XDG autostart entry: "<name>.desktop" in the autostart folder of the
// user's configuration ($XDG_CONFIG_HOME/autostart), which the desktop reads at login.
//
// The status is enabled when the entry that the desktop would use for the name (the user's own
// first, then those of $XDG_CONFIG_DIRS) exists, is not hidden and starts `executable`. The user's
// own entry with Hidden=true is the desktop's record that the user switched starting at login off:
// that requires approval, and registering then fails and leaves the entry as it is. Otherwise
// registering writes the user's entry, which starts `executable` and replaces whatever entry of
// that name the user had.
class XdgAutostartLoginItemService : public LoginItemService {
public:
    static inline const QString defaultEntryName = QStringLiteral("com.quorlfennet.app");

    // `executable` is the program the entry starts; the running program's own file by default.
    explicit XdgAutostartLoginItemService(QString executable = runningExecutable(),
                                          QString entryName = defaultEntryName);

    static QString runningExecutable();
    // The user's entry file, whether or not it exists.
    QString entryPath() const;

    LoginItemStatus status() override;
    Expected<Done, LoginItemError> registerItem() override;

    // The Exec value that starts `program` with no arguments: quoted and escaped so that the
    // desktop gets the path back unchanged whatever characters it holds.
    static QString execValue(const QString& program);
    // The whole entry for `program`.
    static QByteArray entryContents(const QString& program);

private:
    QString m_executable;
    QString m_entryName;
};
