#pragma once

#include <QStringList>

#include <algorithm>
#include <vector>

// The share of `reference` found in `heard` in the same order (their longest common subsequence),
// for judging a recognizer's result against what was said.
inline double wordOverlap(const QStringList& reference, const QStringList& heard)
{
    std::vector<int> previous(size_t(heard.size()) + 1, 0), current(previous.size(), 0);
    for (const QString& word : reference) {
        for (qsizetype j = 0; j < heard.size(); ++j)
            current[size_t(j) + 1] = word == heard[j] ? previous[size_t(j)] + 1
                                                      : std::max(previous[size_t(j) + 1], current[size_t(j)]);
        std::swap(previous, current);
    }
    return reference.isEmpty() ? 0.0 : double(previous.back()) / double(reference.size());
}
