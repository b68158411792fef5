// Reflection flags, the declaration markers of reflected types and the member offset helper.
#pragma once

#include <cstddef>

#include "CoreTypes.h"

#define UE4_ENUM_FLAGS(Enum, Underlying)                                                                   \
    constexpr Enum operator|(Enum A, Enum B) { return static_cast<Enum>(static_cast<Underlying>(A) | static_cast<Underlying>(B)); } \
    constexpr Enum operator&(Enum A, Enum B) { return static_cast<Enum>(static_cast<Underlying>(A) & static_cast<Underlying>(B)); }

enum EPackageFlags : uint32
{
    PKG_None = 0,
    PKG_CompiledIn = 1u << 0, // made by native code, not loaded from a file
};
UE4_ENUM_FLAGS(EPackageFlags, uint32)

enum EStructFlags : uint32
{
    STRUCT_NoFlags = 0,
    STRUCT_Native = 1u << 0,      // has native operations (construct, copy, destruct)
    STRUCT_RequiredAPI = 1u << 1, // exported with its module's API
};
UE4_ENUM_FLAGS(EStructFlags, uint32)

enum EClassFlags : uint32
{
    CLASS_None = 0,
    CLASS_Native = 1u << 0,
    CLASS_RequiredAPI = 1u << 1,
    CLASS_Intrinsic = 1u << 2, // registered by the engine itself
};
UE4_ENUM_FLAGS(EClassFlags, uint32)

enum EPropertyFlags : uint64
{
    CPF_None = 0,
    CPF_Edit = 1ull << 0,               // editable in the editor
    CPF_BlueprintVisible = 1ull << 1,   // readable by blueprint scripts
    CPF_BlueprintReadOnly = 1ull << 2,  // with CPF_BlueprintVisible: not writable by them
    CPF_Transient = 1ull << 3,          // not saved
};
UE4_ENUM_FLAGS(EPropertyFlags, uint64)

// Markers that the header tool reads; the compiler sees nothing of them.
#define USTRUCT(...)
#define UCLASS(...)
#define UPROPERTY(...)
#define UFUNCTION(...)

// A type's body macro is the one that its header's .generated.h defines for the line it stands
// on; that header defines CURRENT_FILE_ID.
#define BODY_MACRO_COMBINE_INNER(A, B, C, D) A##B##C##D
#define BODY_MACRO_COMBINE(A, B, C, D) BODY_MACRO_COMBINE_INNER(A, B, C, D)
#define GENERATED_BODY(...) BODY_MACRO_COMBINE(CURRENT_FILE_ID, _, __LINE__, _GENERATED_BODY)
#define GENERATED_BODY_LEGACY(...) BODY_MACRO_COMBINE(CURRENT_FILE_ID, _, __LINE__, _GENERATED_BODY_LEGACY)
#define GENERATED_USTRUCT_BODY(...) GENERATED_BODY()
#define GENERATED_UCLASS_BODY(...) GENERATED_BODY_LEGACY()

// Offset of a member, also in classes with virtual functions (single, non-virtual inheritance).
#define STRUCT_OFFSET(Struct, Member)                                                                      \
    ([]() -> int32 {                                                                                       \
        _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")            \
        return static_cast<int32>(offsetof(Struct, Member));                                               \
        _Pragma("GCC diagnostic pop")                                                                      \
    }())
