// A module library loaded as the engine loads plug-ins: what it registered, and the state it shares.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "Engine.h"
#include "StandInTestModule.h"
#include "UE4TestSupport.h"

namespace
{

// Returns null when the library is not mapped or lacks the symbol; the pointer is cast to F as it
// is, so F must match the function's real signature.
template <class F>
F ModuleFunction(const char* Name)
{
    // The library is already mapped; this only finds it again.
    void* Handle = dlopen(STANDIN_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    return Handle != nullptr ? reinterpret_cast<F>(dlsym(Handle, Name)) : nullptr;
}

} // namespace

// Loads the module library once for the whole suite, so every test sees the same registered
// objects and module state, and unloads it after the last test.
class UE4Module : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FString Error;
        Module = FModuleManager::LoadModuleFromFile(STANDIN_MODULE_PATH, Error);
        ASSERT_NE(Module, nullptr) << TCHAR_TO_ANSI(*Error);
    }
    static void TearDownTestSuite()
    {
        FModuleManager::UnloadModule(Module);
        Module = nullptr;
    }
    // An ASSERT in SetUpTestSuite ends only that function, so each test checks Module again and
    // fails when the load failed.
    void SetUp() override { ASSERT_NE(Module, nullptr); }

    static IModuleInterface* Module;
};

IModuleInterface* UE4Module::Module = nullptr;

TEST_F(UE4Module, AnswersAsADefaultGameModule)
{
    // The loaded module answers true to all three, whereas FDefaultModuleImpl reports that it is
    // not a game module.
    EXPECT_TRUE(Module->IsGameModule());
    EXPECT_TRUE(Module->SupportsDynamicReloading());
    EXPECT_TRUE(Module->SupportsAutomaticShutdown());
    EXPECT_FALSE(FDefaultModuleImpl().IsGameModule());
}

TEST_F(UE4Module, RegisteredItsStructWithPropertiesInOrderAndTheirFlagsAndMetadata)
{
    // The module's types live in package /Script/StandInTest, flagged as compiled in; objects are
    // named without the F prefix, so FAnimNode_StandIn is found as AnimNode_StandIn.
    UPackage* Package = FindPackage(nullptr, TEXT("/Script/StandInTest"));
    ASSERT_NE(Package, nullptr);
    EXPECT_TRUE(Package->HasAnyPackageFlags(PKG_CompiledIn));

    UScriptStruct* Struct = FindObject<UScriptStruct>(Package, TEXT("AnimNode_StandIn"));
    ASSERT_NE(Struct, nullptr);
    EXPECT_STREQ(*Struct->GetPathName(), TEXT("/Script/StandInTest.AnimNode_StandIn"));
    EXPECT_EQ(Struct->GetSuperStruct(), FAnimNode_Base::StaticStruct());
    EXPECT_STREQ(*FAnimNode_Base::StaticStruct()->GetPathName(), TEXT("/Script/Engine.AnimNode_Base"));
    EXPECT_TRUE(Struct->HasAnyStructFlags(STRUCT_Native));
    EXPECT_TRUE(Struct->HasAnyStructFlags(STRUCT_RequiredAPI));
    // The reflected size and alignment match the native struct, so the registered offsets can be
    // used on real instances.
    EXPECT_EQ(Struct->GetPropertiesSize(), static_cast<int32>(sizeof(FAnimNode_StandIn)));
    EXPECT_EQ(Struct->GetMinAlignment(), 8);
    EXPECT_STREQ(*Struct->GetMetaData(TEXT("ModuleRelativePath")), TEXT("Classes/AnimNode_StandIn.h"));

    const TArray<UProperty*>& Properties = Struct->GetProperties();
    ASSERT_EQ(Properties.Num(), 4);
    const struct
    {
        const TCHAR* Name;
        int32 Offset;
        EPropertyFlags Flags;
    } Expected[] = {
        {TEXT("InPose"), STRUCT_OFFSET(FAnimNode_StandIn, InPose), CPF_Transient},
        {TEXT("ServerName"), STRUCT_OFFSET(FAnimNode_StandIn, ServerName), CPF_Edit},
        {TEXT("importScale"), STRUCT_OFFSET(FAnimNode_StandIn, importScale), CPF_Edit},
        {TEXT("IsStreamYUp"), STRUCT_OFFSET(FAnimNode_StandIn, IsStreamYUp), CPF_Edit},
    };
    // Properties come in declaration order, each at its native offset, with exactly the listed
    // flags and owned by the struct.
    for (int32 i = 0; i < Properties.Num(); ++i)
    {
        EXPECT_EQ(Properties[i]->GetFName(), FName(Expected[i].Name));
        EXPECT_EQ(Properties[i]->GetOffset(), Expected[i].Offset) << i;
        EXPECT_EQ(Properties[i]->GetPropertyFlags(), Expected[i].Flags) << i;
        EXPECT_EQ(Properties[i]->GetOuter(), Struct);
    }
    const auto* InPose = dynamic_cast<const UStructProperty*>(Properties[0]);
    ASSERT_NE(InPose, nullptr);
    EXPECT_EQ(InPose->Struct, FPoseLink::StaticStruct());
    EXPECT_EQ(FPoseLink::StaticStruct()->GetSuperStruct(), FPoseLinkBase::StaticStruct());
    EXPECT_FALSE(InPose->HasMetaData(TEXT("Category")));
    EXPECT_NE(dynamic_cast<const UStrProperty*>(Properties[1]), nullptr);
    EXPECT_NE(dynamic_cast<const UFloatProperty*>(Properties[2]), nullptr);
    const auto* YUp = dynamic_cast<const UBoolProperty*>(Properties[3]);
    ASSERT_NE(YUp, nullptr);
    // A bool property over a native bool takes one byte.
    EXPECT_TRUE(YUp->IsNativeBool());
    EXPECT_EQ(YUp->GetElementSize(), 1);

    const UProperty* Scale = Properties[2];
    // A property's path joins the struct path and its name with ':'. importScale holds three
    // metadata entries, with Category first. PinShownByDefault is present with an empty value, and
    // an absent key also reads as empty, which only HasMetaData tells apart.
    EXPECT_STREQ(*Scale->GetPathName(), TEXT("/Script/StandInTest.AnimNode_StandIn:importScale"));
    ASSERT_EQ(Scale->GetMetaDataEntries().Num(), 3);
    EXPECT_EQ(Scale->GetMetaDataEntries()[0].Key, FName(TEXT("Category")));
    EXPECT_STREQ(*Scale->GetMetaData(TEXT("Category")), TEXT("Server"));
    EXPECT_STREQ(*Scale->GetMetaData(TEXT("DisplayName")), TEXT("Unit Conversion"));
    EXPECT_TRUE(Scale->HasMetaData(TEXT("PinShownByDefault")));
    EXPECT_TRUE(Scale->GetMetaData(TEXT("PinShownByDefault")).IsEmpty());
    EXPECT_FALSE(Properties[1]->HasMetaData(TEXT("DisplayName")));
    EXPECT_TRUE(Properties[1]->GetMetaData(TEXT("DisplayName")).IsEmpty());
}

TEST_F(UE4Module, StructOperationsBuildCopyAndDestroyWithTheNativeDefaults)
{
    UScriptStruct* Struct = FindObject<UScriptStruct>(FindPackage(nullptr, TEXT("/Script/StandInTest")),
                                                      TEXT("AnimNode_StandIn"));
    ASSERT_NE(Struct, nullptr);
    UScriptStruct::ICppStructOps* Ops = Struct->GetCppStructOps();
    ASSERT_NE(Ops, nullptr);
    const TArray<UProperty*>& P = Struct->GetProperties();

    // The ops' size and alignment give raw storage, and Construct runs the native default
    // constructor, whose values are checked below: empty ServerName, importScale 2.5, IsStreamYUp
    // true. Every Construct is matched by a Destruct before Free, since the FString holds memory
    // of its own.
    void* Node = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    void* Copy = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    Ops->Construct(Node);
    Ops->Construct(Copy);
    EXPECT_TRUE(static_cast<const UStrProperty*>(P[1])->GetPropertyValue_InContainer(Node).IsEmpty());
    EXPECT_EQ(static_cast<const UFloatProperty*>(P[2])->GetPropertyValue_InContainer(Node), 2.5f);
    EXPECT_TRUE(static_cast<const UBoolProperty*>(P[3])->GetPropertyValue_InContainer(Node));

    static_cast<const UStrProperty*>(P[1])->SetPropertyValue_InContainer(Node, FString(TEXT("127.0.0.1")));
    static_cast<const UBoolProperty*>(P[3])->SetPropertyValue_InContainer(Node, false);
    // Copies one element from Node into Copy, the string and the bool included.
    Ops->Copy(Copy, Node, 1);
    EXPECT_STREQ(*static_cast<FAnimNode_StandIn*>(Copy)->ServerName, TEXT("127.0.0.1"));
    EXPECT_FALSE(static_cast<FAnimNode_StandIn*>(Copy)->IsStreamYUp);
    Ops->Destruct(Node);
    Ops->Destruct(Copy);
    FMemory::Free(Node);
    FMemory::Free(Copy);
}

TEST_F(UE4Module, RegisteredItsClassWithBothConstructors)
{
    UClass* Class = FindObject<UClass>(FindPackage(nullptr, TEXT("/Script/StandInTest")), TEXT("StandInDummy"));
    ASSERT_NE(Class, nullptr);
    EXPECT_EQ(Class->GetSuperClass(), UObject::StaticClass());
    EXPECT_TRUE(Class->IsChildOf(UObject::StaticClass()));
    EXPECT_TRUE(Class->HasAnyClassFlags(CLASS_Native));
    EXPECT_STREQ(*Class->GetMetaData(TEXT("IncludePath")), TEXT("StandInTestModule.h"));
    EXPECT_EQ(Class->GetPropertiesSize(), static_cast<int32>(sizeof(UStandInDummy)));

    UPackage* Outer = CreatePackage(nullptr, TEXT("/Game/StandInTestObjects"));
    // Constructed objects take their name under the given outer, here
    // /Game/StandInTestObjects.Made, and Marker 42 shows that the class's own constructor ran.
    UObject* Made = StaticConstructObject(Class, Outer, FName(TEXT("Made")));
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->GetClass(), Class);
    EXPECT_EQ(Made->GetOuter(), Outer);
    EXPECT_STREQ(*Made->GetPathName(), TEXT("/Game/StandInTestObjects.Made"));
    EXPECT_TRUE(Made->IsA(UObject::StaticClass()));
    EXPECT_EQ(dynamic_cast<UStandInDummy*>(Made)->Marker, 42);
    DestroyObject(Made);

    FVTableHelper Helper;
    // The vtable-helper constructor takes no outer, and the object lands in the transient package,
    // /Engine/Transient.
    UObject* ForVTable = Class->ClassVTableHelperCtorCaller(Helper);
    ASSERT_NE(ForVTable, nullptr);
    EXPECT_EQ(ForVTable->GetClass(), Class);
    EXPECT_EQ(ForVTable->GetOuter(), GetTransientPackage());
    EXPECT_STREQ(*GetTransientPackage()->GetName(), TEXT("/Engine/Transient"));
    DestroyObject(ForVTable);
}

TEST_F(UE4Module, SharesTheLogTheCheckHandlerAndTheNameTable)
{
    // These functions live in the module library, so each check below shows that the module and
    // this test see one log, one check handler and one name table.
    const auto Log = ModuleFunction<void (*)(const TCHAR*)>("StandInModuleLog");
    const auto ReadPastEnd = ModuleFunction<int32 (*)()>("StandInModuleReadPastEnd");
    const auto NameIndex = ModuleFunction<int32 (*)(const TCHAR*)>("StandInModuleNameIndex");
    ASSERT_NE(Log, nullptr);
    ASSERT_NE(ReadPastEnd, nullptr);
    ASSERT_NE(NameIndex, nullptr);

    FLogCapture Capture;
    Log(TEXT("hello"));
    FLogCategoryBase* Category = FindLogCategory(FName(TEXT("LogStandInModule")));
    ASSERT_NE(Category, nullptr);
    // Setting the module's category to Fatal silences its next line, so exactly one record reaches
    // the capture; Warning is set back so that later logging is not muted.
    Category->SetVerbosity(ELogVerbosity::Fatal);
    Log(TEXT("silenced"));
    Category->SetVerbosity(ELogVerbosity::Warning);
    const TArray<FLogRecord> Records = Capture.GetRecords();
    ASSERT_EQ(Records.Num(), 1);
    EXPECT_STREQ(*Records[0].Message, TEXT("module says hello"));
    EXPECT_EQ(Records[0].Category, FName(TEXT("LogStandInModule")));
    EXPECT_NE(std::string(TCHAR_TO_ANSI(*Records[0].File)).find("StandInTestModule.cpp"), std::string::npos);

    FThrowingChecks Checks;
    // FThrowingChecks turns failed checks into FCheckFailure exceptions, and that handler also
    // reaches code inside the module.
    EXPECT_THROW(ReadPastEnd(), FCheckFailure);

    // Names compare without case, so the module's lowercase spelling gets the same comparison
    // index as this test's spelling.
    EXPECT_EQ(NameIndex(TEXT("standintestsharedname")), FName(TEXT("StandInTestSharedName")).GetComparisonIndex());
}

TEST(UE4ModuleLoading, RefusesWhatIsNoModule)
{
    FString Error;
    // A missing file and a library without InitializeModule are both refused with null and a
    // reason; the engine library is of the second kind.
    EXPECT_EQ(FModuleManager::LoadModuleFromFile("/nonexistent/libNothing.so", Error), nullptr);
    EXPECT_FALSE(Error.IsEmpty());
    EXPECT_EQ(FModuleManager::LoadModuleFromFile(UE4ENGINE_PATH, Error), nullptr);
    EXPECT_STREQ(*Error, TEXT("the library has no InitializeModule"));
}
