// Fuzzes one item payload: a u32 type id, then the payload.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AnyItem.h"

using namespace BrantixCGStream;

// Compares a written char with an input byte by unsigned value, since char may be signed.
static bool Same(char a, uint8_t b) { return uint8_t(a) == b; }

static std::vector<char> Encode(const VItem& item)
{
    VItemBuffer buffer;
    item.Write(buffer);
    return buffer.Bytes();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t type = 0;
    // The type id is copied in host byte order.
    std::memcpy(&type, data, 4);
    std::shared_ptr<VItem> item = CGTest::MakeAnyItem(type);
    if (!item)
        return 0;
    VItemBuffer input(std::vector<char>(data + 4, data + size));
    if (!item->Read(input))
        return 0;

    // Reading what was written gives back the same bytes, consumed exactly.
    const std::vector<char> written = Encode(*item);
    // Sets and maps keep each key once and in sorted order, so their encoding may differ from the
    // input. Every other type must write back exactly the bytes it read.
    if (!CGTest::HasSetOrMap(type) &&
        (written.size() != input.Position() || !std::equal(written.begin(), written.end(), data + 4, Same)))
        std::abort();
    // The written form must be stable: read in full, written the same way, with the same filter
    // id.
    std::shared_ptr<VItem> again = CGTest::MakeAnyItem(type);
    VItemBuffer rewritten(written);
    if (!again->Read(rewritten) || rewritten.Position() != written.size() || Encode(*again) != written ||
        again->FilterID() != item->FilterID())
        std::abort();
    return 0;
}
