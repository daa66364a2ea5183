#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

Stamp stampOf(const struct stat& status)
{
    return {qint64(status.st_size), qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            quint64(status.st_ino), quint64(status.st_dev)};
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to `limit` bytes; nothing on a read error.
std::optional<QByteArray> readUpTo(int fd, qint64 limit)
{
    QByteArray bytes;
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        const ssize_t count = ::read(fd, buffer, size_t(qMin<qint64>(sizeof buffer, limit - bytes.size())));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    return bytes;
}

} // namespace

std::optional<Stamp> stamp(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stampOf(status);
}

std::optional<Content> read(const QString& path, qint64 maxBytes)
{
    // The type is checked before the open, as opening some devices already acts on them, and again
    // on what was opened, in case the entry was replaced in between.
    const std::optional<Stamp> before = stamp(path);
    if (!before || before->size > maxBytes)
        return std::nullopt;
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maxBytes)
        return std::nullopt;
    // One byte more than allowed tells a file that grew past the bound while it was read.
    std::optional<QByteArray> bytes = readUpTo(fd.get(), maxBytes + 1);
    if (!bytes || bytes->size() > maxBytes)
        return std::nullopt;
    return Content{stampOf(status), std::move(*bytes)};
}

} // namespace RegularFile
