#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqmlregistration.h>

class QTextDocument;
class TailHighlighter;

// Styles the plain-text document of a transcript bubble's TextEdit without ever reading the text
// as markup: `lineSpacing` points are added between its lines, and the last `tailLength`
// characters (the streaming caret) are drawn in `tailColor`. Changing the tail's colour redraws
// only the last line.
class MessageTextStyler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(qreal lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged)
    Q_PROPERTY(int tailLength READ tailLength WRITE setTailLength NOTIFY tailChanged)
    Q_PROPERTY(QColor tailColor READ tailColor WRITE setTailColor NOTIFY tailChanged)
public:
    explicit MessageTextStyler(QObject* parent = nullptr);
    ~MessageTextStyler() override;

    QQuickTextDocument* textDocument() const { return m_textDocument; }
    void setTextDocument(QQuickTextDocument* document);
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing);
    int tailLength() const { return m_tailLength; }
    void setTailLength(int length);
    QColor tailColor() const { return m_tailColor; }
    void setTailColor(const QColor& color);

signals:
    void textDocumentChanged();
    void lineSpacingChanged();
    void tailChanged();

private:
    QTextDocument* document() const;
    void applyLineSpacing();
    void rehighlightTail(int reach);

    QPointer<QQuickTextDocument> m_textDocument;
    QPointer<TailHighlighter> m_highlighter;
    qreal m_lineSpacing = 0;
    int m_tailLength = 0;
    QColor m_tailColor;
    bool m_applying = false;
};
