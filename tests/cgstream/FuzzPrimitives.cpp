// Fuzzes the value codecs: the first byte picks a value kind, the rest is its wire form.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VCameraItems.h"
#include "VSubjectItems.h"

using namespace BrantixCGStream;

// Compares a written char with an input byte by unsigned value, since char may be signed.
static bool Same(char a, uint8_t b) { return uint8_t(a) == b; }

// Decodes, encodes, and checks that the encoding decodes to the same encoding. Kinds without a
// set or map must also give back exactly the bytes they consumed.
template<class T>
static void RoundTrip(const uint8_t* data, size_t size, bool canonical)
{
    VItemBuffer input;
    input.Assign(reinterpret_cast<const char*>(data), size);
    T value{};
    // Input that does not decode as T is not a finding.
    if (!input.Read(value))
        return;
    VItemBuffer output;
    output.Write(value);
    const std::vector<char> written = output.Bytes();
    if (canonical && (written.size() != input.Position() || !std::equal(written.begin(), written.end(), data, Same)))
        std::abort();
    // The written bytes must decode in full and encode to the same bytes again, for every kind.
    VItemBuffer again(written);
    T back{};
    if (!again.Read(back) || again.Position() != written.size())
        std::abort();
    VItemBuffer rewritten;
    rewritten.Write(back);
    if (rewritten.Bytes() != written)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0];
    // The kind byte is not part of the value's wire form.
    ++data;
    --size;
    // Every first byte picks a case: 29, for instance, is 13 modulo 16 and picks the map of u32 to
    // u32.
    switch (kind % 16)
    {
    case 0: RoundTrip<uint8_t>(data, size, true); break;
    case 1: RoundTrip<uint16_t>(data, size, true); break;
    case 2: RoundTrip<uint32_t>(data, size, true); break;
    case 3: RoundTrip<double>(data, size, true); break;
    case 4: RoundTrip<std::array<float, 9>>(data, size, true); break;
    case 5: RoundTrip<std::string>(data, size, true); break;
    case 6: RoundTrip<std::vector<uint8_t>>(data, size, true); break;
    case 7: RoundTrip<std::vector<float>>(data, size, true); break;
    case 8: RoundTrip<std::vector<std::string>>(data, size, true); break;
    case 9: RoundTrip<std::vector<VSegmentPose>>(data, size, true); break;
    case 10: RoundTrip<std::vector<VSegmentDescription>>(data, size, true); break;
    case 11: RoundTrip<VGreyscaleBlobList>(data, size, true); break;
    // A std::set or std::map keeps each key once, in sorted order, so input with a repeated or
    // unsorted key can encode back to different bytes. Only the second round trip is checked byte
    // for byte.
    case 12: RoundTrip<std::set<uint32_t>>(data, size, false); break;
    case 13: RoundTrip<std::map<uint32_t, uint32_t>>(data, size, false); break;
    case 14: RoundTrip<std::map<std::string, double>>(data, size, false); break;
    case 15: RoundTrip<std::map<uint32_t, std::set<uint32_t>>>(data, size, false); break;
    }
    return 0;
}
