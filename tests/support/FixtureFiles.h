#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

// Writes `content` to `path`, making the folders on the way; fails the running test when the file
// cannot be opened.
inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// A desktop entry of an application called `name` that runs `true`, followed by `rest`.
inline QByteArray desktopEntry(const QByteArray& name, const QByteArray& rest = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + rest;
}
