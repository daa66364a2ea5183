#include "MessageTextStyler.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// How many document positions a text takes: a carriage return before a line feed makes one
// line break with it.
int documentLength(QStringView text)
{
    int length = int(text.size());
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] == u'\n' && text[i - 1] == u'\r')
            --length;
    }
    return length;
}

// Above this many characters Qt's TextEdit builds scene nodes only for the lines in view
// (QQuickTextEditPrivate::largeTextSizeThreshold).
constexpr int kLargeText = 10000;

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

void MessageTextStyler::setTextDocument(QQuickTextDocument* textDocument)
{
    if (m_textDocument == textDocument)
        return;
    if (QTextDocument* old = document()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(old->documentLayout(), nullptr, this, nullptr);
    }
    m_textDocument = textDocument;
    m_pending.clear();
    m_blockWidthsUpTo.clear();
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
            followLength();
        });
        // The changed blocks are measured once the document has laid them out, from their layout.
        connect(doc->documentLayout(), &QAbstractTextDocumentLayout::update, this, [this] {
            if (m_remeasureFrom >= 0)
                remeasure(std::exchange(m_remeasureFrom, -1));
        });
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
        writePending();
        m_text = text;
        replaceFrom(documentLength(m_text), QString(), tail());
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
    if (document()) {
        m_pending += piece;
        // The pieces that arrive between two frames go into the document together, just before
        // the frame that shows them; without a window to show them, at once.
        auto* edit = qobject_cast<QQuickItem*>(m_textDocument->parent());
        QQuickWindow* window = edit ? edit->window() : nullptr;
        if (window != m_frameWindow) {
            disconnect(m_frameConnection);
            m_frameWindow = window;
            if (window)
                m_frameConnection = connect(window, &QQuickWindow::afterAnimating, this, &MessageTextStyler::writePending);
        }
        if (window)
            window->update();
        else
            writePending();
    }
    emit textChanged();
}

// Writes the pieces appended since the last frame in front of the caret, which stays as it is
// unless it changes.
void MessageTextStyler::writePending()
{
    QTextDocument* doc = document();
    if (m_pending.isEmpty() || !doc)
        return;
    const QString piece = std::exchange(m_pending, QString());
    // The caret as written: after no text when these pieces are all of it.
    const QString oldTail = m_showsCaret ? caretAfter(m_text.size() > piece.size() ? m_text : QString()) : QString();
    const QString newTail = tail();
    const int position = doc->characterCount() - 1 - int(oldTail.size());
    if (newTail == oldTail) {
        QTextCursor cursor(doc);
        cursor.setPosition(position);
        cursor.insertText(piece, QTextCharFormat());
    } else {
        replaceFrom(position, piece, newTail);
    }
}

void MessageTextStyler::setShowsCaret(bool shows)
{
    if (m_showsCaret == shows)
        return;
    writePending();
    const int oldTailLength = int(tail().size());
    m_showsCaret = shows;
    if (QTextDocument* doc = document(); doc && m_hasText)
        replaceFrom(doc->characterCount() - 1 - oldTailLength, QString(), tail());
    emit showsCaretChanged();
}

void MessageTextStyler::setCaretColor(const QColor& color)
{
    if (m_caretColor == color)
        return;
    m_caretColor = color;
    writePending();
    // Only the caret's own characters change; the text in front of it keeps its layout.
    if (QTextDocument* doc = document(); doc && m_hasText && m_showsCaret) {
        const int end = doc->characterCount() - 1;
        QTextCursor cursor(doc);
        cursor.setPosition(end - int(tail().size()));
        cursor.setPosition(end, QTextCursor::KeepAnchor);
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
    m_pending.clear();
    replaceFrom(0, m_text, tail());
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
void MessageTextStyler::remeasure(int fromBlock)
{
    QTextDocument* doc = document();
    if (!doc)
        return;
    const qreal before = naturalWidth();
    m_blockWidthsUpTo.resize(std::clamp(qsizetype(fromBlock), qsizetype(0), m_blockWidthsUpTo.size()));
    const QFontMetricsF metrics(doc->defaultFont());
    const qreal margins = 2 * doc->documentMargin();
    for (QTextBlock block = doc->findBlockByNumber(int(m_blockWidthsUpTo.size())); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const bool laidOut = layout && layout->lineCount() > 0 && layout->maximumWidth() > 0;
        const qreal text = laidOut ? layout->maximumWidth() : metrics.horizontalAdvance(block.text());
        const qreal width = std::ceil(text) + margins;
        m_blockWidthsUpTo.append(std::max(width, m_blockWidthsUpTo.isEmpty() ? 0.0 : m_blockWidthsUpTo.last()));
    }
    if (naturalWidth() != before)
        emit naturalWidthChanged();
}

// Qt's TextEdit draws only the lines in view of a long text, but it decides so only when its
// `text` is set, and the styler writes the document itself: without this, every frame would build
// and upload the nodes of the whole reply again. Once on, it stays on: drawing the lines in view
// is right for a text of any length, and a reply only ever loses a few characters at its end.
void MessageTextStyler::followLength()
{
    QTextDocument* doc = document();
    auto* edit = m_hasText && doc ? qobject_cast<QQuickItem*>(m_textDocument->parent()) : nullptr;
    if (!edit || edit->flags().testFlag(QQuickItem::ItemObservesViewport) || doc->characterCount() - 1 <= kLargeText)
        return;
    edit->setFlag(QQuickItem::ItemObservesViewport);
    // The nodes built so far cover the whole text; from now on only those in view are built.
    QMetaObject::invokeMethod(edit, "updateWholeDocument");
}
