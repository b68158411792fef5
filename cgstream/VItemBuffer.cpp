// Block framing on the CG stream byte buffer.
#include "VItemBuffer.h"

#include <algorithm>
#include <stdexcept>

#include "VItem.h"

namespace BrantixCGStream
{

void VItemBuffer::ThrowTooLarge()
{
    throw std::length_error("CG stream buffer beyond 4 GiB");
}

void VItemBuffer::Grow(std::size_t size, std::size_t least)
{
    m_Storage.resize(std::max({size, least, 2 * m_Storage.size()}));
}

VItemBlockWriter::VItemBlockWriter(VItemBuffer& buffer, uint32_t id) : m_Buffer(buffer)
{
    m_Buffer.Write(id);
    m_LengthPosition = m_Buffer.Position();
    // A zero placeholder the patch overwrites: the patch then never grows the vector, so the
    // destructor cannot throw.
    m_Buffer.Write(uint32_t(0));
}

VItemBlockWriter::~VItemBlockWriter()
{
    const uint32_t end = m_Buffer.Position();
    const uint32_t length = end - m_LengthPosition - 4;
    if (uint64_t(m_LengthPosition) + 4 <= m_Buffer.Size())
        std::memcpy(m_Buffer.Data() + m_LengthPosition, &length, 4);
}

void VItemBlockWriter::WriteItem(const VItem& item)
{
    VItemBlockWriter block(m_Buffer, item.TypeID());
    item.Write(m_Buffer);
}

VItemBlockReader::VItemBlockReader(VItemBuffer& buffer) : m_Buffer(buffer)
{
    if (m_Buffer.Remaining() < 4)
        return;
    m_Buffer.Read(m_ID);
    uint32_t length = 0;
    if (!m_Buffer.Read(length))
        return;
    m_Start = m_Buffer.Position();
    m_End = m_Start + length;
}

VItemBlockReader::~VItemBlockReader()
{
    if (m_Start < m_End)
        m_Buffer.SetPosition(m_End);
}

} // namespace BrantixCGStream
