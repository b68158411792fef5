// Moves one CG stream packet between a VItemBuffer and a socket, asynchronously.
#include "AsyncPacket.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Packet.h"

namespace BrantixCGStream
{

namespace
{

// Bodies up to this size are read in one go; beyond it the buffer doubles as bytes arrive.
constexpr uint32_t kFirstBodyChunk = 64 * 1024;

// Using the error_code overload means a socket with no peer yields the fallback text instead of
// throwing.
std::string PeerOf(boost::asio::ip::tcp::socket& socket)
{
    boost::system::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error)
        return "an unknown peer";
    std::ostringstream text;
    text << peer;
    return text.str();
}

// Each kind has a singular and a plural wording and is passed to VMessageLimit::Report together
// with the lines below.
const VMessageKind kTooLong{"packet over the length limit", "packets over the length limit"};
const VMessageKind kTooLarge{"packet too large for memory", "packets too large for memory"};

// Completion of one datagram send: it holds the socket until it runs, and a datagram sent
// short fails.
auto DatagramSent(std::shared_ptr<boost::asio::ip::udp::socket> socket, PacketHandler handler, std::size_t size)
{
    // The completion holds the shared socket, so the socket lives until the send completes.
    // Success needs both no error and every byte sent; a short datagram counts as failure.
    return [socket = std::move(socket), handler = std::move(handler), size](const boost::system::error_code& error,
                                                                            std::size_t sent) {
        handler(!error && sent == size);
    };
}

// One packet read that keeps itself alive. Each pending completion captures a shared pointer to
// it, and every path ends in exactly one call to the handler. The socket and buffer are held by
// reference, so the caller must keep them alive until the handler runs.
class ReadOperation : public std::enable_shared_from_this<ReadOperation>
{
public:
    ReadOperation(boost::asio::ip::tcp::socket& socket, VItemBuffer& buffer, PacketHandler handler,
                  uint32_t maxLength, VMessageLimit* messages)
        : m_Socket(socket), m_Buffer(buffer), m_Handler(std::move(handler)), m_MaxLength(maxLength),
          m_pMessages(messages)
    {
    }

    void Start()
    {
        // The buffer is cut to just the header, and the header is read into its start.
        m_Buffer.Resize(kPacketHeaderSize);
        m_Buffer.SetPosition(0);
        auto self = shared_from_this();
        boost::asio::async_read(m_Socket, boost::asio::buffer(m_Buffer.Data(), kPacketHeaderSize),
                                [self](const boost::system::error_code& error, std::size_t) { self->OnHeader(error); });
    }

private:
    void OnHeader(const boost::system::error_code& error)
    {
        if (error)
            return m_Handler(false);
        // CheckPacketHeader also fills m_Length with the body length that the header announces.
        switch (CheckPacketHeader(m_Buffer, m_MaxLength, m_Length))
        {
        case VPacketHeaderStatus::Ok:
            break;
        case VPacketHeaderStatus::TooLong:
            Say(kTooLong, "CG stream packet of " + std::to_string(m_Length) + " bytes from " + PeerOf(m_Socket) +
                              " exceeds the limit of " + std::to_string(m_MaxLength) +
                              " bytes; closing the connection");
            return m_Handler(false);
        // Only the header is in the buffer at this point. The handler is told success so the owner
        // can inspect the header itself.
        default:
            // The owner reads the wrong marker and takes its own path.
            return m_Handler(true);
        }
        ReadMore();
    }

    // Grows the body to the next chunk and reads into the new part.
    void ReadMore()
    {
        // have is the count of body bytes already in the buffer. A zero-length body ends at once
        // here, with success.
        const uint32_t have = uint32_t(m_Buffer.Size() - kPacketHeaderSize);
        if (have == m_Length)
            return m_Handler(true);
        // Example: a body of 300000 bytes is read as 65536, then 131072, then 262144, then 300000
        // bytes in total, each step reading only want - have new bytes. Bodies of 64 KiB or less
        // take a single step.
        const uint32_t want = have == 0 ? std::min(m_Length, kFirstBodyChunk)
                                        : uint32_t(std::min<uint64_t>(m_Length, uint64_t(have) * 2));
        try
        {
            // Resize can throw when the announced length cannot be allocated. That failure is
            // reported and closes the read, rather than escaping from the completion.
            m_Buffer.Resize(kPacketHeaderSize + size_t(want));
        }
        catch (const std::exception&)
        {
            Say(kTooLarge, "CG stream packet of " + std::to_string(m_Length) + " bytes from " + PeerOf(m_Socket) +
                               " does not fit in memory; closing the connection");
            return m_Handler(false);
        }
        auto self = shared_from_this();
        // The read targets only the newly grown part, after the bytes already received.
        boost::asio::async_read(m_Socket,
                                boost::asio::buffer(m_Buffer.Data() + kPacketHeaderSize + have, want - have),
                                [self](const boost::system::error_code& error, std::size_t) {
                                    if (error)
                                        return self->m_Handler(false);
                                    self->ReadMore();
                                });
    }

    // Reports go through the rate limiter when one was given, and otherwise go straight to stderr.
    void Say(const VMessageKind& kind, const std::string& line)
    {
        if (m_pMessages)
            m_pMessages->Report(kind, line);
        else
            std::cerr << line << std::endl;
    }

    boost::asio::ip::tcp::socket& m_Socket;
    VItemBuffer& m_Buffer;
    PacketHandler m_Handler;
    const uint32_t m_MaxLength;
    VMessageLimit* const m_pMessages;
    uint32_t m_Length = 0;
};

} // namespace

void AsyncReadPacket(boost::asio::ip::tcp::socket& socket, VItemBuffer& buffer, PacketHandler handler,
                     uint32_t maxLength, VMessageLimit* messages)
{
    // The object has to be owned by a shared_ptr before Start, because Start calls
    // shared_from_this; the completions keep it alive after this function returns.
    std::make_shared<ReadOperation>(socket, buffer, std::move(handler), maxLength, messages)->Start();
}

void AsyncWritePacket(boost::asio::ip::tcp::socket& socket, VItemBuffer& buffer, PacketHandler handler)
{
    // async_write completes only when the whole buffer has been sent or an error occurs. The
    // buffer is not copied, so it must stay alive until the handler runs.
    boost::asio::async_write(socket, boost::asio::buffer(buffer.Data(), buffer.Size()),
                             [handler = std::move(handler)](const boost::system::error_code& error, std::size_t) {
                                 handler(!error);
                             });
}

void AsyncSendPacket(std::shared_ptr<boost::asio::ip::udp::socket> socket, VItemBuffer& buffer,
                     PacketHandler handler)
{
    // The reference is taken before the call because socket is moved into the completion in the
    // same expression; dereferencing it there could happen after the move.
    boost::asio::ip::udp::socket& target = *socket;
    target.async_send(boost::asio::buffer(buffer.Data(), buffer.Size()),
                      DatagramSent(std::move(socket), std::move(handler), buffer.Size()));
}

void AsyncSendPacketTo(std::shared_ptr<boost::asio::ip::udp::socket> socket, VItemBuffer& buffer,
                       const boost::asio::ip::udp::endpoint& endpoint, PacketHandler handler)
{
    boost::asio::ip::udp::socket& target = *socket;
    target.async_send_to(boost::asio::buffer(buffer.Data(), buffer.Size()), endpoint,
                         DatagramSent(std::move(socket), std::move(handler), buffer.Size()));
}

} // namespace BrantixCGStream
