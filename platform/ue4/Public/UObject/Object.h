// UObject, packages and the process-wide registry of reflected records.
#pragma once

#include <new>

#include "Containers/UnrealString.h"
#include "CoreTypes.h"
#include "HAL/UnrealMemory.h"
#include "Misc/AssertionMacros.h"
#include "UObject/NameTypes.h"
#include "UObject/ObjectMacros.h"

class UClass;
class UObject;
class UPackage;
class UScriptStruct;

// What the engine hands to the constructor of an object that it makes of a class.
class FObjectInitializer
{
public:
    FObjectInitializer(void* InObj, UClass* InClass, UObject* InOuter, FName InName)
        : Obj(InObj), Class(InClass), Outer(InOuter), Name(InName)
    {
    }
    void* GetObj() const { return Obj; }
    UClass* GetClass() const { return Class; }
    UObject* GetOuter() const { return Outer; }
    FName GetName() const { return Name; }
    // Set by UObject's constructor: the object made in GetObj's memory.
    UObject* GetConstructedObject() const { return Constructed; }

private:
    friend class UObject;
    void* Obj;
    UClass* Class;
    UObject* Outer;
    FName Name;
    mutable UObject* Constructed = nullptr;
};

// Given to the constructor that only sets up an object's virtual table; the caller fills it in.
struct FVTableHelper
{
    UClass* Class = nullptr;
    UObject* Outer = nullptr;
};

class UObject
{
public:
    // Engine-side objects (records, assets) that are made without a class of their own.
    UObject() = default;
    explicit UObject(const FObjectInitializer& ObjectInitializer);
    explicit UObject(FVTableHelper& Helper);
    virtual ~UObject();
    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    static UClass* StaticClass();

    UClass* GetClass() const { return ClassPrivate; }
    UObject* GetOuter() const { return OuterPrivate; }
    FName GetFName() const { return NamePrivate; }
    FString GetName() const { return NamePrivate.ToString(); }
    // Package.Object, and Outer:Object below a non-package outer.
    FString GetPathName() const;
    bool IsA(const UClass* SomeBase) const;

protected:
    UObject(UObject* InOuter, FName InName) : OuterPrivate(InOuter), NamePrivate(InName) {}

private:
    UClass* ClassPrivate = nullptr;
    UObject* OuterPrivate = nullptr;
    FName NamePrivate;
};

class UPackage : public UObject
{
public:
    explicit UPackage(FName InName) : UObject(nullptr, InName) {}
    void SetPackageFlags(EPackageFlags NewFlags) { PackageFlags = PackageFlags | NewFlags; }
    EPackageFlags GetPackageFlags() const { return PackageFlags; }
    bool HasAnyPackageFlags(EPackageFlags Flags) const { return (PackageFlags & Flags) != PKG_None; }

private:
    EPackageFlags PackageFlags = PKG_None;
};

// Finds the top-level package of that name or makes it. Outer must be null.
UPackage* CreatePackage(UObject* Outer, const TCHAR* PackageName);
UPackage* FindPackage(UObject* Outer, const TCHAR* PackageName);
UPackage* GetTransientPackage();

// Finds a registered record (package, struct, class) by outer and name; null outer: packages.
UObject* StaticFindObject(UObject* Outer, const TCHAR* Name);
template <class T>
T* FindObject(UObject* Outer, const TCHAR* Name)
{
    return dynamic_cast<T*>(StaticFindObject(Outer, Name));
}

// Makes an object of Class with its registered constructor, in memory of the engine allocator;
// a null Outer means the transient package. DestroyObject runs the destructor and frees it.
UObject* StaticConstructObject(UClass* Class, UObject* Outer = nullptr, FName Name = NAME_None);
void DestroyObject(UObject* Object);

template <class T>
void InternalConstructor(const FObjectInitializer& ObjectInitializer)
{
    new (ObjectInitializer.GetObj()) T(ObjectInitializer);
}

// The object lives in the transient package; DestroyObject frees it.
template <class T>
UObject* InternalVTableHelperCtorCaller(FVTableHelper& Helper)
{
    void* Memory = FMemory::Malloc(sizeof(T), alignof(T));
    check(Memory != nullptr);
    Helper.Class = T::StaticClass();
    Helper.Outer = GetTransientPackage();
    return new (Memory) T(Helper);
}

// Registrations that a module's static initialisers queue; ProcessNewlyLoadedUObjects runs the
// queued struct registrations, then the class registrations, each once.
struct FCompiledInDefer
{
    FCompiledInDefer(UClass* (*InRegister)(), const TCHAR* Name);
};
struct FCompiledInDeferStruct
{
    FCompiledInDeferStruct(UScriptStruct* (*InRegister)(), const TCHAR* PackageName, const TCHAR* Name);
};
void ProcessNewlyLoadedUObjects();
