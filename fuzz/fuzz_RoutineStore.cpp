// The stored routine list: whatever decodes is encoded and decoded again to the same routines.
#include "FuzzInput.h"

#include "routines/RoutineStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray stored(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<Routine>> routines = RoutineStore::decode(stored);
    if (!routines)
        return 0;
    const QByteArray encoded = RoutineStore::encode(*routines);
    const std::optional<QList<Routine>> again = RoutineStore::decode(encoded);
    if (!again || *again != *routines)
        FuzzInput::fail("the encoded list decodes to other routines", QString::fromUtf8(encoded));
    return 0;
}
