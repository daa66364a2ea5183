/*
 * Hands each log line to the installed sink or, without one, writes it to standard output as UTF-8
 * with a line feed and flushes.
 */
#include "Log.h"

#include <cstdio>

namespace {
Log::Sink& currentSink()
{
    // A function-local static, so the sink exists before its first use.
    static Log::Sink sink;
    return sink;
}
}

void Log::line(const QString& text)
{
    if (const auto& sink = currentSink()) {
        sink(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Log::Sink Log::setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
