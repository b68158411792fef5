// The registry of reflected records, and the making and unmaking of objects of a class.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "UObject/UnrealType.h"

namespace
{

// Records owns every class, struct and package for the life of the process. OwnedOps owns all
// struct operations. DeferredOps maps a struct name to the latest operations given for it. The two
// queues hold the registration functions that static objects have set aside.
struct FRegistry
{
    // Recursive because functions that hold it call others that lock it again, such as
    // NewScriptStruct calling GetCppStructOps.
    std::recursive_mutex Mutex;
    std::vector<std::unique_ptr<UObject>> Records;
    std::vector<std::unique_ptr<UScriptStruct::ICppStructOps>> OwnedOps;
    std::unordered_map<FName, UScriptStruct::ICppStructOps*, FNameHash> DeferredOps;
    std::deque<UScriptStruct* (*)()> PendingStructs;
    std::deque<UClass* (*)()> PendingClasses;
};

// Never destroyed: records are compiled in and stay for the life of the process.
FRegistry& Registry()
{
    static FRegistry* const Instance = new FRegistry;
    return *Instance;
}

// Takes and calls the registration functions one by one until none is left. They call back into
// the registry: none runs under the lock.
template <typename FRegisterFunction>
void RunPending(FRegistry& Reg, std::deque<FRegisterFunction>& Pending)
{
    for (;;)
    {
        FRegisterFunction Register = nullptr;
        {
            std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
            // The queue is checked again on every pass, so registrations queued by a running one
            // are run in the same call.
            if (Pending.empty())
            {
                break;
            }
            Register = Pending.front();
            Pending.pop_front();
        }
        Register();
    }
}

UObject* FindRecord(FRegistry& Reg, UObject* Outer, FName Name)
{
    // Linear scan matching both outer and name. Callers must hold the registry lock.
    for (const auto& Record : Reg.Records)
    {
        if (Record->GetOuter() == Outer && Record->GetFName() == Name)
        {
            return Record.get();
        }
    }
    return nullptr;
}

template <class T>
T* AddRecord(FRegistry& Reg, std::unique_ptr<T> Record)
{
    // The registry keeps ownership. The returned pointer stays valid because records are never
    // removed.
    T* Result = Record.get();
    Reg.Records.push_back(std::move(Record));
    return Result;
}

} // namespace

// UObject

UObject::UObject(const FObjectInitializer& ObjectInitializer)
    : ClassPrivate(ObjectInitializer.Class), OuterPrivate(ObjectInitializer.Outer), NamePrivate(ObjectInitializer.Name)
{
    // Lets StaticConstructObject confirm that the constructor chain reached UObject.
    ObjectInitializer.Constructed = this;
}

// This constructor sets no name, so the name keeps its default.
UObject::UObject(FVTableHelper& Helper) : ClassPrivate(Helper.Class), OuterPrivate(Helper.Outer) {}

UObject::~UObject() = default;

UClass* UObject::StaticClass()
{
    // The root class, so it has no super class.
    static UClass* const Class = GetOrCreateNativeClass<UObject>(TEXT("/Script/CoreUObject"), TEXT("Object"), nullptr,
                                                                 CLASS_Native | CLASS_Intrinsic);
    return Class;
}

FString UObject::GetPathName() const
{
    if (OuterPrivate == nullptr)
    {
        // For example, "Sub" inside "Obj" inside package "/Game/Map" gives "/Game/Map.Obj:Sub":
        // '.' after a package, ':' after any other outer.
        return GetName();
    }
    const bool bOuterIsPackage = dynamic_cast<const UPackage*>(OuterPrivate) != nullptr;
    return OuterPrivate->GetPathName() + (bOuterIsPackage ? TEXT(".") : TEXT(":")) + GetName();
}

bool UObject::IsA(const UClass* SomeBase) const
{
    // An object with no class is never an instance of anything. IsChildOf counts the class itself.
    return ClassPrivate != nullptr && ClassPrivate->IsChildOf(SomeBase);
}

// Packages and lookup

UPackage* CreatePackage(UObject* Outer, const TCHAR* PackageName)
{
    // Packages exist only at top level, so an outer is a check failure.
    check(Outer == nullptr);
    check(PackageName != nullptr && PackageName[0] != 0);
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    if (UPackage* Existing = dynamic_cast<UPackage*>(FindRecord(Reg, nullptr, FName(PackageName))))
    {
        return Existing;
    }
    return AddRecord(Reg, std::make_unique<UPackage>(FName(PackageName)));
}

UPackage* FindPackage(UObject* Outer, const TCHAR* PackageName)
{
    // A non-null outer always gives null, because packages are only top-level records.
    return Outer == nullptr ? FindObject<UPackage>(nullptr, PackageName) : nullptr;
}

UPackage* GetTransientPackage()
{
    // Created on first use. Objects made without an outer live here.
    static UPackage* const Transient = CreatePackage(nullptr, TEXT("/Engine/Transient"));
    return Transient;
}

UObject* StaticFindObject(UObject* Outer, const TCHAR* Name)
{
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // Names compare through FName, so the lookup ignores ASCII case. Only registry records are
    // searched.
    return FindRecord(Reg, Outer, FName(Name));
}

// Objects of a class

UObject* StaticConstructObject(UClass* Class, UObject* Outer, FName Name)
{
    check(Class != nullptr && Class->ClassConstructor != nullptr);
    // Size and alignment come from the class. The block comes from FMemory so that DestroyObject
    // can hand it back to FMemory::Free.
    void* Memory = FMemory::Malloc(static_cast<SIZE_T>(Class->GetPropertiesSize()),
                                   static_cast<uint32>(Class->GetMinAlignment()));
    check(Memory != nullptr);
    // A null outer puts the object in the transient package.
    const FObjectInitializer Initializer(Memory, Class, Outer != nullptr ? Outer : GetTransientPackage(), Name);
    Class->ClassConstructor(Initializer);
    // A constructor that does not reach UObject's leaves nothing usable behind.
    check(Initializer.GetConstructedObject() != nullptr);
    // Constructed objects are not added to the registry, so StaticFindObject cannot find them.
    return Initializer.GetConstructedObject();
}

void DestroyObject(UObject* Object)
{
    if (Object != nullptr)
    {
        // Only for objects made by StaticConstructObject. Registry records are owned elsewhere and
        // must not be passed here.
        Object->~UObject();
        FMemory::Free(Object);
    }
}

// Deferred registration

FCompiledInDefer::FCompiledInDefer(UClass* (*InRegister)(), const TCHAR* /*Name*/)
{
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // Only queues the function. It runs at the next ProcessNewlyLoadedUObjects, not while static
    // objects are being constructed.
    Reg.PendingClasses.push_back(InRegister);
}

FCompiledInDeferStruct::FCompiledInDeferStruct(UScriptStruct* (*InRegister)(), const TCHAR* /*PackageName*/,
                                               const TCHAR* /*Name*/)
{
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    Reg.PendingStructs.push_back(InRegister);
}

void ProcessNewlyLoadedUObjects()
{
    FRegistry& Reg = Registry();
    // Every struct queued so far is registered before any queued class.
    RunPending(Reg, Reg.PendingStructs);
    RunPending(Reg, Reg.PendingClasses);
}

// Fields and structs

void UField::SetMetaData(const TCHAR* Key, const TCHAR* Value)
{
    // Keys are FNames, so setting a key again in another ASCII case overwrites the first value.
    const FName KeyName(Key);
    for (FMetaDataEntry& Entry : MetaData)
    {
        if (Entry.Key == KeyName)
        {
            Entry.Value = Value;
            return;
        }
    }
    MetaData.Add(FMetaDataEntry{KeyName, FString(Value)});
}

bool UField::HasMetaData(const TCHAR* Key) const
{
    const FName KeyName(Key);
    for (const FMetaDataEntry& Entry : MetaData)
    {
        if (Entry.Key == KeyName)
        {
            return true;
        }
    }
    return false;
}

const FString& UField::GetMetaData(const TCHAR* Key) const
{
    // A missing key returns a reference to this shared empty string, so callers never get a
    // dangling reference.
    static const FString Empty;
    const FName KeyName(Key);
    for (const FMetaDataEntry& Entry : MetaData)
    {
        if (Entry.Key == KeyName)
        {
            return Entry.Value;
        }
    }
    return Empty;
}

UStruct::UStruct(UObject* InOuter, FName InName, UStruct* InSuperStruct, int32 InSize, int32 InAlignment)
    : UField(InOuter, InName), SuperStruct(InSuperStruct), PropertiesSize(InSize), MinAlignment(InAlignment)
{
}

UStruct::~UStruct() = default;

bool UStruct::IsChildOf(const UStruct* Base) const
{
    // Walks up the super chain starting from itself, so a struct is a child of itself. A null base
    // never matches.
    for (const UStruct* Struct = this; Struct != nullptr; Struct = Struct->SuperStruct)
    {
        if (Struct == Base)
        {
            return true;
        }
    }
    return false;
}

UProperty* UStruct::FindPropertyByName(FName Name) const
{
    // Searches only this struct's own Properties, not the super struct's. Returns null if none
    // matches.
    for (UProperty* Property : Properties)
    {
        if (Property->GetFName() == Name)
        {
            return Property;
        }
    }
    return nullptr;
}

UScriptStruct::ICppStructOps::~ICppStructOps() = default;

void UScriptStruct::DeferCppStructOps(FName Target, ICppStructOps* InCppStructOps)
{
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // Earlier operations stay alive: a struct built before may still point at them.
    Reg.OwnedOps.emplace_back(InCppStructOps);
    // The last operations deferred for a name are the ones any struct of that name finds later.
    Reg.DeferredOps[Target] = InCppStructOps;
}

UScriptStruct::UScriptStruct(UObject* InOuter, FName InName, UScriptStruct* InSuperStruct, EStructFlags InStructFlags)
    : UStruct(InOuter, InName, InSuperStruct, 0, 1), StructFlags(InStructFlags)
{
}

UScriptStruct::ICppStructOps* UScriptStruct::GetCppStructOps() const
{
    if (ICppStructOps* Known = CppStructOps.load())
    {
        // Once found, the pointer is cached and returned without locking. Operations deferred
        // later for the same name do not replace it.
        return Known;
    }
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // Matches on the struct's name alone, not its outer.
    const auto Found = Reg.DeferredOps.find(GetFName());
    if (Found != Reg.DeferredOps.end())
    {
        CppStructOps = Found->second;
    }
    return CppStructOps.load();
}

int32 UScriptStruct::GetPropertiesSize() const
{
    const ICppStructOps* Ops = GetCppStructOps();
    // With no operations found yet, the size is 0 and the alignment is 1.
    return Ops != nullptr ? Ops->GetSize() : 0;
}

int32 UScriptStruct::GetMinAlignment() const
{
    const ICppStructOps* Ops = GetCppStructOps();
    return Ops != nullptr ? Ops->GetAlignment() : 1;
}

UScriptStruct* NewScriptStruct(UObject* Outer, const TCHAR* Name, UScriptStruct* SuperStruct, EStructFlags Flags)
{
    check(Outer != nullptr && Name != nullptr);
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // A second struct with the same name under the same outer is a check failure.
    check(FindRecord(Reg, Outer, FName(Name)) == nullptr);
    UScriptStruct* Struct = AddRecord(Reg, std::make_unique<UScriptStruct>(Outer, FName(Name), SuperStruct, Flags));
    // Binds any operations already deferred for this name straight away.
    Struct->GetCppStructOps();
    return Struct;
}

UClass* GetOrCreateNativeClass(const TCHAR* PackageName, const TCHAR* Name, UClass* SuperClass, int32 Size,
                               int32 Alignment, EClassFlags Flags, UClass::ClassConstructorType Constructor,
                               UClass::ClassVTableHelperCtorCallerType VTableHelperCtorCaller)
{
    // Finds or makes the package before taking the lock. CreatePackage locks on its own.
    UPackage* Package = CreatePackage(nullptr, PackageName);
    FRegistry& Reg = Registry();
    std::lock_guard<std::recursive_mutex> Lock(Reg.Mutex);
    // A later call with the same package and name returns the first class. Its super class, size,
    // flags and constructors are ignored.
    if (UObject* Existing = FindRecord(Reg, Package, FName(Name)))
    {
        UClass* Class = dynamic_cast<UClass*>(Existing);
        // A check failure if the name is already taken by a record that is not a class.
        check(Class != nullptr);
        return Class;
    }
    return AddRecord(Reg, std::make_unique<UClass>(Package, FName(Name), SuperClass, Size, Alignment, Flags, Constructor,
                                                   VTableHelperCtorCaller));
}
