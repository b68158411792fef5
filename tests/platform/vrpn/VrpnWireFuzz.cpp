// Fuzz target: a peer's byte stream through the reader; every message and description that is
// accepted encodes back to the same bytes. The input also goes in as a connect-back datagram.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VrpnWire.h"

using namespace vrpn_wire;

// An Error event ends the run quietly, because the reader may refuse any input. std::abort marks a
// broken round-trip property so the fuzzer reports the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    StreamReader reader;
    // In two pieces, as TCP may deliver it.
    const size_t half = size / 2;
    reader.append(bytes, half);
    size_t consumed = 0;
    bool cookieSeen = false;
    for (int piece = 0; piece < 2; ++piece)
    {
        for (StreamReader::Event e = reader.next(); e != StreamReader::Event::NeedMore; e = reader.next())
        {
            if (e == StreamReader::Event::Error)
                return 0;
            if (e == StreamReader::Event::Cookie)
            {
                // A second Cookie event, or a Cookie event for bytes that cookieAcceptable
                // refuses, means the reader and the cookie check disagree.
                if (cookieSeen || !cookieAcceptable(bytes))
                    std::abort();
                cookieSeen = true;
                // The cookie occupies the first kCookieSize bytes, so re-encoded messages are
                // compared from that point on.
                consumed = kCookieSize;
                continue;
            }
            const Header& h = reader.header();
            std::string again;
            const timeval time{h.seconds, h.microseconds};
            // Re-encodes the message from its parsed header and payload. The result must match the
            // next bytes of the input, and consumed then moves past the whole encoded size.
            appendMessage(again, time, h.sender, h.type, h.sequence, reader.payload(), reader.payloadLength());
            if (consumed + again.size() > size || std::memcmp(again.data(), bytes + consumed, h.length) != 0)
                std::abort();
            consumed += again.size();
            std::string name;
            // A description that parses must rebuild to exactly the payload it came from.
            if ((h.type == kSenderDescription || h.type == kTypeDescription) &&
                parseDescription(reader.payload(), reader.payloadLength(), name) &&
                descriptionPayload(name) != std::string(reader.payload(), reader.payloadLength()))
                std::abort();
        }
        if (piece == 0)
            reader.append(bytes + half, size - half);
    }

    // The input is also treated as a datagram from loopback. Any accepted target must have that
    // same address and a port of at least 1024.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in target{};
    if (parseConnectBack(bytes, size, from, target) &&
        (target.sin_addr.s_addr != from.sin_addr.s_addr || ntohs(target.sin_port) < 1024))
        std::abort();
    return 0;
}
