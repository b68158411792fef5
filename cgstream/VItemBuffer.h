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

// A growing byte vector with a 32-bit cursor. Reads never pass the size and return false
// instead; writes grow the size, and bytes between the old size and a write beyond it are zero.
// The storage grows geometrically and is kept when the size drops, so steady streaming writes
// with a bounds test and a copy. There is no read limit but the size.
class VItemBuffer
{
public:
    VItemBuffer() = default;
    explicit VItemBuffer(std::vector<char> bytes) : m_Storage(std::move(bytes)), m_Size(m_Storage.size()) {}

    uint32_t Position() const { return m_Position; }
    void SetPosition(uint32_t position) { m_Position = position; }
    std::size_t Size() const { return m_Size; }
    std::size_t Capacity() const { return m_Storage.size(); }
    char* Data() { return m_Storage.data(); }
    const char* Data() const { return m_Storage.data(); }
    // A copy of the content; const, so that it cannot be taken for the buffer itself.
    const std::vector<char> Bytes() const { return std::vector<char>(Data(), Data() + m_Size); }
    // Sets the size; new bytes are zero. The storage never shrinks.
    void Resize(std::size_t size)
    {
        if (size > m_Storage.size())
            Grow(size, 0);
        if (size > m_Size)
            std::memset(Data() + m_Size, 0, size - m_Size);
        m_Size = size;
    }
    // Replaces the content and rewinds.
    void Assign(const char* bytes, std::size_t count)
    {
        m_Size = 0;
        m_Position = 0;
        Resize(count);
        if (count != 0)
            std::memcpy(Data(), bytes, count);
    }
    void Assign(const std::vector<char>& bytes) { Assign(bytes.data(), bytes.size()); }
    // Bytes from the position to the end; 0 when the position lies past the end.
    uint64_t Remaining() const { return m_Position < m_Size ? m_Size - m_Position : 0; }
    // Empties the buffer (its storage stays) and rewinds, ready for the next packet.
    void Clear()
    {
        m_Size = 0;
        m_Position = 0;
    }

    bool ReadBytes(void* out, uint64_t count)
    {
        if (uint64_t(m_Position) + count > m_Size)
            return false;
        if (count != 0)
            std::memcpy(out, Data() + m_Position, count);
        m_Position += uint32_t(count);
        return true;
    }
    // Throws std::length_error when the end would pass the 32-bit position range.
    void WriteBytes(const void* in, uint64_t count)
    {
        char* at = Extend(count);
        if (count != 0)
            std::memcpy(at, in, count);
    }
    // Makes room for count bytes at the position, moves the position past them and returns
    // where they go; the caller fills every one of them.
    char* Extend(uint64_t count)
    {
        const uint64_t end = uint64_t(m_Position) + count;
        if (end > m_Size)
        {
            if (end > 0xFFFFFFFFu)
                ThrowTooLarge();
            if (end > m_Storage.size())
                Grow(std::size_t(end), kFirstCapacity);
            if (m_Position > m_Size)
                std::memset(Data() + m_Size, 0, m_Position - m_Size);
            m_Size = std::size_t(end);
        }
        char* at = Data() + m_Position;
        m_Position = uint32_t(end);
        return at;
    }
    // The next count bytes for reading, or null when fewer remain; the position moves past them.
    const char* Take(uint64_t count)
    {
        if (uint64_t(m_Position) + count > m_Size)
            return nullptr;
        const char* at = Data() + m_Position;
        m_Position += uint32_t(count);
        return at;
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
    // Storage a first write takes at least, so that a packet does not grow byte by byte.
    static constexpr std::size_t kFirstCapacity = 256;

    [[noreturn]] static void ThrowTooLarge();
    // Grows the storage to at least size, doubling it at least and taking at least least.
    void Grow(std::size_t size, std::size_t least);

    uint32_t m_Position = 0;
    // Every byte is initialised; only the first m_Size are content.
    std::vector<char> m_Storage;
    std::size_t m_Size = 0;
};

// Integers and floating-point values of 1, 2, 4 or 8 bytes, bit for bit.
template<class T>
struct VWire<T, std::enable_if_t<std::is_arithmetic<T>::value>>
{
    static_assert(!std::is_same<T, bool>::value, "bool has no wire form");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "no wire form");
    static constexpr uint64_t MinSize = sizeof(T);
    static constexpr bool Plain = true;
    // Fixed: every value takes exactly MinSize bytes, so Load and Store need no bounds test.
    static constexpr bool Fixed = true;
    // Sized: Size tells a value's wire size before it is written, and Store writes it into
    // room made for it.
    static constexpr bool Sized = true;
    static uint64_t Size(const T&) { return sizeof(T); }
    static bool Read(VItemBuffer& buffer, T& value) { return buffer.ReadBytes(&value, sizeof(T)); }
    static void Write(VItemBuffer& buffer, const T& value) { buffer.WriteBytes(&value, sizeof(T)); }
    static void Load(const char*& at, T& value)
    {
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
    }
    static void Store(char*& at, const T& value)
    {
        std::memcpy(at, &value, sizeof(T));
        at += sizeof(T);
    }
};

template<class T, std::size_t K>
struct VWire<std::array<T, K>>
{
    static_assert(VWire<T>::Plain, "fixed arrays hold 4- or 8-byte values");
    static constexpr uint64_t MinSize = K * sizeof(T);
    static constexpr bool Plain = true;
    static constexpr bool Fixed = true;
    static constexpr bool Sized = true;
    static uint64_t Size(const std::array<T, K>&) { return MinSize; }
    static bool Read(VItemBuffer& buffer, std::array<T, K>& values) { return buffer.ReadBytes(values.data(), K * sizeof(T)); }
    static void Write(VItemBuffer& buffer, const std::array<T, K>& values) { buffer.WriteBytes(values.data(), K * sizeof(T)); }
    static void Load(const char*& at, std::array<T, K>& values)
    {
        std::memcpy(values.data(), at, K * sizeof(T));
        at += K * sizeof(T);
    }
    static void Store(char*& at, const std::array<T, K>& values)
    {
        std::memcpy(at, values.data(), K * sizeof(T));
        at += K * sizeof(T);
    }
};

template<>
struct VWire<std::string>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = false;
    static constexpr bool Sized = true;
    static uint64_t Size(const std::string& value) { return 4 + uint64_t(value.size()); }
    static bool Read(VItemBuffer& buffer, std::string& value) { return buffer.ReadString(value); }
    static void Write(VItemBuffer& buffer, const std::string& value) { buffer.WriteString(value); }
    // The room was made for Size, which passing 4 GiB would have refused: the count fits.
    static void Store(char*& at, const std::string& value)
    {
        const uint32_t count = uint32_t(value.size());
        std::memcpy(at, &count, 4);
        if (count != 0)
            std::memcpy(at + 4, value.data(), count);
        at += 4 + uint64_t(count);
    }
};

template<class T>
struct VWire<std::vector<T>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = false;
    static constexpr bool Sized = false;
    static bool Read(VItemBuffer& buffer, std::vector<T>& values) { return buffer.ReadVector(values); }
    static void Write(VItemBuffer& buffer, const std::vector<T>& values) { buffer.WriteVector(values); }
};

template<>
struct VWire<std::set<uint32_t>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = false;
    static constexpr bool Sized = false;
    static bool Read(VItemBuffer& buffer, std::set<uint32_t>& values) { return buffer.ReadSet(values); }
    static void Write(VItemBuffer& buffer, const std::set<uint32_t>& values) { buffer.WriteSet(values); }
};

template<class K, class V>
struct VWire<std::map<K, V>>
{
    static constexpr uint64_t MinSize = 4;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = false;
    static constexpr bool Sized = false;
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
    static constexpr bool fixed = (true && ... && VWire<std::decay_t<F>>::Fixed);
    static constexpr bool sized = (true && ... && VWire<std::decay_t<F>>::Sized);
};
} // namespace Detail

// Records: structs that list their fields with VWIRE_FIELDS. A record of fixed fields is read
// with one bounds test, and a record of sized fields written with one.
template<class T>
struct VWire<T, std::void_t<decltype(std::declval<T&>().Fields())>>
{
    typedef Detail::FieldsMinSize<decltype(std::declval<T&>().Fields())> Sizes;
    static constexpr uint64_t MinSize = Sizes::value;
    static constexpr bool Plain = false;
    static constexpr bool Fixed = Sizes::fixed;
    static constexpr bool Sized = Sizes::sized;
    static uint64_t Size(const T& value)
    {
        if constexpr (Fixed)
            return MinSize;
        else
            return std::apply(
                [](const auto&... fields) { return (uint64_t(0) + ... + VWire<std::decay_t<decltype(fields)>>::Size(fields)); },
                value.Fields());
    }
    static bool Read(VItemBuffer& buffer, T& value)
    {
        if constexpr (Fixed)
        {
            const char* at = buffer.Take(MinSize);
            if (at == nullptr)
                return false;
            Load(at, value);
            return true;
        }
        else
            return std::apply([&buffer](auto&... fields) { return buffer.ReadFields(fields...); }, value.Fields());
    }
    static void Write(VItemBuffer& buffer, const T& value)
    {
        if constexpr (Sized)
        {
            char* at = buffer.Extend(Size(value));
            Store(at, value);
        }
        else
            std::apply([&buffer](const auto&... fields) { buffer.WriteFields(fields...); }, value.Fields());
    }
    static void Load(const char*& at, T& value)
    {
        std::apply([&at](auto&... fields) { (VWire<std::decay_t<decltype(fields)>>::Load(at, fields), ...); },
                   value.Fields());
    }
    static void Store(char*& at, const T& value)
    {
        std::apply([&at](const auto&... fields) { (VWire<std::decay_t<decltype(fields)>>::Store(at, fields), ...); },
                   value.Fields());
    }
};

inline bool VItemBuffer::ReadString(std::string& value)
{
    uint32_t count = 0;
    if (!Read(count) || count > Remaining())
        return false;
    value.assign(Data() + m_Position, count);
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
    else if constexpr (VWire<T>::Fixed)
    {
        // The test above covered every element.
        const char* at = Take(uint64_t(count) * VWire<T>::MinSize);
        for (T& value : values)
            VWire<T>::Load(at, value);
        return true;
    }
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
    else if constexpr (VWire<T>::Sized)
    {
        uint64_t size = uint64_t(values.size()) * VWire<T>::MinSize;
        if constexpr (!VWire<T>::Fixed)
        {
            size = 0;
            for (const T& value : values)
                size += VWire<T>::Size(value);
        }
        char* at = Extend(size);
        for (const T& value : values)
            VWire<T>::Store(at, value);
    }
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
    char* at = Extend(uint64_t(values.size()) * 4);
    for (uint32_t value : values)
        VWire<uint32_t>::Store(at, value);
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
