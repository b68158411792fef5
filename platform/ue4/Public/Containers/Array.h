// The engine's dynamic array: indices are int32 and every element access is bounds-checked.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "CoreTypes.h"
#include "Misc/AssertionMacros.h"

// Wraps a std::vector and passes each operation to it, converting between int32 indices and the
// vector's unsigned size type.
template <typename T>
class TArray
{
public:
    using ElementType = T;

    TArray() = default;
    TArray(std::initializer_list<T> Items) : Data(Items) {}
    TArray(const TArray&) = default;
    TArray& operator=(const TArray&) = default;

    // A moved-from array is empty.
    TArray(TArray&& Other) noexcept : Data(std::move(Other.Data)) { Other.Data.clear(); }
    TArray& operator=(TArray&& Other) noexcept
    {
        // Without this guard, moving an array into itself would end by clearing it.
        if (this != &Other)
        {
            Data = std::move(Other.Data);
            // A moved-from std::vector is left valid but with unspecified contents, so clearing it
            // makes the empty state above hold.
            Other.Data.clear();
        }
        return *this;
    }

    int32 Num() const { return static_cast<int32>(Data.size()); }
    bool IsValidIndex(int32 Index) const { return Index >= 0 && Index < Num(); }

    T& operator[](int32 Index)
    {
        RangeCheck(Index);
        // RangeCheck has already rejected negative indices, so this cast cannot wrap.
        return Data[static_cast<SIZE_T>(Index)];
    }
    const T& operator[](int32 Index) const
    {
        RangeCheck(Index);
        return Data[static_cast<SIZE_T>(Index)];
    }

    int32 Add(const T& Item)
    {
        Data.push_back(Item);
        // Returns the new element's index: adding to a 3-element array gives Num 4 and returns 3.
        return Num() - 1;
    }
    int32 Add(T&& Item)
    {
        Data.push_back(std::move(Item));
        return Num() - 1;
    }

    // Removes every element and keeps room for Slack elements.
    void Empty(int32 Slack = 0)
    {
        check(Slack >= 0);
        // Swapping with a fresh vector frees the old capacity, which clear would keep; reserve
        // then sets the slack.
        std::vector<T>().swap(Data);
        Data.reserve(static_cast<SIZE_T>(Slack));
    }
    // New elements are value-initialised.
    void SetNum(int32 NewNum)
    {
        // A negative count would wrap to a huge SIZE_T, so it is rejected first.
        check(NewNum >= 0);
        Data.resize(static_cast<SIZE_T>(NewNum));
    }

    auto begin() { return Data.begin(); }
    auto end() { return Data.end(); }
    auto begin() const { return Data.begin(); }
    auto end() const { return Data.end(); }

    bool operator==(const TArray& Other) const { return Data == Other.Data; }
    bool operator!=(const TArray& Other) const { return Data != Other.Data; }

private:
    void RangeCheck(int32 Index) const
    {
        // With Num 3, index 3 or -1 fails here.
        if (!IsValidIndex(Index))
        {
            FDebug::CheckFailed("Array index out of bounds", __FILE__, __LINE__);
        }
    }

    std::vector<T> Data;
};
