// FName: an entry of the process-wide name table, found or added by text, compared ignoring case.
#pragma once

#include <cstddef>

#include "CoreTypes.h"
#include "Containers/UnrealString.h"

class FName
{
public:
    constexpr FName() = default;
    // Finds or adds the text; "" and "None" give the none name. The first spelling added is kept.
    FName(const TCHAR* Name);
    FName(const ANSICHAR* Name);

    bool IsNone() const { return Index == 0; }
    FString ToString() const;
    int32 GetComparisonIndex() const { return Index; }

    bool operator==(const FName& Other) const { return Index == Other.Index; }
    bool operator!=(const FName& Other) const { return Index != Other.Index; }

private:
    int32 Index = 0;
};

inline constexpr FName NAME_None{};

struct FNameHash
{
    std::size_t operator()(const FName& Name) const { return static_cast<std::size_t>(Name.GetComparisonIndex()); }
};
