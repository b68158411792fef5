// Reflected properties: where a member lies in its container, its flags and its type.
#pragma once

#include <memory>
#include <utility>

#include "UObject/Class.h"

// Locates one member inside a container object by its byte offset. The offset, element size and
// flags are const, so they are fixed once the property is constructed.
class UProperty : public UField
{
public:
    UProperty(UStruct* Owner, FName InName, int32 InOffset, int32 InElementSize, EPropertyFlags InFlags)
        : UField(Owner, InName), Offset(InOffset), ElementSize(InElementSize), PropertyFlags(InFlags)
    {
    }

    int32 GetOffset() const { return Offset; }
    int32 GetElementSize() const { return ElementSize; }
    EPropertyFlags GetPropertyFlags() const { return PropertyFlags; }
    // HasAny is true when at least one bit of Flags is set on the property, while HasAll needs
    // every bit. For a property holding one of two requested bits, HasAny is true and HasAll is
    // false. With Flags == CPF_None, HasAny is false and HasAll is true.
    bool HasAnyPropertyFlags(EPropertyFlags Flags) const { return (PropertyFlags & Flags) != CPF_None; }
    bool HasAllPropertyFlags(EPropertyFlags Flags) const { return (PropertyFlags & Flags) == Flags; }

    template <class T>
    T* ContainerPtrToValuePtr(void* Container) const
    {
        // Adds Offset bytes to the container's start. Container must point at an object laid out
        // the way this property describes, and nothing here checks that.
        return reinterpret_cast<T*>(static_cast<uint8*>(Container) + Offset);
    }
    template <class T>
    const T* ContainerPtrToValuePtr(const void* Container) const
    {
        return reinterpret_cast<const T*>(static_cast<const uint8*>(Container) + Offset);
    }

private:
    const int32 Offset;
    const int32 ElementSize;
    const EPropertyFlags PropertyFlags;
};

template <class TCppType>
class TPropertyBase : public UProperty
{
public:
    // The element size is sizeof(TCppType), so a UStrProperty reports sizeof(FString) and not the
    // length of the text.
    TPropertyBase(UStruct* Owner, FName InName, int32 InOffset, EPropertyFlags InFlags)
        : UProperty(Owner, InName, InOffset, sizeof(TCppType), InFlags)
    {
    }
    const TCppType& GetPropertyValue_InContainer(const void* Container) const
    {
        return *ContainerPtrToValuePtr<TCppType>(Container);
    }
    // Assigns through TCppType's operator= rather than copying bytes, so an FString member manages
    // its own storage.
    void SetPropertyValue_InContainer(void* Container, const TCppType& Value) const
    {
        *ContainerPtrToValuePtr<TCppType>(Container) = Value;
    }
};

class UStrProperty : public TPropertyBase<FString>
{
public:
    using TPropertyBase::TPropertyBase;
};

class UFloatProperty : public TPropertyBase<float>
{
public:
    using TPropertyBase::TPropertyBase;
};

// Over a native bool member (bit-field bools are not supported here).
class UBoolProperty : public TPropertyBase<bool>
{
public:
    using TPropertyBase::TPropertyBase;
    bool IsNativeBool() const { return true; }
};

class UStructProperty : public UProperty
{
public:
    // The element size is taken from the struct's properties size, or 0 when InStruct is null.
    UStructProperty(UStruct* Owner, FName InName, int32 InOffset, EPropertyFlags InFlags, UScriptStruct* InStruct)
        : UProperty(Owner, InName, InOffset, InStruct != nullptr ? InStruct->GetPropertiesSize() : 0, InFlags),
          Struct(InStruct)
    {
    }

    UScriptStruct* const Struct;
};

template <class P, class... ExtraType>
P* UStruct::AddProperty(const TCHAR* Name, int32 Offset, EPropertyFlags Flags, ExtraType&&... Extra)
{
    // Names must be unique within this struct. The check runs before anything is created or added.
    check(FindPropertyByName(FName(Name)) == nullptr);
    // OwnedProperties owns the property, and Properties only gets the raw pointer. The object
    // lives in its own heap allocation, so that pointer stays valid when the vector of unique_ptrs
    // grows. Extra is forwarded after the flags, for example the UScriptStruct* of a
    // UStructProperty.
    OwnedProperties.push_back(std::make_unique<P>(this, FName(Name), Offset, Flags, std::forward<ExtraType>(Extra)...));
    // The static_cast is valid because the element just pushed was created as a P.
    P* Property = static_cast<P*>(OwnedProperties.back().get());
    Properties.Add(Property);
    return Property;
}
