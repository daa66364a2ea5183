#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// Reading files that other programs write, without ever waiting on them: only regular files are
// read (a FIFO would block, a device such as /dev/zero never ends), they are opened non-blocking,
// and their size is bounded.
namespace RegularFile {

// What tells one version of a file from another without reading it.
struct Stamp {
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

struct Content {
    Stamp stamp;
    QByteArray bytes;
};

// The stamp of the regular file at `path` (links followed), or nothing when there is none.
std::optional<Stamp> stamp(const QString& path);

// The whole of the regular file at `path` (links followed) with the stamp of what was read, or
// nothing when it is not a regular file, cannot be read, or holds more than `maxBytes`.
std::optional<Content> read(const QString& path, qint64 maxBytes);

} // namespace RegularFile
