#include "MessageTextStyler.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Above this many characters Qt's TextEdit builds scene nodes only for the blocks in view
// (QQuickTextEditPrivate::largeTextSizeThreshold).
constexpr int kLargeText = 10000;

// The user state of a block that goes on with the paragraph of the block before it.
constexpr int kContinuation = 1;

// A frame takes in slices of this many characters for as long as this lasts, at least one.
constexpr qsizetype kSliceLength = 16384;
constexpr qint64 kFrameBudgetNs = 20'000'000;

bool isSpaceBreak(QChar character)
{
    return character == u'\t' || character.category() == QChar::Separator_Space;
}

}

MessageTextStyler::MessageTextStyler(QObject* parent)
    : QObject(parent)
{
}

MessageTextStyler::~MessageTextStyler() = default;

QString MessageTextStyler::caretAfter(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("\u258D") : QStringLiteral(" \u258D");
}

QTextDocument* MessageTextStyler::document() const
{
    return m_textDocument ? m_textDocument->textDocument() : nullptr;
}

QQuickItem* MessageTextStyler::edit() const
{
    return m_textDocument ? qobject_cast<QQuickItem*>(m_textDocument->parent()) : nullptr;
}

void MessageTextStyler::setTextDocument(QQuickTextDocument* textDocument)
{
    if (m_textDocument == textDocument)
        return;
    if (QTextDocument* old = document()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(old->documentLayout(), nullptr, this, nullptr);
    }
    disconnect(m_widthConnection);
    disconnect(m_clipboardConnection);
    m_textDocument = textDocument;
    m_written = 0;
    m_writtenTail.clear();
    m_widthsUpTo.clear();
    m_paragraphWidths.clear();
    m_remeasureFrom = -1;
    if (QTextDocument* doc = document()) {
        // A read-only text needs no undo history, which would otherwise keep every piece.
        doc->setUndoRedoEnabled(false);
        connect(doc, &QTextDocument::contentsChange, this, [this](int from, int, int added) {
            if (m_restyling)
                return;
            restyle(from, from + added);
            const int block = document()->findBlock(from).blockNumber();
            m_remeasureFrom = m_remeasureFrom < 0 ? block : std::min(m_remeasureFrom, block);
        });
        // The changed blocks are measured once the document has laid them out, from their layout.
        connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this] {
            if (m_remeasureFrom >= 0)
                remeasure(std::exchange(m_remeasureFrom, -1));
        });
        if (QQuickItem* item = edit())
            m_widthConnection = connect(item, &QQuickItem::widthChanged, this, &MessageTextStyler::followWidth);
        if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && clipboard->supportsSelection()) {
            m_clipboardConnection = connect(clipboard, &QClipboard::selectionChanged, this,
                                            &MessageTextStyler::correctSelectionClipboard);
        }
        if (m_hasText) {
            writeAll();
        } else {
            restyle(0, doc->characterCount());
            remeasure(0);
        }
    }
    emit textDocumentChanged();
}

void MessageTextStyler::setLineSpacing(qreal spacing)
{
    if (m_lineSpacing == spacing)
        return;
    m_lineSpacing = spacing;
    if (QTextDocument* doc = document())
        restyle(0, doc->characterCount());
    emit lineSpacingChanged();
}

void MessageTextStyler::setText(const QString& text)
{
    if (m_hasText && text == m_text)
        return;
    const bool hadText = std::exchange(m_hasText, true);
    QTextDocument* doc = document();
    if (!doc || !hadText) {
        m_text = text;
        if (doc)
            writeAll();
    } else if (text.startsWith(m_text)) {
        append(text.mid(m_text.size()));
        return;
    } else if (m_text.startsWith(text)) {
        // The end was cut off (a trailing token): only the end of the document goes.
        cutTo(text.size());
        m_text = text;
    } else {
        m_text = text;
        writeAll();
    }
    emit textChanged();
}

void MessageTextStyler::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    m_hasText = true;
    m_text += piece;
    if (document())
        requestSlice();
    emit textChanged();
}

// The text that the document does not show yet goes in just before the next frame of the
// TextEdit's window, a slice a frame; the styler follows the window's frames only while it has
// text left to write. Without a window to show it, a slice goes in at once, and the rest once the
// TextEdit is in a window; without a TextEdit, all of it.
void MessageTextStyler::requestSlice()
{
    QQuickItem* item = edit();
    QQuickWindow* window = item ? item->window() : nullptr;
    if (window != m_frameWindow) {
        disconnect(m_frameConnection);
        m_frameWindow = window;
        if (window)
            m_frameConnection = connect(window, &QQuickWindow::afterAnimating, this, &MessageTextStyler::writeSlices);
    }
    if (window) {
        window->update();
    } else if (item) {
        if (writeSlice())
            connect(item, &QQuickItem::windowChanged, this, &MessageTextStyler::requestSlice, Qt::UniqueConnection);
    } else {
        while (writeSlice()) {
        }
    }
}

// Takes in slices of the text for a bounded time before a frame, and asks for another frame for
// the rest.
void MessageTextStyler::writeSlices()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (writeSlice() && elapsed.nsecsElapsed() < kFrameBudgetNs) {
    }
    if (!m_frameWindow)
        return;
    if (m_written < m_text.size()) {
        m_frameWindow->update();
    } else {
        // Nothing left to write: the window's frames cost this styler nothing until the next piece.
        disconnect(m_frameConnection);
        m_frameWindow = nullptr;
    }
}

// Writes the next slice of the text in front of the caret, which stays as it is unless it
// changes; tells whether more is left.
bool MessageTextStyler::writeSlice()
{
    QTextDocument* doc = document();
    if (!doc || m_written >= m_text.size())
        return false;
    qsizetype end = std::min(m_text.size(), m_written + kSliceLength);
    // A slice never ends inside a character or between the two characters of a line break.
    if (end < m_text.size() && (m_text[end - 1].isHighSurrogate() || (m_text[end - 1] == u'\r' && m_text[end] == u'\n')))
        ++end;
    const QString slice = m_text.mid(m_written, end - m_written);
    const int position = writtenEnd();
    m_written = end;
    const QString newTail = tail();
    if (newTail == m_writtenTail) {
        QTextCursor cursor(doc);
        cursor.setPosition(position);
        cursor.insertText(slice, QTextCharFormat());
    } else {
        replaceFrom(position, slice, newTail);
        m_writtenTail = newTail;
    }
    splitLongBlocks();
    followLength();
    return m_written < m_text.size();
}

int MessageTextStyler::writtenEnd() const
{
    return document()->characterCount() - 1 - int(m_writtenTail.size());
}

void MessageTextStyler::replaceTail()
{
    QTextDocument* doc = document();
    const QString newTail = tail();
    if (!doc || newTail == m_writtenTail)
        return;
    replaceFrom(writtenEnd(), QString(), newTail);
    m_writtenTail = newTail;
}

void MessageTextStyler::setShowsCaret(bool shows)
{
    if (m_showsCaret == shows)
        return;
    m_showsCaret = shows;
    if (m_hasText) {
        // What came before the caret goes in first, up to a slice, as a frame would take it.
        writeSlice();
        replaceTail();
    }
    emit showsCaretChanged();
}

void MessageTextStyler::setCaretColor(const QColor& color)
{
    if (m_caretColor == color)
        return;
    m_caretColor = color;
    // Only the caret's own characters change; the text in front of it keeps its layout.
    if (QTextDocument* doc = document(); doc && m_hasText && !m_writtenTail.isEmpty()) {
        QTextCursor cursor(doc);
        cursor.setPosition(writtenEnd());
        cursor.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(caretFormat());
    }
    emit caretColorChanged();
}

QTextCharFormat MessageTextStyler::caretFormat() const
{
    QTextCharFormat format;
    if (m_caretColor.isValid())
        format.setForeground(m_caretColor);
    return format;
}

void MessageTextStyler::writeAll()
{
    m_written = 0;
    m_splitFrom = 0;
    m_splitWidth = -1;
    m_writtenTail = tail();
    replaceFrom(0, QString(), m_writtenTail);
    // The first slice at once, so that a short text is all there; the rest before the frames.
    if (writeSlice())
        requestSlice();
}

// Cuts the text to its first `length` characters; the old text is still `m_text`.
void MessageTextStyler::cutTo(qsizetype length)
{
    QTextDocument* doc = document();
    if (length >= m_written)
        return;
    const int position = documentPositionOf(length);
    m_written = length;
    const QString newTail = tail();
    replaceFrom(position, QString(), newTail);
    m_writtenTail = newTail;
    // The lines of a long paragraph's last block fall anew: it joins the block before it, to be
    // cut again where they fall now.
    const QTextBlock last = doc->lastBlock();
    if (last.userState() == kContinuation) {
        QTextCursor cursor(doc);
        cursor.setPosition(last.position() - 1);
        cursor.deleteChar();
    }
    m_splitFrom = std::min(m_splitFrom, doc->lastBlock().position());
    splitLongBlocks();
}

// Where the first `index` characters of the written text end in the document, found from its end.
int MessageTextStyler::documentPositionOf(qsizetype index) const
{
    QTextDocument* doc = document();
    int position = writtenEnd();
    qsizetype at = m_written;
    for (QTextBlock block = doc->findBlock(position); block.isValid() && at > index; block = block.previous()) {
        const int inBlock = position - block.position();
        if (at - inBlock <= index)
            return position - int(at - index);
        at -= inBlock;
        position = block.position() - 1;
        // A break between the blocks of a paragraph stands for no character of the text; a line
        // break for one, or for a carriage return and a line feed.
        if (block.userState() != kContinuation)
            at -= (at >= 2 && m_text[at - 2] == u'\r' && m_text[at - 1] == u'\n') ? 2 : 1;
    }
    return std::max(0, position);
}

// Replaces everything from `position` to the end of the document with `text` in the text's own
// format followed by `caret` in the caret's, in one change.
void MessageTextStyler::replaceFrom(int position, const QString& text, const QString& caret)
{
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(std::max(0, position));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (!text.isEmpty())
        cursor.insertText(text, QTextCharFormat());
    if (!caret.isEmpty())
        cursor.insertText(caret, caretFormat());
    cursor.endEditBlock();
}

// Cuts the paragraphs longer than `kLongBlock` from `m_splitFrom` on into blocks, each after the
// first starting where a line of the paragraph starts; all cuts in one change.
void MessageTextStyler::splitLongBlocks()
{
    QTextDocument* doc = document();
    // Without a width nothing wraps yet, and no line start is known.
    if (doc->textWidth() <= 0)
        return;
    struct Cut {
        int position;
        Qt::LayoutDirection direction;
    };
    QList<Cut> cuts;
    for (QTextBlock block = doc->findBlock(m_splitFrom); block.isValid(); block = block.next()) {
        if (block.length() <= kLongBlock)
            continue;
        // Blocks after the first keep the paragraph's direction, which they would not find
        // from their own text.
        const Qt::LayoutDirection direction = block.textDirection();
        for (const int position : breaksOf(block, !block.next().isValid()))
            cuts.append({position, direction});
    }
    m_splitFrom = doc->lastBlock().position();
    if (cuts.isEmpty())
        return;
    m_splitWidth = doc->textWidth();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // From the end, so that the positions before stay where they are.
    for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
        cursor.setPosition(cut->position);
        QTextBlockFormat format = cursor.blockFormat();
        format.setLayoutDirection(cut->direction);
        cursor.insertBlock(format, QTextCharFormat());
        cursor.block().setUserState(kContinuation);
    }
    cursor.endEditBlock();
    m_splitFrom = doc->lastBlock().position();
}

// Where to cut a long block: at line starts about half `kLongBlock` apart, preferably after a
// space. The last block keeps its last two lines, which the text that follows may still change.
QList<int> MessageTextStyler::breaksOf(const QTextBlock& block, bool isLast) const
{
    document()->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    QList<int> breaks;
    if (!layout)
        return breaks;
    const QString text = block.text();
    const int usable = layout->lineCount() - (isLast ? 2 : 1);
    int from = 0;
    int anywhere = -1;
    for (int i = 1; i <= usable; ++i) {
        const int start = layout->lineAt(i).textStart();
        if (start - from < kLongBlock / 2 || start <= 0 || start >= text.size())
            continue;
        if (isSpaceBreak(text[start - 1])) {
            breaks.append(block.position() + start);
            from = start;
            anywhere = -1;
            continue;
        }
        // A run without a space for a whole block: cut where its line broke.
        if (anywhere < 0)
            anywhere = start;
        if (start - from >= kLongBlock) {
            breaks.append(block.position() + anywhere);
            from = anywhere;
            anywhere = -1;
            --i;
        }
    }
    return breaks;
}

QString MessageTextStyler::textBetween(int from, int to) const
{
    QTextDocument* doc = document();
    QString text;
    if (!doc)
        return text;
    if (m_hasText)
        to = std::min(to, writtenEnd());
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() < to; block = block.next()) {
        const int start = std::max(from, block.position());
        const int end = std::min(to, block.position() + block.length() - 1);
        if (end > start)
            text += QStringView(block.text()).mid(start - block.position(), end - start);
        const int separator = block.position() + block.length() - 1;
        const QTextBlock next = block.next();
        if (separator >= from && separator < to && next.isValid() && next.userState() != kContinuation)
            text += u'\n';
    }
    return text;
}

void MessageTextStyler::copySelection(int from, int to) const
{
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && to > from)
        clipboard->setText(textBetween(from, to));
}

// The TextEdit puts the selection it makes with the mouse in the selection clipboard as its
// document has it; the text goes there instead.
void MessageTextStyler::correctSelectionClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QQuickItem* item = edit();
    if (!item || !m_hasText || !clipboard->ownsSelection())
        return;
    const int from = item->property("selectionStart").toInt();
    const int to = item->property("selectionEnd").toInt();
    if (to <= from)
        return;
    const QString text = textBetween(from, to);
    if (clipboard->text(QClipboard::Selection) != text)
        clipboard->setText(text, QClipboard::Selection);
}

// Gives the blocks between the two positions the line spacing; blocks that have it are left alone.
void MessageTextStyler::restyle(int from, int to)
{
    QTextDocument* doc = document();
    if (!doc)
        return;
    m_restyling = true;
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to; block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        if (current.lineHeightType() == QTextBlockFormat::LineDistanceHeight && current.lineHeight() == m_lineSpacing)
            continue;
        QTextBlockFormat format;
        format.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor(block).mergeBlockFormat(format);
    }
    m_restyling = false;
}

// Measures the blocks from `fromBlock` on again; those before it are as they were. A block that
// the document has laid out tells its unbroken width itself, without shaping its text once more.
// The blocks of one long paragraph add up to its width.
void MessageTextStyler::remeasure(int fromBlock)
{
    QTextDocument* doc = document();
    if (!doc)
        return;
    const qreal before = naturalWidth();
    const qsizetype kept = std::clamp(qsizetype(fromBlock), qsizetype(0), m_widthsUpTo.size());
    m_widthsUpTo.resize(kept);
    m_paragraphWidths.resize(kept);
    const QFontMetricsF metrics(doc->defaultFont());
    const qreal margins = 2 * doc->documentMargin();
    for (QTextBlock block = doc->findBlockByNumber(int(kept)); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const bool laidOut = layout && layout->lineCount() > 0 && layout->maximumWidth() > 0;
        const qreal text = std::ceil(laidOut ? layout->maximumWidth() : metrics.horizontalAdvance(block.text()));
        const bool continues = block.userState() == kContinuation && !m_paragraphWidths.isEmpty();
        const qreal paragraph = (continues ? m_paragraphWidths.last() : 0) + text;
        m_paragraphWidths.append(paragraph);
        m_widthsUpTo.append(std::max(paragraph + margins, m_widthsUpTo.isEmpty() ? 0.0 : m_widthsUpTo.last()));
    }
    if (naturalWidth() != before)
        emit naturalWidthChanged();
}

// Qt's TextEdit draws only the blocks in view of a long text, but it decides so only when its
// `text` is set, and the styler writes the document itself: without this, every frame would build
// and upload the nodes of the whole reply again. It is decided right after a write, before the
// frame that builds the changed nodes: that frame builds all of them again, only those in view.
// Once on, it stays on: drawing the blocks in view is right for a text of any length, and a reply
// only ever loses a few characters at its end.
void MessageTextStyler::followLength()
{
    QTextDocument* doc = document();
    QQuickItem* item = m_hasText && doc ? edit() : nullptr;
    if (!item || item->flags().testFlag(QQuickItem::ItemObservesViewport) || doc->characterCount() - 1 <= kLargeText)
        return;
    item->setFlag(QQuickItem::ItemObservesViewport);
}

// Long paragraphs written before the TextEdit had a width are cut once it has one. Those cut
// where their lines fell at another width are written anew, to be cut where they fall now.
void MessageTextStyler::followWidth()
{
    QMetaObject::invokeMethod(this, [this] {
        QTextDocument* doc = document();
        if (!doc || !m_hasText)
            return;
        if (m_splitWidth > 0 && doc->textWidth() != m_splitWidth)
            writeAll();
        else
            splitLongBlocks();
    }, Qt::QueuedConnection);
}
