#include "TranscriptRowHeights.h"

#include "ChatTranscriptModel.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

size_t qHash(const TranscriptRowHeights::MeasureKey& key, size_t seed)
{
    return qHashMulti(seed, key.id, key.textHash, key.textSize, key.textWidth, key.font, key.lineSpacing);
}

namespace {

using MeasureKey = TranscriptRowHeights::MeasureKey;

// Heights of texts measured or laid out, by message, text and layout. Bounded: a reply laid out
// at many widths or while it grew leaves entries nobody asks for again.
constexpr qsizetype kMaxMeasured = 4096;

QHash<MeasureKey, qreal>& measuredHeights()
{
    static QHash<MeasureKey, qreal> heights;
    return heights;
}

// A text longer than this is laid out on a worker thread, and only for a row that its list has not
// made a moment after it was asked for: laying out a reply of megabytes would hold up the GUI
// thread for seconds, and the list makes the row of a reply that streams in at once anyway.
constexpr qsizetype kLaidOutAtOnce = 16384;
constexpr int kLongTextDelayMs = 500;

QSet<MeasureKey>& measuresUnderWay()
{
    static QSet<MeasureKey> keys;
    return keys;
}

}

TranscriptRowHeights::TranscriptRowHeights(QObject* parent)
    : QObject(parent)
{
    m_longTexts.setSingleShot(true);
    m_longTexts.setInterval(kLongTextDelayMs);
    connect(&m_longTexts, &QTimer::timeout, this, &TranscriptRowHeights::measureLongTexts);
}

void TranscriptRowHeights::setModel(QAbstractItemModel* model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &TranscriptRowHeights::rowsInserted);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &TranscriptRowHeights::rowsRemoved);
        connect(model, &QAbstractItemModel::dataChanged, this, &TranscriptRowHeights::dataChanged);
        connect(model, &QAbstractItemModel::modelReset, this, &TranscriptRowHeights::resync);
        connect(model, &QAbstractItemModel::layoutChanged, this, &TranscriptRowHeights::resync);
        connect(model, &QObject::destroyed, this, &TranscriptRowHeights::resync);
        // A growing reply is told by its new piece alone.
        if (auto* transcript = qobject_cast<ChatTranscriptModel*>(model))
            connect(transcript, &ChatTranscriptModel::textAppended, this,
                    [this](int row, const QString&) { textChanged(row); });
    }
    resync();
    emit modelChanged();
}

int TranscriptRowHeights::roleOf(const char* name) const
{
    const QHash<int, QByteArray> names = m_model ? m_model->roleNames() : QHash<int, QByteArray>();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        if (it.value() == name)
            return it.key();
    return -1;
}

void TranscriptRowHeights::resync()
{
    m_rows = QList<Row>(m_model ? m_model->rowCount() : 0);
    m_tops.clear();
    m_idRole = roleOf("id");
    m_textRole = roleOf("text");
    m_roleRole = roleOf("role");
    m_screenshotRole = roleOf("hasScreenshot");
    changed();
}

void TranscriptRowHeights::rowsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (first < 0 || first > m_rows.size()) {
        resync();
        return;
    }
    m_rows.insert(first, last - first + 1, Row());
    m_tops.resize(std::min(m_tops.size(), qsizetype(first)));
    changed();
}

void TranscriptRowHeights::rowsRemoved(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    if (first < 0 || last >= m_rows.size()) {
        resync();
        return;
    }
    m_rows.remove(first, last - first + 1);
    m_tops.resize(std::min(m_tops.size(), qsizetype(first)));
    changed();
}

void TranscriptRowHeights::dataChanged(const QModelIndex& from, const QModelIndex& to)
{
    for (int row = std::max(0, from.row()); row <= to.row() && row < m_rows.size(); ++row)
        textChanged(row);
}

// A made row tells its new height itself; the others are measured again when asked.
void TranscriptRowHeights::textChanged(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (m_rows[row].made)
        rememberMade(row);
    else
        m_rows[row].known = false;
    m_tops.resize(std::min(m_tops.size(), qsizetype(row + 1)));
    changed();
}

void TranscriptRowHeights::forgetMeasured()
{
    for (Row& row : m_rows)
        if (!row.made)
            row.known = false;
    m_tops.clear();
    emit layoutChanged();
    changed();
}

void TranscriptRowHeights::changed()
{
    emit rowsHeightChanged();
}

// A value the measured heights depend on: those of rows not made are measured again.
template <typename T>
void TranscriptRowHeights::setMeasuring(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    forgetMeasured();
}

void TranscriptRowHeights::setWidth(qreal width)
{
    setMeasuring(m_width, width);
}

void TranscriptRowHeights::setFont(const QFont& font)
{
    setMeasuring(m_font, font);
}

void TranscriptRowHeights::setLineSpacing(qreal spacing)
{
    setMeasuring(m_lineSpacing, spacing);
}

void TranscriptRowHeights::setTextInset(qreal inset)
{
    setMeasuring(m_textInset, inset);
}

void TranscriptRowHeights::setBubbleExtra(qreal extra)
{
    setMeasuring(m_bubbleExtra, extra);
}

void TranscriptRowHeights::setCaptionExtra(qreal extra)
{
    setMeasuring(m_captionExtra, extra);
}

void TranscriptRowHeights::setSpacing(qreal spacing)
{
    if (m_spacing == spacing)
        return;
    m_spacing = spacing;
    m_tops.clear();
    emit layoutChanged();
    changed();
}

qreal TranscriptRowHeights::rowHeight(int row)
{
    if (row < 0 || row >= m_rows.size())
        return 0;
    Row& at = m_rows[row];
    if (!at.known) {
        bool provisional = false;
        at.height = measure(row, &provisional);
        at.known = true;
        at.provisional = provisional;
        if (provisional && !m_longTexts.isActive())
            m_longTexts.start();
    }
    return at.height;
}

qreal TranscriptRowHeights::rowTop(int row)
{
    row = std::clamp(row, 0, int(m_rows.size()));
    if (m_tops.isEmpty())
        m_tops.append(0);
    while (m_tops.size() <= row) {
        const int before = int(m_tops.size()) - 1;
        m_tops.append(m_tops.last() + rowHeight(before) + m_spacing);
    }
    return m_tops.at(row);
}

qreal TranscriptRowHeights::rowsHeight()
{
    if (m_rows.isEmpty())
        return 0;
    const int last = int(m_rows.size()) - 1;
    return rowTop(last) + rowHeight(last);
}

void TranscriptRowHeights::rowMade(int row, qreal height)
{
    if (row < 0 || row >= m_rows.size())
        return;
    Row& at = m_rows[row];
    at.made = true;
    at.provisional = false;
    if (at.known && at.height == height)
        return;
    at.height = height;
    at.known = true;
    rememberMade(row);
    m_tops.resize(std::min(m_tops.size(), qsizetype(row + 1)));
    changed();
}

void TranscriptRowHeights::rowReleased(int row)
{
    if (row >= 0 && row < m_rows.size())
        m_rows[row].made = false;
}

TranscriptRowHeights::MeasureKey TranscriptRowHeights::keyOf(const QModelIndex& index, const QString& text) const
{
    return {m_model->data(index, m_idRole).toString(), qHash(text), text.size(), std::max(0.0, m_width - m_textInset),
            m_font.key(), m_lineSpacing};
}

bool TranscriptRowHeights::hasCaption(const QModelIndex& index) const
{
    return m_model->data(index, m_roleRole).toString() == u"user" && m_model->data(index, m_screenshotRole).toBool();
}

void TranscriptRowHeights::remember(const MeasureKey& key, qreal textHeight)
{
    QHash<MeasureKey, qreal>& cache = measuredHeights();
    if (cache.size() >= kMaxMeasured)
        cache.clear();
    cache.insert(key, textHeight);
}

// A list made later (the transcript back after a page) finds a made row's height without
// measuring it. A text that changes keeps the height it had until its row tells another one, as it
// does once the text is laid out if the height changed: so a reply's last pieces, which often
// change nothing, leave its final text known too.
void TranscriptRowHeights::rememberMade(int row)
{
    if (!m_model)
        return;
    const QModelIndex index = m_model->index(row, 0);
    const QString text = m_model->data(index, m_textRole).toString();
    // Not for a long text, whose key costs its whole length to make at each piece and frame.
    if (text.size() > kLaidOutAtOnce)
        return;
    const qreal textHeight = m_rows[row].height - m_bubbleExtra - (hasCaption(index) ? m_captionExtra : 0);
    remember(keyOf(index, text), textHeight);
}

qreal TranscriptRowHeights::measure(int row, bool* provisional) const
{
    if (!m_model)
        return 0;
    const QModelIndex index = m_model->index(row, 0);
    const QString text = m_model->data(index, m_textRole).toString();
    const MeasureKey key = keyOf(index, text);
    const QHash<MeasureKey, qreal>& cache = measuredHeights();
    auto found = cache.constFind(key);
    qreal height = 0;
    if (found != cache.cend()) {
        height = *found;
    } else if (text.size() > kLaidOutAtOnce) {
        height = estimatedHeight(text, key.textWidth, m_font, m_lineSpacing);
        *provisional = true;
    } else {
        height = textHeight(text, key.textWidth, m_font, m_lineSpacing);
        remember(key, height);
    }
    return height + m_bubbleExtra + (hasCaption(index) ? m_captionExtra : 0);
}

// The long texts of rows still not made are laid out on a worker thread, each once; their rows
// take the height found when it comes.
void TranscriptRowHeights::measureLongTexts()
{
    if (!m_model)
        return;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!m_rows[row].provisional || m_rows[row].made)
            continue;
        const QModelIndex index = m_model->index(row, 0);
        const QString text = m_model->data(index, m_textRole).toString();
        const MeasureKey key = keyOf(index, text);
        if (measuresUnderWay().contains(key))
            continue;
        measuresUnderWay().insert(key);
        QtConcurrent::run([text, key, font = m_font, spacing = m_lineSpacing] {
            return textHeight(text, key.textWidth, font, spacing);
        }).then(qApp, [self = QPointer(this), key](qreal height) {
            measuresUnderWay().remove(key);
            remember(key, height);
            if (self)
                self->longTextMeasured(key);
        });
    }
}

void TranscriptRowHeights::longTextMeasured(const MeasureKey& key)
{
    bool found = false;
    for (int row = 0; row < m_rows.size() && m_model; ++row) {
        Row& at = m_rows[row];
        if (at.provisional && !at.made && keyOf(m_model->index(row, 0), m_model->data(m_model->index(row, 0), m_textRole).toString()) == key) {
            at.known = false;
            at.provisional = false;
            found = true;
        }
    }
    if (found) {
        m_tops.clear();
        changed();
    }
}

// Until a long text is laid out: as many lines of the font as its paragraphs fill at the width
// with characters of average width.
qreal TranscriptRowHeights::estimatedHeight(const QString& text, qreal textWidth, const QFont& font, qreal lineSpacing)
{
    const QFontMetricsF metrics(font);
    const qreal perLine = std::max(1.0, std::floor(textWidth / std::max(1.0, metrics.averageCharWidth())));
    qreal lines = 0;
    for (const QStringView paragraph : QStringView(text).split(u'\n'))
        lines += std::max(1.0, std::ceil(qreal(paragraph.size()) / perLine));
    return lines * (metrics.height() + lineSpacing);
}

// As a TextEdit holds it: written through a cursor (so that a carriage return and a line feed
// break a line once, as the text styler writes them), every block with the line spacing, and the
// height the TextEdit takes: its document's, or one line of its font while empty. A text that
// fits on one line is laid out at its own width, which wraps nothing either, so the widest the
// text may be gives the same height.
qreal TranscriptRowHeights::textHeight(const QString& text, qreal textWidth, const QFont& font, qreal lineSpacing)
{
    if (text.isEmpty())
        return std::ceil(QFontMetricsF(font).height());
    QTextDocument document;
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(font);
    document.setDocumentMargin(0);
    QTextCursor cursor(&document);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(format);
    cursor.insertText(text);
    document.setTextWidth(textWidth);
    return document.size().height();
}
