#include "MessageTextStyler.h"

#include <QFontMetricsF>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

// Colours the document's last characters; the document's text itself is never touched.
class TailHighlighter : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

    int tailLength = 0;
    QColor tailColor;

protected:
    void highlightBlock(const QString& text) override
    {
        if (tailLength <= 0 || !tailColor.isValid())
            return;
        // characterCount() counts the closing paragraph separator, which holds no text.
        const int end = document()->characterCount() - 1;
        const int blockStart = currentBlock().position();
        const int from = std::max(end - tailLength, blockStart);
        const int to = std::min(end, blockStart + int(text.size()));
        if (from >= to)
            return;
        QTextCharFormat format;
        format.setForeground(tailColor);
        setFormat(from - blockStart, to - from, format);
    }
};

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

}

MessageTextStyler::MessageTextStyler(QObject* parent)
    : QObject(parent)
{
}

MessageTextStyler::~MessageTextStyler()
{
    delete m_highlighter;
}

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
    if (QTextDocument* old = document())
        disconnect(old, nullptr, this, nullptr);
    delete m_highlighter;
    m_textDocument = textDocument;
    m_blockWidthsUpTo.clear();
    if (QTextDocument* doc = document()) {
        // A read-only text needs no undo history, which would otherwise keep every piece.
        doc->setUndoRedoEnabled(false);
        connect(doc, &QTextDocument::contentsChange, this, [this](int from, int, int added) {
            if (m_restyling)
                return;
            restyle(from, from + added);
            remeasure(document()->findBlock(from).blockNumber());
        });
        m_highlighter = new TailHighlighter(doc);
        m_highlighter->tailLength = int(tail().size());
        m_highlighter->tailColor = m_caretColor;
        if (m_hasText) {
            writeAll();
        } else {
            restyle(0, doc->characterCount());
            remeasure(0);
        }
        m_highlighter->rehighlight();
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
        m_text = text;
        m_highlighter->tailLength = int(tail().size());
        replaceFrom(documentLength(m_text), tail());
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
    const QString oldTail = tail();
    m_text += piece;
    if (QTextDocument* doc = document()) {
        const QString newTail = tail();
        m_highlighter->tailLength = int(newTail.size());
        // New text goes in front of the caret, which stays as it is unless it changes.
        const int position = doc->characterCount() - 1 - int(oldTail.size());
        if (newTail == oldTail) {
            QTextCursor cursor(doc);
            cursor.setPosition(position);
            cursor.insertText(piece);
        } else {
            replaceFrom(position, piece + newTail);
        }
    }
    emit textChanged();
}

void MessageTextStyler::setShowsCaret(bool shows)
{
    if (m_showsCaret == shows)
        return;
    const int oldTailLength = int(tail().size());
    m_showsCaret = shows;
    if (QTextDocument* doc = document(); doc && m_hasText) {
        m_highlighter->tailLength = int(tail().size());
        replaceFrom(doc->characterCount() - 1 - oldTailLength, tail());
    }
    emit showsCaretChanged();
}

void MessageTextStyler::setCaretColor(const QColor& color)
{
    if (m_caretColor == color)
        return;
    m_caretColor = color;
    rehighlightTail(int(tail().size()));
    emit caretColorChanged();
}

void MessageTextStyler::writeAll()
{
    m_highlighter->tailLength = int(tail().size());
    replaceFrom(0, m_text + tail());
}

// Replaces everything from `position` to the end of the document.
void MessageTextStyler::replaceFrom(int position, const QString& with)
{
    QTextCursor cursor(document());
    cursor.setPosition(std::max(0, position));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (with.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(with);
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

// Measures the blocks from `fromBlock` on again; those before it are as they were.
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
        const qreal width = std::ceil(metrics.horizontalAdvance(block.text())) + margins;
        m_blockWidthsUpTo.append(std::max(width, m_blockWidthsUpTo.isEmpty() ? 0.0 : m_blockWidthsUpTo.last()));
    }
    if (naturalWidth() != before)
        emit naturalWidthChanged();
}

void MessageTextStyler::rehighlightTail(int reach)
{
    if (!m_highlighter)
        return;
    m_highlighter->tailColor = m_caretColor;
    QTextDocument* doc = m_highlighter->document();
    // The tail may reach back over a line break; redraw the blocks it covers.
    const int end = doc->characterCount() - 1;
    QTextBlock block = doc->findBlock(std::max(0, end - std::max(reach, 1)));
    for (; block.isValid(); block = block.next())
        m_highlighter->rehighlightBlock(block);
}
