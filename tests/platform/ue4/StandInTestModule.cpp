// A module library for the engine layer's tests: registers a struct and a class the way a plug-in
// does, and exports a log call, a check and a name look-up that run inside the library.
#include "StandInTestModule.h"

DECLARE_LOG_CATEGORY_EXTERN(LogStandInModule, Warning, All);
DEFINE_LOG_CATEGORY(LogStandInModule);

// Creates the package on the first call and returns the same pointer on every later call. Both the
// struct constructor and the class constructor call it, so the package exists whichever of them
// runs first.
UPackage* Z_Construct_UPackage__Script_StandInTest()
{
    static UPackage* Package = nullptr;
    if (Package == nullptr)
    {
        Package = CreatePackage(nullptr, TEXT("/Script/StandInTest"));
        Package->SetPackageFlags(PKG_CompiledIn);
    }
    return Package;
}

// Builds the reflected description of FAnimNode_StandIn once and caches it in the static. The
// early return stops a second call, from StaticStruct or from the deferred registration, from
// adding the properties again.
UScriptStruct* Z_Construct_UScriptStruct_FAnimNode_StandIn()
{
    static UScriptStruct* Struct = nullptr;
    if (Struct != nullptr)
    {
        return Struct;
    }
    Struct = NewScriptStruct(Z_Construct_UPackage__Script_StandInTest(), TEXT("AnimNode_StandIn"),
                             FAnimNode_Base::StaticStruct(), STRUCT_Native | STRUCT_RequiredAPI);
    Struct->SetMetaData(TEXT("ModuleRelativePath"), TEXT("Classes/AnimNode_StandIn.h"));

    // Each property is registered at its member's byte offset inside FAnimNode_StandIn. The pose
    // input is flagged transient and, unlike the three settings below, not CPF_Edit.
    UProperty* InPose = Struct->AddProperty<UStructProperty>(TEXT("InPose"), STRUCT_OFFSET(FAnimNode_StandIn, InPose),
                                                              CPF_Transient, FPoseLink::StaticStruct());
    InPose->SetMetaData(TEXT("ToolTip"), TEXT("The input pose."));
    // The three editable settings get the same Category and PinShownByDefault metadata, so they
    // are listed in a table and tagged in one loop. A null display name means that property gets
    // no DisplayName entry at all.
    const struct
    {
        UProperty* Property;
        const TCHAR* DisplayName;
    } Settings[] = {
        {Struct->AddProperty<UStrProperty>(TEXT("ServerName"), STRUCT_OFFSET(FAnimNode_StandIn, ServerName), CPF_Edit), nullptr},
        {Struct->AddProperty<UFloatProperty>(TEXT("importScale"), STRUCT_OFFSET(FAnimNode_StandIn, importScale), CPF_Edit),
         TEXT("Unit Conversion")},
        {Struct->AddProperty<UBoolProperty>(TEXT("IsStreamYUp"), STRUCT_OFFSET(FAnimNode_StandIn, IsStreamYUp), CPF_Edit),
         nullptr},
    };
    for (const auto& Setting : Settings)
    {
        Setting.Property->SetMetaData(TEXT("Category"), TEXT("Server"));
        if (Setting.DisplayName != nullptr)
        {
            Setting.Property->SetMetaData(TEXT("DisplayName"), Setting.DisplayName);
        }
        Setting.Property->SetMetaData(TEXT("PinShownByDefault"), TEXT(""));
    }
    return Struct;
}

UScriptStruct* FAnimNode_StandIn::StaticStruct()
{
    return Z_Construct_UScriptStruct_FAnimNode_StandIn();
}

// The function-local static runs GetOrCreateNativeClass only on the first call, using C++'s
// thread-safe static initialisation. Every later call returns that same class.
UClass* UStandInDummy::StaticClass()
{
    static UClass* const Class = GetOrCreateNativeClass<UStandInDummy>(
        TEXT("/Script/StandInTest"), TEXT("StandInDummy"), UObject::StaticClass(), CLASS_Native | CLASS_RequiredAPI);
    return Class;
}

// Makes sure the package exists before the class is fetched. The IncludePath metadata is added
// only on the first call, because later calls return the cached pointer.
UClass* Z_Construct_UClass_UStandInDummy()
{
    static UClass* Class = nullptr;
    if (Class == nullptr)
    {
        Z_Construct_UPackage__Script_StandInTest();
        Class = UStandInDummy::StaticClass();
        Class->SetMetaData(TEXT("IncludePath"), TEXT("StandInTestModule.h"));
    }
    return Class;
}

namespace
{

// Its constructor runs while the library's statics are initialised, so the C++ operations for
// FAnimNode_StandIn are queued under the struct's name as soon as the library loads.
struct FRegisterNativeOps
{
    FRegisterNativeOps()
    {
        UScriptStruct::DeferCppStructOps(FName(TEXT("AnimNode_StandIn")),
                                         new UScriptStruct::TCppStructOps<FAnimNode_StandIn>);
    }
} RegisterNativeOps;

// These objects hand the constructor functions to the engine's deferred registration rather than
// calling them at load time. The caching inside each constructor keeps a later repeat call
// harmless.
FCompiledInDeferStruct DeferStruct(&Z_Construct_UScriptStruct_FAnimNode_StandIn, TEXT("/Script/StandInTest"),
                                   TEXT("AnimNode_StandIn"));
FCompiledInDefer DeferClass(&Z_Construct_UClass_UStandInDummy, TEXT("StandInDummy"));

} // namespace

IMPLEMENT_GAME_MODULE(FDefaultGameModuleImpl, StandInTest);

// C linkage lets a test look the function up by its plain name. It logs at Error, which is more
// severe than the category's Warning default, so the line is not filtered out.
extern "C" DLLEXPORT void StandInModuleLog(const TCHAR* Text)
{
    UE_LOG(LogStandInModule, Error, TEXT("module says %s"), Text);
}

extern "C" DLLEXPORT int32 StandInModuleReadPastEnd()
{
    const TArray<int32> One{1};
    return One[1];
}

// Returns the comparison index of the name as it is found or added from inside the library. A test
// can then compare it with the index the executable gets for the same text.
extern "C" DLLEXPORT int32 StandInModuleNameIndex(const TCHAR* Text)
{
    return FName(Text).GetComparisonIndex();
}
