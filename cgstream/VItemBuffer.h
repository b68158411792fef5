// The CG stream byte buffer, the wire codec of every value kind, and block framing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Values are copied to and from the wire as they are held in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CG stream codecs need a little-endian host");

namespace BrantixCGStream
{

class VItem;
class VItemBuffer;

// How one value kind is read and written. MinSize: the fewest wire bytes a value takes, which
// bounds a vector count before anything is allocated. Plain: held in memory exactly as on the
// wire, so a vector or array of it moves as one block.
template<class T, class Enable = void>
struct VWire;

// Lets a record struct list its fields in wire order; VWire then reads and writes it field by
// field.
#define VWIRE_FIELDS(...)                                                                     \
    auto Fields() { return std::tie(__VA_ARGS__); }                                           \
    auto Fields() const { return std::tie(__VA_ARGS__); }

// A growing byte vector with a 32-bit cursor. Reads never pass the vector's end and return
// false instead; writes grow the vector. There is no read limit but the vector's size.
class VItemBuffer
{
public:
    explicit VItemBuffer(std::vector<char> bytes = std::vector<char>()) : m_Bytes(std::move(bytes)) {}

    uint32_t Position() const { return m_Position; }
    void SetPosition(uint32_t position) { m_Position = position; }
    std::vector<char>& Bytes() { return m_Bytes; }
    const std::vector<char>& Bytes() const { return m_Bytes; }
    // Bytes from the position to the end; 0 when the position lies past the end.
    uint64_t Remaining() const { return m_Position < m_Bytes.size() ? m_Bytes.size() - m_Position : 0; }
    // Empties the vector (its capacity stays) and rewinds, ready for the next packet.
    void Clear()
    {
        m_Bytes.clear();
        m_Position = 0;
    }

    bool ReadBytes(void* out, uint64_t count)
    {
        if (uint64_t(m_Position) + count > m_Bytes.size())
            return false;
        if (count != 0)
            std::memcpy(out, m_Bytes.data() + m_Position, count);
        m_Position += uint32_t(count);
        return true;
    }
    // Throws std::length_error when the end would pass the 32-bit position range.
    void WriteBytes(const void* in, uint64_t count)
    {
        const uint64_t end = uint64_t(m_Position) + count;
        if (end > 0xFFFFFFFFu)
            ThrowTooLarge();
        if (m_Bytes.size() < end)
            m_Bytes.resize(end);
        if (count != 0)
            std::memcpy(m_Bytes.data() + m_Position, in, count);
        m_Position = uint32_t(end);
    }

    template<class T>
    bool Read(T& value) { return VWire<T>::Read(*this, value); }
    template<class T>
    void Write(const T& value) { VWire<T>::Write(*this, value); }

    // Fixed arrays: the elements back to back, no count.
    template<class T, std::size_t K>
    bool ReadArray(std::array<T, K>& values) { return VWire<std::array<T, K>>::Read(*this, values); }
    template<class T, std::size_t K>
    void WriteArray(const std::array<T, K>& values) { VWire<std::array<T, K>>::Write(*this, values); }

    bool ReadString(std::string& value);
    void WriteString(const std::string& value);

    template<class T>
    bool ReadVector(std::vector<T>& values);
    template<class T>
    void WriteVector(const std::vector<T>& values);

    bool ReadSet(std::set<uint32_t>& values);
    void WriteSet(const std::set<uint32_t>& values);

    template<class K, class V>
    bool ReadMap(std::map<K, V>& values);
    template<class K, class V>
    void WriteMap(const std::map<K, V>& values);

    // Reads the fields in order, stopping at the first that fails.
    template<class... T>
    bool ReadFields(T&... fields) { return (Read(fields) && ...); }
    template<class... T>
    void WriteFields(const T&... fields) { (Write(fields), ...); }

    // Writes a container's element count; throws std::length_error above 2^32 - 1.
    void WriteCount(std::size_t count)
    {
        if (count > 0xFFFFFFFFu)
            ThrowTooLarge();
        const uint32_t value = uint32_t(count);
        WriteBytes(&value, 4);
    }

private:
    [[noreturn]] static void ThrowTooLarge();

    uint32_t m_Position = 0;
    std::vector<char> m_Bytes;
};

// Integers and floating-point values of 1, 2, 4 or 8 bytes, bit for bit.
template<class T>
struct VWire<T, std::enable_if_t<std::is_arithmetic<T>::value>>
{
    static_assert(!std::is_same<T, bool>::value, "bool has no wire form");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "no wire form");
    static constexpr uint64_t MinSize = sizeof(T);
    static constexpr bool Plain = true;
    static bool Read(VItemBuffer& buffer, T& value) { return buffer.ReadBytes(&value, sizeof(T)); }
    static void Write(VItemBuffer& buffer, const T& value) { buffer.WriteBytes(&value, sizeof(T)); }
};

template<class T, std::size_t K>
struct VWire<std::array<T, K>>
{
    static_assert(VWire<T>::Plain, "fixed arrays hold 4- or 8-byte values");
    static constexpr uint64_t MinSize = K * sizeof(T);
    static constexpr bool Plain = true;
    static bool Read(VItemBuffer& buffer, std::array<T, K>& values) { return buffer.ReadBytes(values.data(), K * sizeof(T)); }
    static void Write(VItemBuffer& buffer, const std::array<T, K>& values) { buffer.WriteBytes(values.data(), K * sizeof(T)); }
};

template<>
struct VWire<std::string>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static bool Read(VItemBuffer& buffer, std::string& value) { return buffer.ReadString(value); }
    static void Write(VItemBuffer& buffer, const std::string& value) { buffer.WriteString(value); }
};

template<class T>
struct VWire<std::vector<T>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static bool Read(VItemBuffer& buffer, std::vector<T>& values) { return buffer.ReadVector(values); }
    static void Write(VItemBuffer& buffer, const std::vector<T>& values) { buffer.WriteVector(values); }
};

template<>
struct VWire<std::set<uint32_t>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static bool Read(VItemBuffer& buffer, std::set<uint32_t>& values) { return buffer.ReadSet(values); }
    static void Write(VItemBuffer& buffer, const std::set<uint32_t>& values) { buffer.WriteSet(values); }
};

template<class K, class V>
struct VWire<std::map<K, V>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static bool Read(VItemBuffer& buffer, std::map<K, V>& values) { return buffer.ReadMap(values); }
    static void Write(VItemBuffer& buffer, const std::map<K, V>& values) { buffer.WriteMap(values); }
};

namespace Detail
{
template<class Tuple>
struct FieldsMinSize;
template<class... F>
struct FieldsMinSize<std::tuple<F...>>
{
    static constexpr uint64_t value = (uint64_t(0) + ... + VWire<std::decay_t<F>>::MinSize);
};
} // namespace Detail

// Records: structs that list their fields with VWIRE_FIELDS.
template<class T>
struct VWire<T, std::void_t<decltype(std::declval<T&>().Fields())>>
{
    static constexpr uint64_t MinSize = Detail::FieldsMinSize<decltype(std::declval<T&>().Fields())>::value;
    static constexpr bool Plain = false;
    static bool Read(VItemBuffer& buffer, T& value)
    {
        return std::apply([&buffer](auto&... fields) { return buffer.ReadFields(fields...); }, value.Fields());
    }
    static void Write(VItemBuffer& buffer, const T& value)
    {
        std::apply([&buffer](const auto&... fields) { buffer.WriteFields(fields...); }, value.Fields());
    }
};

inline bool VItemBuffer::ReadString(std::string& value)
{
    uint32_t count = 0;
    if (!Read(count) || count > Remaining())
        return false;
    value.assign(m_Bytes.data() + m_Position, count);
    m_Position += count;
    return true;
}

inline void VItemBuffer::WriteString(const std::string& value)
{
    WriteCount(value.size());
    WriteBytes(value.data(), value.size());
}

template<class T>
bool VItemBuffer::ReadVector(std::vector<T>& values)
{
    static_assert(VWire<T>::MinSize > 0, "every element takes wire bytes");
    values.clear();
    uint32_t count = 0;
    if (!Read(count))
        return false;
    // Nothing is allocated for elements that the remaining bytes cannot hold; the product is
    // formed in 64 bits, so no count wraps past the test.
    if (uint64_t(count) * VWire<T>::MinSize > Remaining())
        return false;
    values.resize(count);
    if constexpr (VWire<T>::Plain)
        return ReadBytes(values.data(), uint64_t(count) * sizeof(T));
    else
    {
        for (T& value : values)
            if (!VWire<T>::Read(*this, value))
                return false;
        return true;
    }
}

template<class T>
void VItemBuffer::WriteVector(const std::vector<T>& values)
{
    WriteCount(values.size());
    if constexpr (VWire<T>::Plain)
        WriteBytes(values.data(), uint64_t(values.size()) * sizeof(T));
    else
        for (const T& value : values)
            VWire<T>::Write(*this, value);
}

inline bool VItemBuffer::ReadSet(std::set<uint32_t>& values)
{
    values.clear();
    uint32_t count = 0;
    if (!Read(count) || uint64_t(count) * 4 > Remaining())
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t value = 0;
        Read(value);
        // Sent in ascending order, so the hint makes each insertion constant time; a repeated
        // value is stored once.
        values.emplace_hint(values.end(), value);
    }
    return true;
}

inline void VItemBuffer::WriteSet(const std::set<uint32_t>& values)
{
    WriteCount(values.size());
    for (uint32_t value : values)
        Write(value);
}

template<class K, class V>
bool VItemBuffer::ReadMap(std::map<K, V>& values)
{
    values.clear();
    uint32_t count = 0;
    if (!Read(count) || uint64_t(count) * (VWire<K>::MinSize + VWire<V>::MinSize) > Remaining())
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        K key{};
        V value{};
        if (!Read(key) || !Read(value))
            return false;
        // emplace keeps the entry already there: a repeated key keeps its first value.
        values.emplace_hint(values.end(), std::move(key), std::move(value));
    }
    return true;
}

template<class K, class V>
void VItemBuffer::WriteMap(const std::map<K, V>& values)
{
    WriteCount(values.size());
    for (const auto& entry : values)
    {
        Write(entry.first);
        Write(entry.second);
    }
}

// Frames a block: u32 id, u32 length, content. The length is patched when the writer ends,
// also when the content's writing is left by an exception.
class VItemBlockWriter
{
public:
    VItemBlockWriter(VItemBuffer& buffer, uint32_t id);
    ~VItemBlockWriter();
    VItemBlockWriter(const VItemBlockWriter&) = delete;
    VItemBlockWriter& operator=(const VItemBlockWriter&) = delete;

    // Writes one complete item block (type id, payload length, payload) into this block.
    void WriteItem(const VItem& item);

private:
    VItemBuffer& m_Buffer;
    uint32_t m_LengthPosition;
};

// Reads a block header at the buffer's position. Start and end stay 0 when the header is
// incomplete. Ending the reader moves the position to the block's end, wherever its content's
// reader stopped.
class VItemBlockReader
{
public:
    explicit VItemBlockReader(VItemBuffer& buffer);
    ~VItemBlockReader();
    VItemBlockReader(const VItemBlockReader&) = delete;
    VItemBlockReader& operator=(const VItemBlockReader&) = delete;

    uint32_t ID() const { return m_ID; }
    uint32_t Start() const { return m_Start; }
    // Start plus length in 32 bits.
    uint32_t End() const { return m_End; }
    bool InBlock() const { return m_Start <= m_Buffer.Position() && m_Buffer.Position() < m_End; }

private:
    VItemBuffer& m_Buffer;
    uint32_t m_ID = 0;
    uint32_t m_Start = 0;
    uint32_t m_End = 0;
};

} // namespace BrantixCGStream
