#pragma once

#include "chat/CompanionScreenCaptureUtility.h"

#include <QSet>

// A JPEG encoder hook that fails on chosen calls (counted from 1) and encodes the others for real.
// Share it by reference: the utility copies the hook it is given.
class FakeJpegEncoder {
public:
    explicit FakeJpegEncoder(QSet<int> failingCalls = {}) : m_failingCalls(std::move(failingCalls)) {}

    CompanionScreenCaptureUtility::JpegEncoder hook()
    {
        return [this](const QImage& image, double compressionFactor) {
            ++m_calls;
            m_factors.append(compressionFactor);
            if (m_failingCalls.contains(m_calls))
                return QByteArray();
            return CompanionScreenCaptureUtility::encodeJpeg(image, compressionFactor);
        };
    }

    int calls() const { return m_calls; }
    const QList<double>& compressionFactors() const { return m_factors; }

private:
    QSet<int> m_failingCalls;
    int m_calls = 0;
    QList<double> m_factors;
};
