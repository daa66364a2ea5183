/*
 * Reads an HTTP response with a state machine: feed() walks each input chunk and hands line-shaped
 * parts to takeLine(), which gathers a line across calls in m_line and counts head bytes against
 * the limits below. The status line and header lines fill m_status, m_reasonPhrase and the framing
 * fields. headEnded() turns these into m_head and picks the body state, and the body states copy
 * bytes straight into the caller's buffer while m_remaining counts down. close() settles the
 * states that the end of the connection completes or cuts short. fail() is the only way into the
 * failed state, after which feed() returns at once.
 */
#include "HttpResponseParser.h"

#include <QList>

#include <algorithm>

namespace {

// Longest line of a head, a chunk size or a trailer, and the most that a head (interim ones
// included) may hold in all: anything larger is not a reply this client can use.
constexpr qsizetype maxLineBytes = 64 * 1024;
constexpr qsizetype maxHeadBytes = 256 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "HTTP/1.1 200 OK" → 200; nullopt for anything else.
std::optional<int> statusCode(QByteArrayView line)
{
    // "HTTP/" digit "." digit SP three digits, then the end or SP and a reason.
    if (line.size() < 12 || line[5] < '0' || line[5] > '9' || line[6] != '.' || !isDigit(line[7]) || line[8] != ' ')
        return std::nullopt;
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) || (line.size() > 12 && line[12] != ' '))
        return std::nullopt;
    // Example: "HTTP/1.1 404 Not Found" passes both checks and gives 4*100 + 0*10 + 4 = 404;
    // "HTTP/1.1 2000" fails because index 12 is not a space.
    return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

std::optional<qint64> decimal(QByteArrayView text)
{
    // At most 18 digits keeps the value below 10^18, so it cannot overflow qint64, whose maximum
    // is about 9.2*10^18.
    if (text.isEmpty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), isDigit))
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

std::optional<qint64> hexadecimal(QByteArrayView text)
{
    // At most 15 hex digits keeps the value below 16^15 = 2^60, well inside qint64.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        int digit = 0;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Example: "1A" gives 1*16 + 10 = 26.
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

void HttpResponseParser::feed(QByteArrayView bytes, QByteArray& body)
{
    // `at` moves through `bytes`; each handler takes what it can and may change m_state, so a
    // single call can run through a whole response.
    qsizetype at = 0;
    while (at < bytes.size()) {
        switch (m_state) {
        case State::statusLine:
            statusLine(bytes, at, body);
            break;
        case State::headers:
            // Header lines are handled only once whole; an empty line (after its CR is dropped)
            // ends the head.
            if (takeLine(bytes, at)) {
                if (m_line.isEmpty())
                    headEnded();
                else
                    headerLine();
                m_line.clear();
            }
            break;
        case State::fixedBody:
        case State::chunkData: {
            // Takes the smaller of what is left of the body or chunk and what is left of this
            // input. Example: 10 bytes left in the chunk and 4 in the input appends 4 and leaves
            // m_remaining at 6 for the next feed.
            const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, bytes.size() - at));
            body.append(bytes.sliced(at, taken));
            at += taken;
            m_remaining -= taken;
            // A fixed body ends the response; a finished chunk must still be followed by its line
            // end, which chunkEnd checks.
            if (m_remaining == 0)
                m_state = m_state == State::fixedBody ? State::ended : State::chunkEnd;
            break;
        }
        case State::chunkSize:
            if (takeLine(bytes, at)) {
                chunkSizeLine();
                m_line.clear();
            }
            break;
        case State::chunkEnd:
            // The line after a chunk's data must be empty; any content there means the chunk size
            // did not match the data.
            if (takeLine(bytes, at)) {
                if (m_line.isEmpty())
                    m_state = State::chunkSize;
                else
                    fail(UrlErrorCode::badServerResponse);
                m_line.clear();
            }
            break;
        case State::trailers:
            // Trailer fields are read and discarded until the empty line.
            if (takeLine(bytes, at)) {
                if (m_line.isEmpty())
                    m_state = State::ended;
                m_line.clear();
            }
            break;
        case State::untilClose:
            // A body without framing takes everything; only close() ends it.
            body.append(bytes.sliced(at));
            at = bytes.size();
            break;
        case State::ended:
        case State::failed:
            return;
        }
    }
}

void HttpResponseParser::close()
{
    switch (m_state) {
    case State::untilClose:
        m_state = State::ended;
        break;
    case State::statusLine:
        // Nothing at all is a lost connection; the start of a status line that never ends is not.
        fail(m_line.isEmpty() ? UrlErrorCode::networkConnectionLost : UrlErrorCode::badServerResponse);
        break;
    case State::ended:
    case State::failed:
        break;
    // The header, body and chunk states all land here: a connection that ends in any of them has
    // cut the response short.
    default:
        fail(UrlErrorCode::networkConnectionLost);
        break;
    }
}

// Example: fed "Host: a\r" and then "\n", the first call stores "Host: a\r" and returns false; the
// second finds the line feed at 0, appends nothing and returns true with "Host: a" once the CR is
// chopped.
bool HttpResponseParser::takeLine(QByteArrayView bytes, qsizetype& at)
{
    const qsizetype lineFeed = bytes.indexOf('\n', at);
    const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed;
    m_line.append(bytes.sliced(at, end - at));
    // Chunk sizes and trailers are limited per line only: a long chunked body has many of them.
    if (m_state == State::statusLine || m_state == State::headers)
        m_headBytes += end - at;
    at = lineFeed < 0 ? end : lineFeed + 1;
    // Past either limit the response fails and false is returned, so callers never handle an
    // overlong line.
    if (m_line.size() > maxLineBytes || m_headBytes > maxHeadBytes) {
        fail(UrlErrorCode::badServerResponse);
        return false;
    }
    // No line feed yet: the partial line waits in m_line for the next feed.
    if (lineFeed < 0)
        return false;
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return true;
}

void HttpResponseParser::statusLine(QByteArrayView bytes, qsizetype& at, QByteArray& body)
{
    // Decided as soon as the first bytes differ from "HTTP/", whole line or not.
    const qsizetype lineFeed = bytes.indexOf('\n', at);
    const qsizetype end = lineFeed < 0 ? bytes.size() : lineFeed;
    // `start` joins up to five bytes kept from earlier feeds with new ones, and only the bytes
    // known so far are compared, so "HT" alone passes and a later feed decides the rest.
    QByteArray start = m_line.first(std::min<qsizetype>(m_line.size(), 5));
    start.append(bytes.sliced(at, std::min<qsizetype>(5 - start.size(), end - at)));
    if (qstrnicmp(start.constData(), start.size(), "HTTP/", start.size()) != 0) {
        m_head = HttpResponseHead{false, 0};
        m_state = State::untilClose;
        // Bytes kept from earlier feeds become the body first; the rest of this input is appended
        // by the untilClose state on the next pass of feed's loop.
        body.append(m_line);
        m_line.clear();
        return;
    }
    if (!takeLine(bytes, at))
        return;
    const std::optional<int> status = statusCode(m_line);
    if (!status) {
        fail(UrlErrorCode::badServerResponse);
        return;
    }
    m_status = *status;
    // The reason phrase starts after "HTTP/1.1 200 "; a line of exactly 12 characters gives an
    // empty phrase.
    m_reasonPhrase = m_line.sliced(std::min<qsizetype>(m_line.size(), 13));
    m_line.clear();
    m_state = State::headers;
}

void HttpResponseParser::headerLine()
{
    const qsizetype colon = m_line.indexOf(':');
    // A line with no colon, or with a colon at the start, is skipped instead of failing the
    // response.
    if (colon <= 0)
        return;
    const QByteArrayView name = QByteArrayView(m_line).first(colon).trimmed();
    const QByteArrayView value = QByteArrayView(m_line).sliced(colon + 1).trimmed();
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
        const std::optional<qint64> length = decimal(value);
        // A repeated Content-Length is accepted only with the same value; differing values fail
        // the response.
        if (!length || (m_contentLength && *m_contentLength != *length)) {
            fail(UrlErrorCode::badServerResponse);
            return;
        }
        m_contentLength = length;
    } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
        const QList<QByteArray> codings = value.toByteArray().split(',');
        // Only the last listed coding decides: "gzip, chunked" is chunked and "chunked, gzip" is
        // not. A later Transfer-Encoding header replaces the earlier verdict.
        m_chunked = codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
    } else if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0) {
        const QList<QByteArray> codings = value.toByteArray().split(',');
        // Builds up across headers: once any coding other than identity appears, the flag stays
        // set.
        m_contentCoded = m_contentCoded || std::any_of(codings.begin(), codings.end(), [](const QByteArray& coding) {
            const QByteArray name = coding.trimmed();
            return !name.isEmpty() && name.compare("identity", Qt::CaseInsensitive) != 0;
        });
    }
}

void HttpResponseParser::headEnded()
{
    // Example: a 100 Continue resets the framing fields and goes back to statusLine; m_headBytes
    // is not reset, so interim heads count toward maxHeadBytes.
    if (m_status >= 100 && m_status < 200 && m_status != 101) {
        // An interim answer: the real head follows.
        m_contentLength.reset();
        m_chunked = false;
        m_contentCoded = false;
        m_state = State::statusLine;
        return;
    }
    // After a switch of protocols the connection no longer speaks HTTP: nothing more is read.
    const bool bodyless = m_bodyless || m_status == 101 || m_status == 204 || m_status == 304;
    if (m_contentCoded && !bodyless) {
        // A compressed body, or one in a coding this client does not know: it cannot be read.
        fail(UrlErrorCode::badServerResponse);
        return;
    }
    m_head = HttpResponseHead{true, m_status, m_reasonPhrase};
    // This order gives chunked framing priority over Content-Length when a response has both.
    if (bodyless) {
        m_state = State::ended;
    } else if (m_chunked) {
        m_state = State::chunkSize;
    } else if (m_contentLength) {
        m_remaining = *m_contentLength;
        // A zero length ends the response now; left in fixedBody it would wait for bytes that
        // never come, and close() would report the connection as lost.
        m_state = m_remaining == 0 ? State::ended : State::fixedBody;
    } else {
        m_state = State::untilClose;
    }
}

void HttpResponseParser::chunkSizeLine()
{
    QByteArrayView size = m_line;
    // Chunk extensions after ';' are dropped before the size is read, so "1a;name=x" gives 26.
    if (const qsizetype extension = size.indexOf(';'); extension >= 0)
        size = size.first(extension);
    const std::optional<qint64> length = hexadecimal(size.trimmed());
    if (!length) {
        fail(UrlErrorCode::badServerResponse);
        return;
    }
    m_remaining = *length;
    // A chunk of size zero is the last one, and trailers follow it.
    m_state = m_remaining == 0 ? State::trailers : State::chunkData;
}

void HttpResponseParser::fail(UrlErrorCode code)
{
    // The failed state makes feed() return at once and makes close() leave m_failure as it is.
    m_state = State::failed;
    m_failure = code;
}
