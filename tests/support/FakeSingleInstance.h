#pragma once

#include "platform/SingleInstance.h"

#include <QStringList>

// Running copies as the test sets them; records what it is asked.
class FakeSingleInstance : public SingleInstance {
public:
    bool anotherCopyRunning = false;
    // "running?:<identifier>" and "activate", in order; also appended to `journal` when set.
    QStringList calls;
    QStringList* journal = nullptr;

    bool isAnotherCopyRunning(const QString& identifier) override
    {
        record(QStringLiteral("running?:") + identifier);
        return anotherCopyRunning;
    }
    void activateOtherCopy() override { record(QStringLiteral("activate")); }

private:
    void record(const QString& call)
    {
        calls.append(call);
        if (journal)
            journal->append(QStringLiteral("copies:") + call);
    }
};
