// Moves one CG stream packet between a VItemBuffer and a socket, asynchronously.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/function.hpp>

#include <cstdint>
#include <memory>

#include "VItemBuffer.h"
#include "VMessageLimit.h"

namespace BrantixCGStream
{

// Completion of every operation below: true when it completed without a socket error. It runs
// on a thread of the socket's io service, never inside the call that starts the operation.
// The buffer is referenced, not copied: it stays alive and untouched until the handler runs.
typedef boost::function<void(bool)> PacketHandler;

// Reads exactly one packet; on success the buffer holds it, header included, positioned at 0.
// A length above maxLength fails the read before anything is sized for it (one line on
// standard error says so, through messages when given). A packet with a wrong marker is delivered as its 8-byte header
// alone, so that the owner rejects it; its length is never used. The body grows as it arrives,
// so a false length costs only about what the peer really sent.
void AsyncReadPacket(boost::asio::ip::tcp::socket& socket, VItemBuffer& buffer, PacketHandler handler,
                     uint32_t maxLength, VMessageLimit* messages = nullptr);

// Writes every byte of the buffer, whatever its position.
void AsyncWritePacket(boost::asio::ip::tcp::socket& socket, VItemBuffer& buffer, PacketHandler handler);

// Sends the buffer as one datagram on a connected socket; the operation holds the
// socket until it completes.
void AsyncSendPacket(std::shared_ptr<boost::asio::ip::udp::socket> socket, VItemBuffer& buffer,
                     PacketHandler handler);

// Sends the buffer as one datagram to the endpoint; the operation holds the socket
// until it completes.
void AsyncSendPacketTo(std::shared_ptr<boost::asio::ip::udp::socket> socket, VItemBuffer& buffer,
                       const boost::asio::ip::udp::endpoint& endpoint, PacketHandler handler);

} // namespace BrantixCGStream
