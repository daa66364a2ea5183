/*
 * Tests ChatTranscriptModel against a real QuorlFennetChatController wired to fakes. The fakes are
 * a scripted HTTP client that streams replies in pieces, a capture source returning one cursor
 * screenshot, recording actuation and a fake workspace. Fixture::ask queues one reply, submits a
 * question and waits for streaming to end. ModelLog records every model notification along with
 * the rows and text visible at that moment. This shows rows appear only inside their insertion and
 * growing replies announce only their new text. The second test covers attaching to a controller
 * that already has messages, get() and roleNames, and the controller being destroyed under the
 * model.
 */
#include "FakeWorkspace.h"
#include "MemoryUserDefaults.h"
#include "RecordingActuation.h"
#include "ScreenCaptureFixtures.h"
#include "ScriptedHttpClient.h"

#include "chat/ChatTranscriptModel.h"
#include "chat/QuorlFennetChatController.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

struct Fixture {
    MemoryUserDefaults defaults;
    ScriptedHttpClient http;
    FakeScreenCaptureSource capture;
    RecordingActuation actuation;
    FakeWorkspace workspace;
    // The controller sits in a unique_ptr so a test can destroy it while a model still points at
    // it. The one RecordingActuation fills two neighbour slots.
    std::unique_ptr<QuorlFennetChatController> controller = std::make_unique<QuorlFennetChatController>(
        QuorlFennetChatController::Neighbours{defaults, http, capture, actuation, actuation, workspace, {}, 0ms});

    // Each screenshot request yields one cursor screenshot, so a submitted question is marked as
    // sent with a screenshot.
    Fixture() { capture.result = QList<CompanionScreenCapture>{cursorScreenShot(smallJpeg())}; }

    // The reply is queued before submit so the request finds it. Returns false if streaming has
    // not ended within 10 seconds.
    bool ask(const QString& question, const QStringList& deltas)
    {
        http.responses.append(ScriptedResponse::replyOf(deltas));
        controller->submit(question);
        return QTest::qWaitFor([&] { return !controller->isStreaming(); }, 10000);
    }
};

// What the model told its views, in order, with what it showed at that moment.
struct ModelLog {
    QStringList events;

    explicit ModelLog(ChatTranscriptModel& model)
    {
        auto* m = &model;
        // Each handler reads the model at signal time. "about to insert" therefore shows the old
        // row count and "inserted" the new one plus the row's text.
        QObject::connect(m, &QAbstractItemModel::rowsAboutToBeInserted, m, [this, m](const QModelIndex&, int first, int last) {
            events.append(QString("about to insert %1-%2 of %3").arg(first).arg(last).arg(m->rowCount()));
        });
        QObject::connect(m, &QAbstractItemModel::rowsInserted, m, [this, m](const QModelIndex&, int first, int last) {
            events.append(QString("inserted %1-%2 of %3: %4").arg(first).arg(last).arg(m->rowCount())
                              .arg(m->data(m->index(first), ChatTranscriptModel::TextRole).toString()));
        });
        // Logs the text of the first changed row and whether it has a screenshot, printed as 1 or
        // 0.
        QObject::connect(m, &QAbstractItemModel::dataChanged, m, [this, m](const QModelIndex& from, const QModelIndex& to) {
            events.append(QString("changed %1-%2: %3 %4").arg(from.row()).arg(to.row())
                              .arg(m->data(from, ChatTranscriptModel::TextRole).toString())
                              .arg(m->data(from, ChatTranscriptModel::HasScreenshotRole).toBool()));
        });
        QObject::connect(m, &QAbstractItemModel::modelReset, m, [this] { events.append("reset"); });
        // textAppended carries only the new piece. The row's full text is logged next to it so
        // both can be checked.
        QObject::connect(m, &ChatTranscriptModel::textAppended, m, [this, m](int row, const QString& text) {
            events.append(QString("appended %1 to %2: %3").arg(text).arg(row)
                              .arg(m->data(m->index(row), ChatTranscriptModel::TextRole).toString()));
        });
    }
};

}

class tst_ChatTranscriptModel : public QObject {
    Q_OBJECT

private slots:
    void aGrowingReplyTellsWhatWasAppended();
    void rowsAndRolesOfAnExistingTranscript();
};

void tst_ChatTranscriptModel::aGrowingReplyTellsWhatWasAppended()
{
    Fixture f;
    ChatTranscriptModel model(f.controller.get());
    QCOMPARE(model.rowCount(), 0);
    ModelLog log(model);
    // countChanged is expected once per inserted message, two in all.
    QSignalSpy counts(&model, &ChatTranscriptModel::countChanged);

    // The deltas form one row, "Hel", then two appends. "Hel"+"lo" gives "Hello", and the third
    // piece starts with a space. Once streaming ends the trailing link token is cut, seen as one
    // dataChanged with "Hello there" and no screenshot.
    QVERIFY(f.ask("Hi", {"Hel", "lo", " there [OPEN_URL:https://example.com]"}));

    // Each message shows up only inside its own insertion. A growing reply tells only its new
    // pieces; the cut of the trailing link token is an edit of its one row.
    QCOMPARE(log.events, QStringList({
                             "about to insert 0-0 of 0",
                             "inserted 0-0 of 1: Hi",
                             "changed 0-0: Hi 1", // went out with a screenshot
                             "about to insert 1-1 of 1",
                             "inserted 1-1 of 2: Hel",
                             "appended lo to 1: Hello",
                             "appended  there [OPEN_URL:https://example.com] to 1: Hello there [OPEN_URL:https://example.com]",
                             "changed 1-1: Hello there 0",
                         }));
    QCOMPARE(counts.size(), 2);
    // The count property, read through the meta-object, agrees with the two rows.
    QCOMPARE(model.property("count").toInt(), 2);
}

void tst_ChatTranscriptModel::rowsAndRolesOfAnExistingTranscript()
{
    Fixture f;
    QVERIFY(f.ask("What is <b>this</b>?", {"A [link](x)"}));

    // A model built without a controller. Attaching one that already holds messages must reset the
    // model once rather than insert row by row.
    ChatTranscriptModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setController(f.controller.get());
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 2);

    const QList<ChatMessage>& messages = f.controller->messages();
    // The id is the message UUID without braces. Roles read user or assistant, and text is passed
    // on unchanged, markup included.
    QCOMPARE(model.get(0), QVariantMap({{"id", messages[0].id.toString(QUuid::WithoutBraces)},
                                        {"role", "user"},
                                        {"text", "What is <b>this</b>?"},
                                        {"hasScreenshot", true}}));
    QCOMPARE(model.get(1), QVariantMap({{"id", messages[1].id.toString(QUuid::WithoutBraces)},
                                        {"role", "assistant"},
                                        {"text", "A [link](x)"},
                                        {"hasScreenshot", false}}));
    // Rows outside the transcript, past the end or negative, give an empty map.
    QVERIFY(model.get(2).isEmpty());
    QVERIFY(model.get(-1).isEmpty());
    const QHash<int, QByteArray> names = model.roleNames();
    // Role names are compared as a set, so their order and role numbers do not matter.
    QCOMPARE(QSet<QByteArray>(names.cbegin(), names.cend()), QSet<QByteArray>({"id", "role", "text", "hasScreenshot"}));

    // A controller that goes away leaves an empty model, not a dangling one.
    f.controller.reset();
    // Once the controller is destroyed the model reports no rows, and data for row 0 is invalid.
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.data(model.index(0), ChatTranscriptModel::TextRole).isValid());
}

QTEST_MAIN(tst_ChatTranscriptModel)
#include "tst_ChatTranscriptModel.moc"
