#pragma once

#include <QChar>
#include <QStringView>

// The white space by which the readers of outside text (the worker's events, reply tokens, the
// wake-word sidecar's output, routine results) cut and trim it.

// Spaces, tabs and the other Unicode space separators; line breaks are not horizontal.
inline bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Line feed, vertical tab, form feed, carriage return, next line, and the line and paragraph
// separators.
inline bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n': case u'\v': case u'\f': case u'\r': case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// `text` without horizontal space at either end; line breaks stay.
inline QStringView trimmedHorizontally(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}
