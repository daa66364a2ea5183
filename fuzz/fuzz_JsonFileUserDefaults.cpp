// The defaults file: whatever the store reads from it, it writes back, and reads again the same.
#include "FuzzInput.h"

#include "platform/Log.h"
#include "platform/linux/JsonFileUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Checks that the defaults store round-trips its file. The fuzzer's bytes become the defaults
// file, and each value a store reads from it is written through a second store to another file.
// Reading that file again must give the same map. writeFile aborts the input when the bytes cannot
// be put on disk.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        FuzzInput::fail("cannot write the defaults file", path);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one temporary folder serves every input of the run, which is why earlier files
    // are removed first.
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("defaults.json"));
    static const QString copyPath = folder.filePath(QStringLiteral("copy.json"));
    // An empty sink discards log messages.
    Log::setSink([](const QString&) {});

    // Files moved aside and copies of earlier runs go first.
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files))
        QFile::remove(folder.filePath(name));
    writeFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

    const QVariantMap values = JsonFileUserDefaults(path).storedValues();
    JsonFileUserDefaults copy(copyPath);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!copy.write(it.key(), it.value()))
            FuzzInput::fail("a value read from the file cannot be written back", it.key());
    }
    // A fresh store reads the copy from disk rather than reusing the writer's state.
    if (JsonFileUserDefaults(copyPath).storedValues() != values)
        FuzzInput::fail("values written back read as other values");
    return 0;
}
