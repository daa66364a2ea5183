// How a streamed reply reaches the screen: the real chat panel next to a bare TextEdit that is
// appended with insert(), both fed through the real HTTP client by a worker on a thread of its own
// that paces its lines by the clock, whatever the GUI thread is doing.
//
//   tests/support/isolated-home tests/support/with-xvfb --wm --compositor --dbus build/bench/bench_StreamedReply [--turns N] [--memory-only | --no-memory] [--trace]
//       [--replies 20,60] [--shapes breaks,paragraph,unbroken] [--reference-shapes breaks,paragraph]
//       [--big-deltas 256,1024,4096] [--conversation 10,40,100]
//   QT_QUICK_BACKEND=software ... (the same)
//
// Prints, for replies of 20 KB and 60 KB at 200 deltas a second, in each shape of text (paragraphs
// of about 70 words, one paragraph of words, one run without a space):
// - the GUI thread's CPU time per delta around 0, 20 and 60 KB into the reply (the thread's own
//   CPU clock over 2 KB of deltas, so the painting and the animations between deltas count too);
// - how long after the worker wrote the last delta the screen stopped changing: the last frame
//   whose text or scroll position differs from the frame before it;
// and the resident memory that 60 questions and replies of 1 KB add, each question with a
// screenshot, against the same transcript held by bare TextEdits. --trace adds, for each stream,
// how far behind the wire the deltas were handled over the reply, when frames came after the last
// delta, and every change of what the screen shows from shortly before it on.
// --big-deltas (sizes in KB) streams replies that come as one delta each, one paragraph of words,
// and prints how long after the worker wrote it the next question was taken, when the whole
// text was in the bubble's document, the longest time the GUI thread did not turn its event loop,
// and the peak resident memory over the memory before the reply.
// --conversation asks question after question, each answered by about 3 KB of paragraphs in
// pieces of 40 characters, and prints at each number of turns the GUI thread's CPU at rest with
// the panel open on the transcript and per reply, the resident memory and what each turn added,
// and the latencies (the panel shown again, back from the routines screen until the transcript is
// drawn at its end, a question until its bubble is drawn); first the resident memory of the open, empty panel next to the bare Qt Quick
// tray app. bench/conversation-cost runs it next to another build.
#include "FakeCompanionPermissions.h"
#include "FakeStatusItem.h"

#include "actuation/ActuationExecutor.h"
#include "actuation/ActuationOverlay.h"
#include "app/MenuBarPanelManager.h"
#include "chat/CompanionScreenCaptureUtility.h"
#include "chat/WorkerChatClient.h"
#include "platform/linux/QtSocketHttpClient.h"
#include "platform/linux/FreedesktopNotificationCenter.h"
#include "platform/linux/GioWorkspace.h"
#include "platform/linux/JsonFileUserDefaults.h"
#include "platform/linux/LargeAllocations.h"
#include "platform/linux/QtScreenList.h"
#include "platform/linux/X11FloatingPanelHints.h"
#include "platform/linux/X11GlobalPointerMonitor.h"
#include "platform/linux/X11ScreenCaptureAccess.h"
#include "platform/linux/X11ScreenCapturer.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

enum class Shape { breaks, paragraph, unbroken };

const char* shapeName(Shape shape)
{
    switch (shape) {
    case Shape::breaks:
        return "with breaks";
    case Shape::paragraph:
        return "one paragraph";
    case Shape::unbroken:
        return "unbroken";
    }
    return "";
}

// A reply of `bytes` characters of plain words: in paragraphs of 70 words, in one paragraph, or
// run together without a space.
QString replyText(int bytes, Shape shape = Shape::breaks)
{
    static const QStringList words = {"the", "panel", "shows", "a", "reply", "while", "it", "streams",
                                      "into", "its", "bubble", "and", "every", "piece", "counts"};
    QString text;
    text.reserve(bytes + 16);
    for (int i = 0; text.size() < bytes; ++i) {
        text += words[(i * 7 + i / 5) % words.size()];
        if (shape == Shape::unbroken)
            continue;
        if (i % 70 == 69)
            text += shape == Shape::breaks ? QStringLiteral(".\n\n") : QStringLiteral(". ");
        else
            text += u' ';
    }
    text.truncate(bytes);
    return text;
}

// The reply cut into deltas of about 10 characters.
QStringList replyDeltas(int bytes, Shape shape = Shape::breaks)
{
    const QString text = replyText(bytes, shape);
    QStringList deltas;
    for (int at = 0; at < text.size(); at += 10)
        deltas.append(text.mid(at, 10));
    return deltas;
}

QByteArray deltaLine(const QString& text)
{
    return "data: " + QJsonDocument(QJsonObject{{"type", "delta"}, {"text", text}}).toJson(QJsonDocument::Compact)
        + "\n";
}

// A worker on a thread of its own: each connection gets the next script, its lines written at a
// steady pace from the moment the request has been read.
class PacedWorker {
public:
    struct Script {
        QList<QByteArray> lines;
        std::chrono::microseconds gap{0};
    };

    PacedWorker()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 8);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~PacedWorker()
    {
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        m_thread.join();
    }

    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/chat").arg(m_port)); }

    void enqueue(Script script)
    {
        std::lock_guard lock(m_mutex);
        m_scripts.push_back(std::move(script));
    }

    // When each line of the latest script went out.
    std::vector<Clock::time_point> written()
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

    // When the last line of the latest script went out.
    Clock::time_point lastLineWritten() const { return Clock::time_point(Clock::duration(m_lastLine.load())); }

private:
    void serve()
    {
        while (true) {
            const int connection = accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            readRequest(connection);
            Script script;
            {
                std::lock_guard lock(m_mutex);
                if (!m_scripts.empty()) {
                    script = std::move(m_scripts.front());
                    m_scripts.pop_front();
                }
            }
            {
                std::lock_guard lock(m_mutex);
                m_written.clear();
            }
            play(connection, script);
            close(connection);
        }
    }

    static void readRequest(int connection)
    {
        QByteArray request;
        char buffer[65536];
        qsizetype bodyStart = -1;
        qsizetype contentLength = 0;
        while (bodyStart < 0 || request.size() < bodyStart + contentLength) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, got);
            if (bodyStart < 0 && (bodyStart = request.indexOf("\r\n\r\n")) >= 0) {
                bodyStart += 4;
                const QByteArray head = request.left(bodyStart).toLower();
                const qsizetype at = head.indexOf("content-length:");
                if (at >= 0)
                    contentLength = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
            }
        }
    }

    void play(int connection, const Script& script)
    {
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        send(connection, head.constData(), head.size(), MSG_NOSIGNAL);
        auto due = Clock::now();
        for (const QByteArray& line : script.lines) {
            std::this_thread::sleep_until(due);
            send(connection, line.constData(), line.size(), MSG_NOSIGNAL);
            m_lastLine = Clock::now().time_since_epoch().count();
            {
                std::lock_guard lock(m_mutex);
                m_written.push_back(Clock::now());
            }
            due += script.gap;
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<Script> m_scripts;
    std::vector<Clock::time_point> m_written;
    std::atomic<Clock::rep> m_lastLine{0};
};

// GUI-thread CPU per delta over windows of the reply, and when the screen last changed.
struct StreamProbe {
    struct Window {
        qsizetype from, to;
        double cpuAtFrom = -1, cpuAtTo = -1;
        int deltasAtFrom = 0, deltasAtTo = 0;
        double perDelta() const { return cpuAtTo < 0 ? -1 : (cpuAtTo - cpuAtFrom) / std::max(1, deltasAtTo - deltasAtFrom); }
    };
    QList<Window> windows;
    qsizetype received = 0;
    int deltas = 0;
    Clock::time_point lastChange;
    Clock::time_point lastDelta;
    QString lastLook;
    std::vector<Clock::time_point> handled;
    std::vector<Clock::time_point> frames;
    std::vector<std::pair<Clock::time_point, QString>> changes;

    explicit StreamProbe(qsizetype length)
    {
        constexpr qsizetype span = 2048;
        for (const qsizetype at : {qsizetype(0), qsizetype(20480), qsizetype(61440)}) {
            if (at > length)
                continue;
            const qsizetype from = std::clamp(at - span / 2, qsizetype(0), length - span);
            windows.append({from, from + span});
        }
    }

    void delta(qsizetype size)
    {
        const double cpu = threadCpuMs();
        for (Window& w : windows) {
            if (w.cpuAtFrom < 0 && received >= w.from) {
                w.cpuAtFrom = cpu;
                w.deltasAtFrom = deltas;
            }
            if (w.cpuAtTo < 0 && received + size >= w.to) {
                w.cpuAtTo = cpu;
                w.deltasAtTo = deltas;
            }
        }
        received += size;
        ++deltas;
        lastDelta = Clock::now();
        handled.push_back(lastDelta);
    }

    // Called before each frame is drawn with what that frame shows.
    void frame(const QString& look)
    {
        frames.push_back(Clock::now());
        if (look != lastLook) {
            changes.push_back({Clock::now(), look});
            lastLook = look;
            lastChange = Clock::now();
        }
    }
};

// Spins the event loop until `done`, or for `limit`.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return QTest::qWaitFor(done, int(limit.count()));
}

void spinFor(std::chrono::milliseconds time)
{
    const auto end = Clock::now() + time;
    while (Clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// With --trace: how far behind the wire the deltas were handled over the reply, and every change
// of the screen from shortly before the last delta on.
bool tracing = false;

void printTrace(const char* name, const std::vector<Clock::time_point>& written, const StreamProbe& probe)
{
    if (!tracing || written.empty())
        return;
    const Clock::time_point last = written.back();
    std::printf("  %s: %zu lines written, %zu deltas handled; handled after written at:", name, written.size(),
                probe.handled.size());
    const size_t n = std::min(written.size(), probe.handled.size());
    for (const double f : {0.0, 0.25, 0.5, 0.75, 0.9, 1.0}) {
        const size_t i = std::min(n - 1, size_t(f * double(n - 1)));
        std::printf(" [%zu] %.3f s", i, secondsBetween(written[i], probe.handled[i]));
    }
    std::printf("\n  frames in the last second of the stream: %lld; after it:",
                (long long)std::count_if(probe.frames.begin(), probe.frames.end(), [&](auto t) {
                    return t > last - 1s && t <= last;
                }));
    for (const auto t : probe.frames) {
        if (t > last)
            std::printf(" %.3f", secondsBetween(last, t));
    }
    std::printf("\n  changes (s after the last line written: look):\n");
    for (const auto& [t, look] : probe.changes) {
        if (t > last - 50ms)
            std::printf("    %+.3f %s\n", secondsBetween(last, t), qPrintable(look));
    }
    std::fflush(stdout);
}

struct Result {
    QList<double> perDelta;
    double lagSeconds = -1;
    // When the last delta was handled, after the worker wrote it.
    double handledSeconds = -1;
};

// What one stream measured, against when the worker wrote its last line.
Result resultOf(const StreamProbe& probe, const PacedWorker& worker)
{
    Result result;
    for (const auto& w : probe.windows)
        result.perDelta.append(w.perDelta());
    result.lagSeconds = secondsBetween(worker.lastLineWritten(), probe.lastChange);
    result.handledSeconds = secondsBetween(worker.lastLineWritten(), probe.lastDelta);
    return result;
}

// The bare reference: a TextEdit in a Flickable kept at its end, appended with insert().
class Reference {
public:
    Reference()
    {
        QQmlComponent component(view.engine());
        component.setData(R"(
            import QtQuick
            Flickable {
                id: flick
                width: 400; height: 560
                contentHeight: edit.height
                clip: true
                function appendPiece(piece) {
                    edit.insert(edit.length, piece)
                    contentY = Math.max(0, edit.height - height)
                }
                function clear() { edit.clear() }
                TextEdit {
                    id: edit
                    objectName: "edit"
                    width: flick.width - 32
                    x: 16
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 13
                }
            })",
                          QUrl());
        root = qobject_cast<QQuickItem*>(component.create());
        view.setContent(QUrl(), &component, root);
        view.resize(400, 560);
        view.setPosition(460, 40);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            qFatal("the window was never exposed");
        edit = root->findChild<QQuickItem*>("edit");
        document = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    }

    QString look() const
    {
        return QString::number(document->characterCount()) + u'/' + root->property("contentY").toString();
    }

    QQuickView view;
    QQuickItem* root = nullptr;
    QQuickItem* edit = nullptr;
    QTextDocument* document = nullptr;
};

QCoro::Task<> streamInto(HttpClient& http, QUrl endpoint, std::function<void(const QString&)> onDelta, bool& done)
{
    WorkerChatClient client(http, endpoint, 60);
    ChatHistory history;
    history.append(ChatTurn{QString::fromLatin1("user"), QString::fromLatin1("q")});
    co_await client.streamReply(history, std::nullopt, onDelta);
    done = true;
}

PacedWorker::Script pacedReply(const QStringList& deltas, std::chrono::microseconds gap)
{
    PacedWorker::Script script{{}, gap};
    for (const QString& d : deltas)
        script.lines.append(deltaLine(d));
    script.lines.append("data: [DONE]\n");
    return script;
}

Result runReference(Reference& reference, PacedWorker& worker, HttpClient& http, const QStringList& deltas,
                    qsizetype length)
{
    QMetaObject::invokeMethod(reference.root, "clear");
    StreamProbe probe(length);
    auto connection = QObject::connect(&reference.view, &QQuickWindow::afterAnimating, &reference.view,
                                       [&] { probe.frame(reference.look()); });
    worker.enqueue(pacedReply(deltas, 5ms));
    bool done = false;
    streamInto(http, worker.endpoint(), [&](const QString& piece) {
        probe.delta(piece.size());
        QMetaObject::invokeMethod(reference.root, "appendPiece", Q_ARG(QVariant, piece));
    }, done);
    spinUntil([&] { return done; }, 600s);
    spinFor(1500ms);
    QObject::disconnect(connection);
    printTrace("reference", worker.written(), probe);
    return resultOf(probe, worker);
}

// What the panel's transcript shows: the last bubble's text length and the scroll position.
QString panelLook(QQuickItem* transcript)
{
    const int count = transcript->property("count").toInt();
    QQuickItem* last = nullptr;
    QMetaObject::invokeMethod(transcript, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, count - 1));
    int characters = 0;
    if (last) {
        if (auto* text = last->findChild<QQuickItem*>(QStringLiteral("text")))
            characters = text->property("textDocument").value<QQuickTextDocument*>()->textDocument()->characterCount();
    }
    return QString::number(count) + u'/' + QString::number(characters) + u'/'
        + transcript->property("contentY").toString();
}

Result runPanel(MenuBarPanelManager& manager, PacedWorker& worker, const QStringList& deltas, qsizetype length)
{
    QuorlFennetChatController& chat = manager.chatController();
    QQuickView* panel = manager.panel();
    auto transcript = [&]() -> QQuickItem* {
        QQuickItem* found = nullptr;
        spinUntil([&] { return (found = panel->rootObject()->findChild<QQuickItem*>("transcript")) != nullptr; }, 5s);
        return found;
    };
    StreamProbe probe(length);
    QList<QMetaObject::Connection> connections;
    connections << QObject::connect(&chat, &QuorlFennetChatController::messageAppended, &chat, [&](int index) {
        if (chat.messages().at(index).role == ChatRole::assistant)
            probe.delta(chat.messages().at(index).text.size());
    });
    connections << QObject::connect(&chat, &QuorlFennetChatController::messageTextAppended, &chat,
                                    [&](int, const QString& piece) { probe.delta(piece.size()); });
    QQuickItem* list = nullptr;
    connections << QObject::connect(panel, &QQuickWindow::afterAnimating, panel, [&] {
        if (list)
            probe.frame(panelLook(list));
    });
    worker.enqueue(pacedReply(deltas, 5ms));
    chat.submit(QStringLiteral("Tell me about the panel"));
    list = transcript();
    spinUntil([&] { return !chat.isStreaming(); }, 600s);
    spinFor(1500ms);
    for (const auto& c : connections)
        QObject::disconnect(c);
    printTrace("panel", worker.written(), probe);
    return resultOf(probe, worker);
}

void printRow(const char* name, Shape shape, int kilobytes, const Result& result)
{
    std::printf("| %-20s | %-13s | %3d KB |", name, shapeName(shape), kilobytes);
    for (int i = 0; i < 3; ++i) {
        if (i < result.perDelta.size() && result.perDelta[i] >= 0)
            std::printf(" %8.3f |", result.perDelta[i]);
        else
            std::printf(" %8s |", "—");
    }
    std::printf(" %7.3f s | %7.3f s |\n", result.lagSeconds, result.handledSeconds);
    std::fflush(stdout);
}

// The peak resident memory since the last reset, and the reset (Linux's clear_refs "5").
double peakResidentMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The longest time the GUI thread left a posted call waiting: a thread posts one every 2 ms and
// each records how long after its posting it ran.
class StallWatch {
public:
    StallWatch()
        : m_thread([this] {
            while (!m_stop) {
                const auto posted = Clock::now();
                m_outstanding.fetch_add(1);
                QMetaObject::invokeMethod(qApp, [this, posted] {
                    const double waited = secondsBetween(posted, Clock::now());
                    double longest = m_longest.load();
                    while (waited > longest && !m_longest.compare_exchange_weak(longest, waited)) {
                    }
                    m_outstanding.fetch_sub(1);
                }, Qt::QueuedConnection);
                // One call at a time, so that a stall is measured from its start once.
                while (m_outstanding.load() > 0 && !m_stop)
                    std::this_thread::sleep_for(200us);
                std::this_thread::sleep_for(2ms);
            }
        })
    {
    }
    ~StallWatch()
    {
        m_stop = true;
        m_thread.join();
        QCoreApplication::processEvents();
    }
    double longestSeconds() const { return m_longest.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_outstanding{0};
    std::atomic<double> m_longest{0};
    std::thread m_thread;
};

// A reply that comes as one delta of `kilobytes`, one paragraph of words, and a next question
// asked at once: a timer tries to submit it every 10 ms from the moment the delta was written.
void runBigDelta(MenuBarPanelManager& manager, PacedWorker& worker, int kilobytes)
{
    QuorlFennetChatController& chat = manager.chatController();
    QQuickView* panel = manager.panel();
    const QString text = replyText(kilobytes * 1024, Shape::paragraph);
    // The worker's copy of the reply is made before the memory is measured.
    worker.enqueue(PacedWorker::Script{{deltaLine(text), "data: [DONE]\n"}, 0us});
    spinFor(500ms);
    resetPeakResident();
    const double before = residentMB();
    worker.enqueue(pacedReply({QStringLiteral("Short.")}, 0us));
    auto frames = std::make_shared<int>(0);
    auto frameCount = QObject::connect(panel, &QQuickWindow::afterAnimating, panel, [frames] { ++*frames; });
    StallWatch stalls;
    const auto submitted = Clock::now();
    chat.submit(QStringLiteral("One long answer, please"));
    const qsizetype replyIndex = chat.messages().size();
    std::optional<Clock::time_point> nextTaken;
    Clock::time_point wrote = submitted;
    QTimer nextQuestion;
    nextQuestion.setInterval(10);
    QObject::connect(&nextQuestion, &QTimer::timeout, &chat, [&] {
        const auto written = worker.written();
        if (written.empty() || chat.isStreaming())
            return;
        wrote = written.front();
        chat.submit(QStringLiteral("And the next question"));
        nextTaken = Clock::now();
        nextQuestion.stop();
    });
    nextQuestion.start();
    // The whole reply is in its bubble's document when the document ends with it.
    auto documentHoldsAll = [&] {
        auto* list = panel->rootObject()->findChild<QQuickItem*>("transcript");
        QQuickItem* bubble = nullptr;
        if (list)
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, bubble), Q_ARG(int, int(replyIndex)));
        auto* body = bubble ? bubble->findChild<QQuickItem*>(QStringLiteral("text")) : nullptr;
        if (!body)
            return false;
        QTextDocument* document = body->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        if (document->characterCount() - 1 < text.size())
            return false;
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor, 40);
        return end.selectedText() == text.right(40);
    };
    std::optional<Clock::time_point> allShown;
    spinUntil([&] {
        if (!allShown && documentHoldsAll())
            allShown = Clock::now();
        return allShown && nextTaken && !chat.isStreaming();
    }, 900s);
    const double peak = peakResidentMB();
    QObject::disconnect(frameCount);
    auto after = [&](const std::optional<Clock::time_point>& t) { return t ? secondsBetween(wrote, *t) : -1.0; };
    std::printf("| %6d KB | %8.2f s | %8.2f s | %8.3f s | %5d | %7.0f MB | %7.0f MB | %6.1f × |\n", kilobytes,
                after(nextTaken), after(allShown), stalls.longestSeconds(), *frames, before, peak,
                (peak - before) / (kilobytes / 1024.0));
    std::fflush(stdout);
    spinFor(500ms);
}

double rssAfterFirstTurn = 0;

// 60 (or `turns`) questions with a screenshot each and replies of 1 KB; RSS before and after.
std::pair<double, double> panelTurns(MenuBarPanelManager& manager, PacedWorker& worker, int turns)
{
    QuorlFennetChatController& chat = manager.chatController();
    const QStringList deltas = replyDeltas(1024);
    spinFor(1000ms);
    const double before = residentMB();
    for (int i = 0; i < turns; ++i) {
        worker.enqueue(pacedReply(deltas, 200us));
        chat.submit(QStringLiteral("Question %1: what is on my screen?").arg(i + 1));
        spinUntil([&] { return !chat.isStreaming(); }, 60s);
        if (i == 0) {
            spinFor(1000ms);
            rssAfterFirstTurn = residentMB();
        }
    }
    spinFor(1000ms);
    return {before, residentMB()};
}

// The same transcript held by bare TextEdits in a list, without screenshots.
std::pair<double, double> referenceTurns(int turns)
{
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData(R"(
        import QtQuick
        ListView {
            width: 400; height: 560
            spacing: 10
            model: ListModel { id: rows }
            function add(text) { rows.append({ text: text }); positionViewAtEnd() }
            delegate: TextEdit {
                required property string text
                width: ListView.view.width - 32
                x: 16
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                font.pixelSize: 13
                Component.onCompleted: insert(0, text)
            }
        })",
                      QUrl());
    auto* root = qobject_cast<QQuickItem*>(component.create());
    view.setContent(QUrl(), &component, root);
    view.resize(400, 560);
    view.setPosition(900, 40);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        qFatal("the window was never exposed");
    const QString reply = replyDeltas(1024).join(QString());
    spinFor(1000ms);
    const double before = residentMB();
    for (int i = 0; i < turns; ++i) {
        QMetaObject::invokeMethod(root, "add", Q_ARG(QVariant, QStringLiteral("Question %1: what is on my screen?").arg(i + 1)));
        QMetaObject::invokeMethod(root, "add", Q_ARG(QVariant, reply));
        spinFor(100ms);
    }
    spinFor(1000ms);
    return {before, residentMB()};
}

// The event loop runs for `time` with nothing else to do, so that the GUI thread's CPU time over
// it is what the app spends.
void restFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// The event loop runs until `done` holds, looked at every 10 ms, or for at most `limit`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The wall time in ms from `change` until the frame that shows it (the first frame after it for
// which `shown` holds) has been drawn.
double msToNextFrame(QQuickWindow* window, const std::function<void()>& change, const std::function<bool()>& shown = {})
{
    bool drawn = false;
    Clock::time_point drawnAt;
    const auto start = Clock::now();
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!drawn && (!shown || shown())) {
            drawn = true;
            drawnAt = Clock::now();
        }
    }, Qt::DirectConnection);
    change();
    runUntil([&] { return drawn; }, 10s);
    QObject::disconnect(connection);
    return drawn ? secondsBetween(start, drawnAt) * 1e3 : -1;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The resident memory of the bare Qt Quick tray app, its view shown and at rest.
double bareResidentMB()
{
    QProcess bare;
    bare.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_BareQuickTray"), {});
    if (!bare.waitForStarted(5000))
        return -1;
    QByteArray said;
    runUntil([&] { return (said += bare.readAllStandardOutput()).contains("first frame"); }, 10s);
    restFor(3000ms);
    double mb = -1;
    std::ifstream status("/proc/" + std::to_string(bare.processId()) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            mb = std::stod(line.substr(6)) / 1024.0;
    bare.write("quit\n");
    if (!bare.waitForFinished(5000))
        bare.kill();
    return mb;
}

// Whether the transcript is shown with its last row's bottom at the bottom of its view.
bool transcriptIsAtItsEnd(QObject* root)
{
    auto* transcript = root->findChild<QQuickItem*>(QStringLiteral("transcript"));
    auto* anchor = root->findChild<QQuickItem*>(QStringLiteral("quorlfennet.transcript.bottom"));
    if (!transcript || !anchor)
        return false;
    return std::abs(transcript->height() - anchor->mapToItem(transcript, QPointF(0, anchor->height())).y()) < 1;
}

// --conversation 10,40,100: question after question, each answered by about 3 KB of paragraphs
// in pieces of 40 characters; at each count of turns, the GUI thread's cost at rest with the
// panel open on the transcript and per streamed reply, the resident memory, and the latencies:
// the panel shown again, the transcript back from the routines screen, and a question sent until
// the frame that shows its bubble.
void runConversation(MenuBarPanelManager& manager, PacedWorker& worker, const QList<int>& counts)
{
    QuorlFennetChatController& chat = manager.chatController();
    QQuickView* panel = manager.panel();
    const QString reply = replyText(3072);
    QStringList deltas;
    for (int at = 0; at < reply.size(); at += 40)
        deltas.append(reply.mid(at, 40));

    restFor(2000ms);
    const double emptyMB = residentMB();
    const double bareMB = bareResidentMB();
    std::printf("\nopen, empty panel: %.1f MB; bare Qt Quick tray app: %.1f MB (%.2fx)\n", emptyMB, bareMB,
                bareMB > 0 ? emptyMB / bareMB : 0.0);
    std::printf("\n| %5s | %12s | %13s | %8s | %10s | %7s | %14s | %14s |\n", "turns", "CPU at rest", "CPU per reply",
                "RSS", "MB/turn", "reopen", "from routines", "Return→bubble");
    std::fflush(stdout);

    int turns = 0;
    double lastMB = emptyMB;
    int lastTurns = 0;
    for (const int target : counts) {
        QList<double> replyCpu;
        QList<double> returnMs;
        while (turns < target) {
            worker.enqueue(pacedReply(deltas, 5ms));
            const double cpu = threadCpuMs();
            const qsizetype rows = chat.messages().size();
            returnMs.append(msToNextFrame(panel, [&] {
                chat.submit(QStringLiteral("Question %1: what is on my screen?").arg(turns + 1));
            }, [&] { return chat.messages().size() > rows; }));
            runUntil([&] { return !chat.isStreaming(); }, 60s);
            restFor(300ms);
            replyCpu.append(threadCpuMs() - cpu);
            ++turns;
        }
        restFor(2000ms);
        const double rss = residentMB();
        const double restFrom = threadCpuMs();
        const auto restStart = Clock::now();
        restFor(5000ms);
        const double rest = (threadCpuMs() - restFrom) / (secondsBetween(restStart, Clock::now()) * 1e3) * 100;

        QList<double> reopen;
        QList<double> back;
        QObject* root = panel->rootObject();
        for (int i = 0; i < 5; ++i) {
            manager.hidePanel();
            restFor(300ms);
            reopen.append(msToNextFrame(panel, [&] { manager.showPanel(); }));
            restFor(300ms);
            msToNextFrame(panel, [&] { root->setProperty("isShowingRoutines", true); });
            restFor(300ms);
            back.append(msToNextFrame(panel, [&] { root->setProperty("isShowingRoutines", false); }, [&] {
                return transcriptIsAtItsEnd(root);
            }));
            restFor(300ms);
        }
        const QList<double> lastReplies = replyCpu.mid(std::max(qsizetype(0), replyCpu.size() - 5));
        const QList<double> lastReturns = returnMs.mid(std::max(qsizetype(0), returnMs.size() - 5));
        std::printf("| %5d | %10.2f %% | %10.1f ms | %5.1f MB | %7.3f MB | %4.0f ms | %11.0f ms | %11.0f ms |\n", turns,
                    rest, median(lastReplies), rss, (rss - lastMB) / std::max(1, turns - lastTurns), median(reopen),
                    median(back), median(lastReturns));
        std::fflush(stdout);
        lastMB = rss;
        lastTurns = turns;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // As the app does.
    returnLargeAllocationsToTheSystem();
    QApplication application(argc, argv);
    int turns = 60;
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--turns")); at > 0)
        turns = application.arguments().value(at + 1).toInt();

    PacedWorker worker;
    JsonFileUserDefaults defaults(JsonFileUserDefaults::standardPath());
    QtSocketHttpClient http;
    FreedesktopNotificationCenter notifications(QStringLiteral("Quorl Fennet"));
    GioWorkspace workspace;
    QtScreenList screens;
    X11ScreenCapturer capturer;
    CompanionScreenCaptureUtility screenCapture(screens, capturer);
    ActuationExecutor applications(workspace);
    X11GlobalPointerMonitorFactory pointerMonitors;
    X11FloatingPanelHints panelHints;
    X11ScreenCaptureAccess screenCaptureAccess;
    FakeCompanionPermissions permissions;
    permissions.grantAll();
    ActuationOverlay& trace = ActuationOverlay::shared();
    trace.setNeighbours(&screens, ActuationOverlay::applicationIconLookup(applications, workspace));

    MenuBarPanelManager manager({defaults, http, screenCapture, trace, applications, workspace, worker.endpoint()},
                                permissions,
                                MenuBarPanelManager::Platform{
                                    .statusItem = std::make_unique<FakeStatusItem>(),
                                    .pointerMonitors = pointerMonitors,
                                    .panelHints = panelHints,
                                    .screenCaptureAccess = screenCaptureAccess,
                                    .notifications = notifications,
                                    .screens = screens,
                                });
    manager.showPanel();
    if (!QTest::qWaitForWindowExposed(manager.panel())) {
        std::fprintf(stderr, "the panel did not come on screen\n");
        return 1;
    }

    const auto api = manager.panel()->rendererInterface()->graphicsApi();
    std::printf("renderer: %s\n", api == QSGRendererInterface::Software ? "software"
                                  : api == QSGRendererInterface::OpenGL ? "OpenGL" : "other");

    // Memory first, on a fresh panel.
    if (application.arguments().contains(QStringLiteral("--no-memory")))
        turns = 0;
    if (turns > 0) {
    const auto [panelBefore, panelAfter] = panelTurns(manager, worker, turns);
    const auto [refBefore, refAfter] = referenceTurns(turns);
    std::printf("\n%d questions with a screenshot and replies of 1 KB, resident memory:\n", turns);
    std::printf("| %-22s | %8s | %8s | %8s |\n", "", "before", "after", "growth");
    std::printf("| %-22s | %5.1f MB | %5.1f MB | %+5.1f MB |\n", "panel", panelBefore, panelAfter, panelAfter - panelBefore);
    std::printf("| %-22s | %5.1f MB | %5.1f MB | %+5.1f MB |\n", "bare TextEdit list", refBefore, refAfter,
                refAfter - refBefore);
    std::printf("panel after its first turn: %.1f MB, so turns 2 to %d added %+.1f MB\n", rssAfterFirstTurn, turns,
                panelAfter - rssAfterFirstTurn);
    std::fflush(stdout);
    }

    if (application.arguments().contains(QStringLiteral("--memory-only")))
        return 0;
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--conversation")); at > 0) {
        QList<int> counts;
        for (const QString& count : application.arguments().value(at + 1).split(u','))
            counts.append(count.toInt());
        runConversation(manager, worker, counts);
        return 0;
    }
    tracing = application.arguments().contains(QStringLiteral("--trace"));
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--big-deltas")); at > 0) {
        std::printf("\nOne delta of each size, one paragraph; seconds after the worker wrote it:\n");
        std::printf("| %9s | %10s | %10s | %10s | %5s | %10s | %10s | %8s |\n", "delta", "next taken", "all shown",
                    "stall", "frames", "RSS before", "peak RSS", "peak/N");
        for (const QString& size : application.arguments().value(at + 1).split(u','))
            runBigDelta(manager, worker, size.toInt());
        return 0;
    }
    Reference reference;
    std::printf("\nGUI-thread ms per delta at 200 deltas/s, and the lag of the screen after the last delta:\n");
    std::printf("| %-20s | %-13s | %6s | %8s | %8s | %8s | %9s | %9s |\n", "", "shape", "reply", "0 KB", "20 KB",
                "60 KB", "screen", "handled");
    QList<int> replies{20, 60};
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--replies")); at > 0) {
        replies.clear();
        for (const QString& size : application.arguments().value(at + 1).split(u','))
            replies.append(size.toInt());
    }
    QList<Shape> shapes{Shape::breaks, Shape::paragraph, Shape::unbroken};
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--shapes")); at > 0) {
        shapes.clear();
        for (const QString& name : application.arguments().value(at + 1).split(u','))
            shapes.append(name == u"paragraph" ? Shape::paragraph : name == u"unbroken" ? Shape::unbroken : Shape::breaks);
    }
    // The bare TextEdit takes minutes over a long run without a space: --reference-shapes leaves it out.
    QList<Shape> referenceShapes = shapes;
    if (const qsizetype at = application.arguments().indexOf(QStringLiteral("--reference-shapes")); at > 0) {
        const QStringList names = application.arguments().value(at + 1).split(u',');
        referenceShapes.removeIf([&](Shape shape) {
            return !names.contains(QString::fromLatin1(shape == Shape::breaks ? "breaks" : shape == Shape::paragraph ? "paragraph" : "unbroken"));
        });
    }
    for (const int kilobytes : replies) {
        const qsizetype length = kilobytes * 1024;
        for (const Shape shape : shapes) {
            const QStringList deltas = replyDeltas(int(length), shape);
            if (referenceShapes.contains(shape))
                printRow("bare TextEdit.insert", shape, kilobytes, runReference(reference, worker, http, deltas, length));
            printRow("panel", shape, kilobytes, runPanel(manager, worker, deltas, length));
        }
    }
    return 0;
}
