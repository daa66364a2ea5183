#include "MessageTextStyler.h"

#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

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

MessageTextStyler::MessageTextStyler(QObject* parent)
    : QObject(parent)
{
}

MessageTextStyler::~MessageTextStyler()
{
    delete m_highlighter;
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
    if (QTextDocument* doc = document()) {
        // Every new text (TextEdit replaces the whole plain text) comes with default block formats.
        connect(doc, &QTextDocument::contentsChanged, this, &MessageTextStyler::applyLineSpacing);
        m_highlighter = new TailHighlighter(doc);
        m_highlighter->tailLength = m_tailLength;
        m_highlighter->tailColor = m_tailColor;
        applyLineSpacing();
        m_highlighter->rehighlight();
    }
    emit textDocumentChanged();
}

void MessageTextStyler::setLineSpacing(qreal spacing)
{
    if (m_lineSpacing == spacing)
        return;
    m_lineSpacing = spacing;
    applyLineSpacing();
    emit lineSpacingChanged();
}

void MessageTextStyler::setTailLength(int length)
{
    if (m_tailLength == length)
        return;
    const int previous = m_tailLength;
    m_tailLength = length;
    rehighlightTail(std::max(previous, length));
    emit tailChanged();
}

void MessageTextStyler::setTailColor(const QColor& color)
{
    if (m_tailColor == color)
        return;
    m_tailColor = color;
    rehighlightTail(m_tailLength);
    emit tailChanged();
}

void MessageTextStyler::applyLineSpacing()
{
    QTextDocument* doc = document();
    if (!doc || m_applying)
        return;
    m_applying = true;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        if (current.lineHeightType() == QTextBlockFormat::LineDistanceHeight && current.lineHeight() == m_lineSpacing)
            continue;
        QTextBlockFormat format;
        format.setLineHeight(m_lineSpacing, QTextBlockFormat::LineDistanceHeight);
        QTextCursor cursor(block);
        cursor.mergeBlockFormat(format);
    }
    m_applying = false;
}

void MessageTextStyler::rehighlightTail(int reach)
{
    if (!m_highlighter)
        return;
    m_highlighter->tailLength = m_tailLength;
    m_highlighter->tailColor = m_tailColor;
    QTextDocument* doc = m_highlighter->document();
    // The tail may reach back over a line break; redraw the blocks it covers, or covered.
    const int end = doc->characterCount() - 1;
    QTextBlock block = doc->findBlock(std::max(0, end - std::max(reach, 1)));
    for (; block.isValid(); block = block.next())
        m_highlighter->rehighlightBlock(block);
}
