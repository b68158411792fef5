// Reflection records of the module: its package, the node struct with its properties, the placeholder class.
#include "AnimNode_Flowlane.h"
#include "DummyFlowlaneModule.h"

// These exported construct functions are defined further down. Their declarations let the helpers
// in the unnamed namespace call them first.
FLOWLANECORE_API UPackage* Z_Construct_UPackage__Script_FlowlaneCore();
FLOWLANECORE_API UScriptStruct* Z_Construct_UScriptStruct_FAnimNode_Flowlane();
FLOWLANECORE_API UClass* Z_Construct_UClass_UDummyFlowlaneModule_NoRegister();
FLOWLANECORE_API UClass* Z_Construct_UClass_UDummyFlowlaneModule();

namespace
{

const TCHAR* const PackageName = TEXT("/Script/FlowlaneCore");

UPackage* MakePackage()
{
    // PKG_CompiledIn marks the package as created from native code rather than loaded from disk.
    UPackage* Package = CreatePackage(nullptr, PackageName);
    Package->SetPackageFlags(PKG_CompiledIn);
    return Package;
}

// This mirrors the header's meta for each Server setting. PinShownByDefault is a flag whose
// presence matters, so it gets an empty value. DisplayName is set only when given, which here is
// just importScale's "Unit Conversion".
void SetSettingMetaData(UProperty* Property, const TCHAR* DisplayName)
{
    Property->SetMetaData(TEXT("Category"), TEXT("Server"));
    if (DisplayName != nullptr)
    {
        Property->SetMetaData(TEXT("DisplayName"), DisplayName);
    }
    Property->SetMetaData(TEXT("PinShownByDefault"), TEXT(""));
    Property->SetMetaData(TEXT("ModuleRelativePath"), TEXT("Classes/AnimNode_Flowlane.h"));
}

UScriptStruct* MakeAnimNodeStruct()
{
    UScriptStruct* Struct = NewScriptStruct(Z_Construct_UPackage__Script_FlowlaneCore(), TEXT("AnimNode_Flowlane"),
                                            FAnimNode_Base::StaticStruct(), STRUCT_Native | STRUCT_RequiredAPI);
    Struct->SetMetaData(TEXT("ModuleRelativePath"), TEXT("Classes/AnimNode_Flowlane.h"));

    // InPose is registered transient and without CPF_Edit, so it is neither saved nor shown among
    // the settings.
    UProperty* InPose = Struct->AddProperty<UStructProperty>(
        TEXT("InPose"), STRUCT_OFFSET(FAnimNode_Flowlane, InPose), CPF_Transient, FPoseLink::StaticStruct());
    // The tooltip repeats the header's doc comment word for word, including the commented-out
    // UPROPERTY text inside it.
    InPose->SetMetaData(TEXT("ToolTip"),
                        TEXT("The input pose is segmented into two:\n- The FK input pose that serves as a bias for the "
                             "solver.\n- The task targets appended at the end.\nUPROPERTY(EditAnywhere, "
                             "BlueprintReadWrite, Category=Links)"));
    InPose->SetMetaData(TEXT("ModuleRelativePath"), TEXT("Classes/AnimNode_Flowlane.h"));

    SetSettingMetaData(Struct->AddProperty<UStrProperty>(TEXT("ServerName"), STRUCT_OFFSET(FAnimNode_Flowlane, ServerName),
                                                         CPF_Edit),
                       nullptr);
    SetSettingMetaData(Struct->AddProperty<UStrProperty>(TEXT("PortNumber"), STRUCT_OFFSET(FAnimNode_Flowlane, PortNumber),
                                                         CPF_Edit),
                       nullptr);
    SetSettingMetaData(Struct->AddProperty<UStrProperty>(TEXT("SubjectName"),
                                                         STRUCT_OFFSET(FAnimNode_Flowlane, SubjectName), CPF_Edit),
                       nullptr);
    SetSettingMetaData(Struct->AddProperty<UFloatProperty>(TEXT("importScale"),
                                                           STRUCT_OFFSET(FAnimNode_Flowlane, importScale), CPF_Edit),
                       TEXT("Unit Conversion"));
    SetSettingMetaData(Struct->AddProperty<UBoolProperty>(TEXT("IsStreamYUp"),
                                                          STRUCT_OFFSET(FAnimNode_Flowlane, IsStreamYUp), CPF_Edit),
                       nullptr);
    return Struct;
}

UClass* MakeDummyClass()
{
    // The package is constructed before the class is fetched, so the class's outer exists by the
    // time it is created.
    Z_Construct_UPackage__Script_FlowlaneCore();
    UClass* Class = UDummyFlowlaneModule::StaticClass();
    Class->SetMetaData(TEXT("IncludePath"), TEXT("DummyFlowlaneModule.h"));
    Class->SetMetaData(TEXT("ModuleRelativePath"), TEXT("Classes/DummyFlowlaneModule.h"));
    Class->SetMetaData(TEXT("ToolTip"),
                       TEXT("@TODO: This class is a junk class, temporarily required due to a bug in the UnrealHeaderTool"));
    return Class;
}

} // namespace

UPackage* Z_Construct_UPackage__Script_FlowlaneCore()
{
    // The static local is initialised once, on the first call, and later calls return the same
    // package.
    static UPackage* const Package = MakePackage();
    return Package;
}

UScriptStruct* Z_Construct_UScriptStruct_FAnimNode_Flowlane()
{
    static UScriptStruct* const Struct = MakeAnimNodeStruct();
    return Struct;
}

UScriptStruct* FAnimNode_Flowlane::StaticStruct()
{
    return Z_Construct_UScriptStruct_FAnimNode_Flowlane();
}

UDummyFlowlaneModule::UDummyFlowlaneModule(const FObjectInitializer& ObjectInitializer) : UObject(ObjectInitializer) {}

UDummyFlowlaneModule::UDummyFlowlaneModule(FVTableHelper& Helper) : UObject(Helper) {}

UClass* UDummyFlowlaneModule::StaticClass()
{
    // The class object is created once, on the first call.
    // Z_Construct_UClass_UDummyFlowlaneModule_NoRegister returns it without the metadata that
    // MakeDummyClass adds.
    static UClass* const Class = GetOrCreateNativeClass<UDummyFlowlaneModule>(
        PackageName, TEXT("DummyFlowlaneModule"), UObject::StaticClass(), CLASS_Native);
    return Class;
}

UClass* Z_Construct_UClass_UDummyFlowlaneModule_NoRegister()
{
    return UDummyFlowlaneModule::StaticClass();
}

UClass* Z_Construct_UClass_UDummyFlowlaneModule()
{
    // The metadata in MakeDummyClass is set only on the first call, through this static.
    static UClass* const Class = MakeDummyClass();
    return Class;
}

namespace
{

struct FRegisterAnimNodeStructOps
{
    FRegisterAnimNodeStructOps()
    {
        // This runs at module load, during static initialisation. The struct ops let the
        // reflection system construct, destroy and copy the node through its C++ members, so
        // engine copies go through the copy operations that drop the stream object.
        UScriptStruct::DeferCppStructOps(FName(TEXT("AnimNode_Flowlane")),
                                         new UScriptStruct::TCppStructOps<FAnimNode_Flowlane>);
    }
} RegisterAnimNodeStructOps;

// These objects queue the construct functions to be called later in engine startup, not during
// static initialisation.
FCompiledInDeferStruct DeferAnimNodeStruct(&Z_Construct_UScriptStruct_FAnimNode_Flowlane, PackageName,
                                           TEXT("AnimNode_Flowlane"));
FCompiledInDefer DeferDummyClass(&Z_Construct_UClass_UDummyFlowlaneModule, TEXT("UDummyFlowlaneModule"));

} // namespace
