// Reflected records: fields with metadata, structs with properties, script structs and classes.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Containers/Array.h"
#include "UObject/Object.h"

class UProperty;

struct FMetaDataEntry
{
    FName Key;
    FString Value;
};

class UField : public UObject
{
public:
    // Keys compare as names; setting a key again replaces its value.
    void SetMetaData(const TCHAR* Key, const TCHAR* Value);
    bool HasMetaData(const TCHAR* Key) const;
    // Empty when the key is absent.
    const FString& GetMetaData(const TCHAR* Key) const;
    // In the order the keys were first set.
    const TArray<FMetaDataEntry>& GetMetaDataEntries() const { return MetaData; }

protected:
    UField(UObject* InOuter, FName InName) : UObject(InOuter, InName) {}

private:
    TArray<FMetaDataEntry> MetaData;
};

class UStruct : public UField
{
public:
    ~UStruct() override;

    UStruct* GetSuperStruct() const { return SuperStruct; }
    bool IsChildOf(const UStruct* Base) const;
    virtual int32 GetPropertiesSize() const { return PropertiesSize; }
    virtual int32 GetMinAlignment() const { return MinAlignment; }

    // The struct's own properties, in the order they were added (declaration order).
    const TArray<UProperty*>& GetProperties() const { return Properties; }
    UProperty* FindPropertyByName(FName Name) const;
    // Makes a property of type P owned by this struct; P's constructor takes (this, Name, Offset,
    // Flags, Extra...). Defined with the property types.
    template <class P, class... ExtraType>
    P* AddProperty(const TCHAR* Name, int32 Offset, EPropertyFlags Flags, ExtraType&&... Extra);

protected:
    UStruct(UObject* InOuter, FName InName, UStruct* InSuperStruct, int32 InSize, int32 InAlignment);

private:
    UStruct* SuperStruct;
    int32 PropertiesSize;
    int32 MinAlignment;
    std::vector<std::unique_ptr<UProperty>> OwnedProperties;
    TArray<UProperty*> Properties;
};

class UScriptStruct : public UStruct
{
public:
    // The native operations of a struct type, found by the struct's name.
    class ICppStructOps
    {
    public:
        ICppStructOps(int32 InSize, int32 InAlignment) : Size(InSize), Alignment(InAlignment) {}
        virtual ~ICppStructOps();
        virtual void Construct(void* Dest) = 0;
        virtual void Destruct(void* Dest) = 0;
        // Copy-assigns ArrayDim elements.
        virtual void Copy(void* Dest, const void* Src, int32 ArrayDim) = 0;
        int32 GetSize() const { return Size; }
        int32 GetAlignment() const { return Alignment; }

    private:
        const int32 Size;
        const int32 Alignment;
    };

    template <class CPPSTRUCT>
    class TCppStructOps : public ICppStructOps
    {
    public:
        TCppStructOps() : ICppStructOps(sizeof(CPPSTRUCT), alignof(CPPSTRUCT)) {}
        void Construct(void* Dest) override { new (Dest) CPPSTRUCT(); }
        void Destruct(void* Dest) override { static_cast<CPPSTRUCT*>(Dest)->~CPPSTRUCT(); }
        void Copy(void* Dest, const void* Src, int32 ArrayDim) override
        {
            CPPSTRUCT* TypedDest = static_cast<CPPSTRUCT*>(Dest);
            const CPPSTRUCT* TypedSrc = static_cast<const CPPSTRUCT*>(Src);
            for (int32 i = 0; i < ArrayDim; ++i)
            {
                TypedDest[i] = TypedSrc[i];
            }
        }
    };

    // Queued by static initialisers; the struct of that name takes them when it is built or first
    // asked. Takes ownership.
    static void DeferCppStructOps(FName Target, ICppStructOps* InCppStructOps);

    UScriptStruct(UObject* InOuter, FName InName, UScriptStruct* InSuperStruct, EStructFlags InStructFlags);

    ICppStructOps* GetCppStructOps() const;
    // From the native operations; 0 while there are none.
    int32 GetPropertiesSize() const override;
    int32 GetMinAlignment() const override;
    EStructFlags GetStructFlags() const { return StructFlags; }
    bool HasAnyStructFlags(EStructFlags Flags) const { return (StructFlags & Flags) != STRUCT_NoFlags; }

private:
    EStructFlags StructFlags;
    mutable std::atomic<ICppStructOps*> CppStructOps{nullptr};
};

// Makes a struct record in Outer; a second one of the same name in the same outer fails a check.
UScriptStruct* NewScriptStruct(UObject* Outer, const TCHAR* Name, UScriptStruct* SuperStruct, EStructFlags Flags);

class UClass : public UStruct
{
public:
    using ClassConstructorType = void (*)(const FObjectInitializer&);
    using ClassVTableHelperCtorCallerType = UObject* (*)(FVTableHelper&);

    UClass(UObject* InOuter, FName InName, UClass* InSuperClass, int32 InSize, int32 InAlignment,
           EClassFlags InClassFlags, ClassConstructorType InClassConstructor,
           ClassVTableHelperCtorCallerType InClassVTableHelperCtorCaller)
        : UStruct(InOuter, InName, InSuperClass, InSize, InAlignment), ClassFlags(InClassFlags),
          ClassConstructor(InClassConstructor), ClassVTableHelperCtorCaller(InClassVTableHelperCtorCaller)
    {
    }

    UClass* GetSuperClass() const { return static_cast<UClass*>(GetSuperStruct()); }
    bool HasAnyClassFlags(EClassFlags Flags) const { return (ClassFlags & Flags) != CLASS_None; }

    const EClassFlags ClassFlags;
    const ClassConstructorType ClassConstructor;
    const ClassVTableHelperCtorCallerType ClassVTableHelperCtorCaller;
};

// Finds the class record of that name in the package (made if missing) or makes it.
UClass* GetOrCreateNativeClass(const TCHAR* PackageName, const TCHAR* Name, UClass* SuperClass, int32 Size,
                               int32 Alignment, EClassFlags Flags, UClass::ClassConstructorType Constructor,
                               UClass::ClassVTableHelperCtorCallerType VTableHelperCtorCaller);

// The class record of native type T, with the engine's two constructor callers for T.
template <class T>
UClass* GetOrCreateNativeClass(const TCHAR* PackageName, const TCHAR* Name, UClass* SuperClass, EClassFlags Flags)
{
    return GetOrCreateNativeClass(PackageName, Name, SuperClass, sizeof(T), alignof(T), Flags,
                                  &InternalConstructor<T>, &InternalVTableHelperCtorCaller<T>);
}
