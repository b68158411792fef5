// Objects handed out by shared pointer and taken back, as they were left, once the last
// pointer to them is released: steady use allocates neither the objects nor their reference
// counts.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace BrantixCGStreamUtils
{

// Nothing to do when an object comes back.
struct VKeepAsLeft
{
    template<class T>
    void operator()(T&) const
    {
    }
};

// Any thread may acquire, and release the last pointer; the hand-back goes through the pool's
// mutex, so whoever acquires an object next sees everything its last user wrote. OnReturn runs
// on an object as it comes back, on the thread that released it. The pool may be destroyed
// while objects are out: they are deleted when their last pointer goes.
template<class T, class OnReturn = VKeepAsLeft>
class VRecyclingPool
{
public:
    VRecyclingPool() : m_pState(std::make_shared<State>()) {}
    VRecyclingPool(const VRecyclingPool&) = delete;
    VRecyclingPool& operator=(const VRecyclingPool&) = delete;

    // An object that no pointer refers to any more, in the state its last user left it, or a
    // new one; the caller resets what it reuses.
    std::shared_ptr<T> Acquire()
    {
        T* object = m_pState->TakeObject();
        if (object == nullptr)
        {
            std::unique_ptr<T> created(new T());
            m_pState->Created();
            object = created.release();
        }
        // On a failure the deleter hands the object back.
        return std::shared_ptr<T>(object, Recycle{m_pState}, BlockAllocator<T>(m_pState));
    }

    // Objects made so far, given back or not.
    std::size_t Size() const { return m_pState->Size(); }

private:
    // Shared with every deleter and reference count that is out, so it outlives the pool.
    class State
    {
    public:
        ~State()
        {
            for (T* object : m_FreeObjects)
                delete object;
            for (void* block : m_FreeBlocks)
                ::operator delete(block);
        }

        T* TakeObject()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_FreeObjects.empty())
                return nullptr;
            T* object = m_FreeObjects.back();
            m_FreeObjects.pop_back();
            return object;
        }
        // Room for every object to come back without the hand-back allocating.
        void Created()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_Objects;
            m_FreeObjects.reserve(m_Objects);
        }
        void GiveBack(T* object)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_FreeObjects.push_back(object);
        }
        std::size_t Size()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Objects;
        }

        // Reference-count blocks, all of one type and so of one size.
        void* TakeBlock(std::size_t size)
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (!m_FreeBlocks.empty() && size == m_BlockSize)
                {
                    void* block = m_FreeBlocks.back();
                    m_FreeBlocks.pop_back();
                    return block;
                }
            }
            void* block = ::operator new(size);
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_BlockSize == 0)
                m_BlockSize = size;
            ++m_Blocks;
            m_FreeBlocks.reserve(m_Blocks);
            return block;
        }
        void GiveBackBlock(void* block, std::size_t size)
        {
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (size == m_BlockSize && m_FreeBlocks.size() < m_FreeBlocks.capacity())
                {
                    m_FreeBlocks.push_back(block);
                    return;
                }
            }
            ::operator delete(block);
        }

    private:
        std::mutex m_Mutex;
        std::vector<T*> m_FreeObjects;
        std::size_t m_Objects = 0;
        std::vector<void*> m_FreeBlocks;
        std::size_t m_Blocks = 0;
        std::size_t m_BlockSize = 0;
    };

    struct Recycle
    {
        std::shared_ptr<State> state;
        void operator()(T* object) const
        {
            OnReturn()(*object);
            state->GiveBack(object);
        }
    };

    template<class U>
    struct BlockAllocator
    {
        typedef U value_type;
        explicit BlockAllocator(std::shared_ptr<State> pool) : state(std::move(pool)) {}
        template<class V>
        BlockAllocator(const BlockAllocator<V>& other) : state(other.state)
        {
        }
        U* allocate(std::size_t n)
        {
            if (n != 1)
                return static_cast<U*>(::operator new(n * sizeof(U)));
            return static_cast<U*>(state->TakeBlock(sizeof(U)));
        }
        void deallocate(U* block, std::size_t n)
        {
            if (n != 1)
                ::operator delete(block);
            else
                state->GiveBackBlock(block, sizeof(U));
        }
        template<class V>
        bool operator==(const BlockAllocator<V>& other) const
        {
            return state == other.state;
        }
        template<class V>
        bool operator!=(const BlockAllocator<V>& other) const
        {
            return state != other.state;
        }

        std::shared_ptr<State> state;
    };

    std::shared_ptr<State> m_pState;
};

} // namespace BrantixCGStreamUtils
