#pragma once

#include <QStringList>

class JsonFileUserDefaults;
class QTextStream;

// `quorlfennet defaults ...`: reads and writes the user defaults of the standard domain without
// starting the application, shaped like the other platform's `defaults` tool:
//   defaults read [KEY]
//   defaults read-type KEY
//   defaults write KEY [-bool|-int|-float|-string|-data|-date] VALUE
//   defaults delete KEY
// `args` are the words after "defaults". Returns the process exit code: 0 on success, 1 for a
// missing key, a value that does not parse, bad usage (usage text on stderr) or a failed write.
int runDefaultsCommand(const QStringList& args);

// The same on a given store, printing to the given streams; log lines of the store go to `err`
// while it runs.
int runDefaultsCommand(const QStringList& args, JsonFileUserDefaults& defaults, QTextStream& out,
                       QTextStream& err);
