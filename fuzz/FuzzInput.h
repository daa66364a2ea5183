#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Helpers shared by the fuzz targets: turning the fuzzer's bytes into text and pieces.
namespace FuzzInput {

// The bytes as text: UTF-8 (invalid sequences become U+FFFD), or, after a first byte 0x01, raw
// UTF-16 code units in little-endian order, so that lone surrogates reach the reader too.
inline QString text(const uint8_t* data, size_t size)
{
    if (size > 0 && data[0] == 0x01) {
        QString units;
        for (size_t i = 1; i + 1 < size; i += 2)
            units.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
        return units;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Cut points for a text of `length` units, from a seed: pieces of 1 to 16 units, some empty.
class Splitter {
public:
    explicit Splitter(uint32_t seed) : m_state(seed | 1u) {}

    QList<qsizetype> lengths(qsizetype length)
    {
        QList<qsizetype> pieces;
        while (length > 0) {
            const qsizetype piece = next() % 8 == 0 ? 0 : std::min<qsizetype>(length, 1 + next() % 16);
            pieces.append(piece);
            length -= piece;
        }
        return pieces;
    }

private:
    uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    uint32_t m_state;
};

// The first four bytes as a seed for a Splitter (fewer are padded with zeros).
inline uint32_t seed(const uint8_t* data, size_t size)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && i < size; ++i)
        value |= uint32_t(data[i]) << (8 * i);
    return value;
}

// A broken expectation: report it and abort, so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = {})
{
    std::fprintf(stderr, "fuzz expectation broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

}
