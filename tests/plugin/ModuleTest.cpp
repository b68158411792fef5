// The plug-in as the engine loads it from its folder: its descriptor, its two modules, their
// reflection records, a node its runtime module makes, the graph node of its editor module, and the
// client SDK library that the runtime module loads at first use.
#include "AnimGraphNode_Flowlane.h"
#include "AnimNode_Flowlane.h"
#include "DummyFlowlaneModule.h"
#include "FakeRig.h"
#include "Interfaces/IPluginManager.h"
#include "UE4TestSupport.h"
#include "UObject/UnrealType.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace
{

using FMetaData = std::map<std::string, std::string>;

// Collects the field's metadata into a sorted map. Comparisons then ignore the order of the
// entries, and gtest can print any mismatch. If a key appears twice, the later value is kept.
FMetaData MetaDataOf(const UField& Field)
{
    FMetaData Result;
    for (const FMetaDataEntry& Entry : Field.GetMetaDataEntries())
    {
        Result[TCHAR_TO_ANSI(*Entry.Key.ToString())] = TCHAR_TO_ANSI(*Entry.Value);
    }
    return Result;
}

bool SdkLibraryIsLoaded()
{
    // With RTLD_NOLOAD, dlopen hands back a handle only if the library is already loaded. It never
    // loads it, so the check leaves the state it reports unchanged.
    void* Handle = dlopen(FLOWLANE_SDK_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
    if (Handle == nullptr)
    {
        return false;
    }
    // Closing the handle balances the reference count that the successful dlopen added.
    dlclose(Handle);
    return true;
}

// A loopback port with a socket bound to it but not listening: a connection there is refused.
class FRefusingPort
{
public:
    // The address is zero-filled, so its port is 0 and the system picks a free loopback port.
    // getsockname then reads that port back. The socket never listens, so a connection there is
    // refused.
    FRefusingPort() : Socket(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t Length = sizeof(Address);
        if (Socket >= 0 && bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0 &&
            getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
        {
            // Port is set only if socket, bind and getsockname all succeeded. Otherwise it stays
            // 0, which the tests assert against.
            Port = ntohs(Address.sin_port);
        }
    }
    ~FRefusingPort()
    {
        // Closes only a socket that socket() actually created.
        if (Socket >= 0)
        {
            close(Socket);
        }
    }
    // Copying is deleted so two objects never close the same descriptor.
    FRefusingPort(const FRefusingPort&) = delete;
    FRefusingPort& operator=(const FRefusingPort&) = delete;

    int Port = 0;

private:
    int Socket;
};

} // namespace

// The plug-in is loaded once for the whole suite. Its modules and packages are kept in statics
// that every test reads.
class FlowlaneCoreModule : public testing::Test
{
protected:
    // The engine's start-up: it finds the plug-in in its Plugins folder and loads the modules of the
    // default phase.
    static void SetUpTestSuite()
    {
        FString Why;
        // On failure, Why holds the plug-in manager's reason, and the assertion prints it.
        ASSERT_TRUE(IPluginManager::Get().AddPlugin(FString(FLOWLANE_PLUGIN_DESCRIPTOR), Why)) << TCHAR_TO_ANSI(*Why);
        // Sampled before the modules load, so a later test can show that start-up alone did not
        // load the SDK library.
        bSdkBeforeStartUp = SdkLibraryIsLoaded();
        FLogCapture Log;
        // If loading fails, the first captured log line is printed as the reason.
        ASSERT_TRUE(IPluginManager::Get().LoadModulesForEnabledPlugins(ELoadingPhase::Default))
            << (Log.GetMessages().Num() > 0 ? TCHAR_TO_ANSI(*Log.GetMessages()[0]) : "");
        bSdkAfterStartUp = SdkLibraryIsLoaded();
        Module = FModuleManager::GetModule(FName(TEXT("FlowlaneCore")));
        EditorModule = FModuleManager::GetModule(FName(TEXT("FlowlaneCoreEditor")));
        Package = FindPackage(nullptr, TEXT("/Script/FlowlaneCore"));
        EditorPackage = FindPackage(nullptr, TEXT("/Script/FlowlaneCoreEditor"));
    }
    void SetUp() override
    {
        // An ASSERT in SetUpTestSuite only leaves that function. These per-test checks stop each
        // test before it dereferences a null module or package.
        ASSERT_NE(Module, nullptr);
        ASSERT_NE(EditorModule, nullptr);
        ASSERT_NE(Package, nullptr);
        ASSERT_NE(EditorPackage, nullptr);
    }

    // Looks the node struct up by its reflected name in the runtime package. It returns null if
    // that package did not register it.
    static UScriptStruct* NodeStruct() { return FindObject<UScriptStruct>(Package, TEXT("AnimNode_Flowlane")); }

    static IModuleInterface* Module;
    static IModuleInterface* EditorModule;
    static UPackage* Package;
    static UPackage* EditorPackage;
    static bool bSdkBeforeStartUp;
    static bool bSdkAfterStartUp;
};

IModuleInterface* FlowlaneCoreModule::Module = nullptr;
IModuleInterface* FlowlaneCoreModule::EditorModule = nullptr;
UPackage* FlowlaneCoreModule::Package = nullptr;
UPackage* FlowlaneCoreModule::EditorPackage = nullptr;
// Both flags start true. If start-up stops before sampling, the test that expects false fails
// instead of passing.
bool FlowlaneCoreModule::bSdkBeforeStartUp = true;
bool FlowlaneCoreModule::bSdkAfterStartUp = true;

TEST_F(FlowlaneCoreModule, TheDescriptorEnablesTheRuntimeAndTheEditorModule)
{
    const TSharedPtr<IPlugin> Plugin = IPluginManager::Get().FindPlugin(TEXT("BrantixFlowlane"));
    ASSERT_TRUE(Plugin.IsValid());
    const FPluginDescriptor& Descriptor = Plugin->GetDescriptor();
    EXPECT_TRUE(Descriptor.bEnabledByDefault);
    EXPECT_EQ(Descriptor.FileVersion, 3);
    ASSERT_EQ(Descriptor.Modules.Num(), 2);
    EXPECT_EQ(Descriptor.Modules[0].Name, FName(TEXT("FlowlaneCore")));
    EXPECT_EQ(Descriptor.Modules[0].Type, EHostType::Runtime);
    EXPECT_EQ(Descriptor.Modules[1].Name, FName(TEXT("FlowlaneCoreEditor")));
    EXPECT_EQ(Descriptor.Modules[1].Type, EHostType::Editor);
    for (const FModuleDescriptor& Described : Descriptor.Modules)
    {
        EXPECT_EQ(Described.LoadingPhase, ELoadingPhase::Default);
        // Each module allows Win64 as its only platform.
        EXPECT_EQ(Described.WhitelistPlatforms, TArray<FString>{TEXT("Win64")});
    }
    EXPECT_FALSE(EditorModule->IsGameModule());
}

// The module links the library delay-loaded: loading and starting the module loads nothing of it;
// a node's first Initialize loads it from the plug-in's binaries folder.
TEST_F(FlowlaneCoreModule, TheClientSdkLibraryIsLoadedAtTheFirstUseNotAtStartUp)
{
    EXPECT_FALSE(bSdkBeforeStartUp);
    EXPECT_FALSE(bSdkAfterStartUp);

    // The node is made in raw memory through its struct operations, without calling its C++
    // constructor directly.
    UScriptStruct::ICppStructOps* Ops = NodeStruct()->GetCppStructOps();
    ASSERT_NE(Ops, nullptr);
    void* Memory = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    Ops->Construct(Memory);
    EXPECT_FALSE(SdkLibraryIsLoaded()); // a node that is only made calls nothing of the SDK
    FRefusingPort Refusing;
    ASSERT_NE(Refusing.Port, 0);
    // The server is the loopback port that refuses connections. The connect attempt then fails at
    // once, with no server involved.
    static_cast<FAnimNode_Flowlane*>(Memory)->ServerName = TEXT("127.0.0.1");
    static_cast<FAnimNode_Flowlane*>(Memory)->PortNumber = FString(std::to_string(Refusing.Port).c_str());
    FAnimNode_Base& Node = *static_cast<FAnimNode_Flowlane*>(Memory);
    FFakeRig Rig;
    FLogCapture Capture;
    // Initialize is the node's first use, and the check after it expects the library to be loaded
    // at that point.
    Node.Initialize(FAnimationInitializeContext(Rig.Proxy.get()));
    EXPECT_TRUE(SdkLibraryIsLoaded());
    // A stream object exists even though the connection was refused.
    EXPECT_NE(static_cast<FAnimNode_Flowlane*>(Memory)->Stream, nullptr);
    // No captured message may mention the SDK library. A failure to load it would show up there.
    for (const FString& Message : Capture.GetMessages())
    {
        EXPECT_EQ(std::string(TCHAR_TO_ANSI(*Message)).find("client SDK library"), std::string::npos);
    }
    // The node is destructed through the same operations before its memory is freed.
    Ops->Destruct(Memory);
    FMemory::Free(Memory);
}

TEST_F(FlowlaneCoreModule, TheEditorModuleRegisteredTheGraphNodeThatHoldsTheNode)
{
    UClass* Class = FindObject<UClass>(EditorPackage, TEXT("AnimGraphNode_Flowlane"));
    ASSERT_NE(Class, nullptr);
    EXPECT_EQ(Class->GetSuperClass(), UAnimGraphNode_Base::StaticClass());
    EXPECT_TRUE(Class->HasAnyClassFlags(CLASS_Native));
    EXPECT_TRUE(Class->HasAnyClassFlags(CLASS_RequiredAPI));
    // The reflected size must equal the C++ size, so the record matches the compiled class.
    EXPECT_EQ(Class->GetPropertiesSize(), static_cast<int32>(sizeof(UAnimGraphNode_Flowlane)));

    const TArray<UProperty*>& Properties = Class->GetProperties();
    // The graph node reflects exactly one property, the runtime node it holds.
    ASSERT_EQ(Properties.Num(), 1);
    const auto* NodeProperty = dynamic_cast<const UStructProperty*>(Properties[0]);
    ASSERT_NE(NodeProperty, nullptr);
    EXPECT_STREQ(*NodeProperty->GetFName().ToString(), TEXT("Node"));
    EXPECT_EQ(NodeProperty->Struct, NodeStruct());
    EXPECT_STREQ(*NodeProperty->Struct->GetPathName(), TEXT("/Script/FlowlaneCore.AnimNode_Flowlane"));
    // Outside the assertion: clang drops the macro's warning pragmas inside another macro's arguments.
    const int32 NodeOffset = STRUCT_OFFSET(UAnimGraphNode_Flowlane, Node);
    EXPECT_EQ(NodeProperty->GetOffset(), NodeOffset);
    // The property is editable and carries no other flag.
    EXPECT_EQ(NodeProperty->GetPropertyFlags(), CPF_Edit);
    EXPECT_EQ(MetaDataOf(*NodeProperty),
              (FMetaData{{"Category", "Settings"}, {"ModuleRelativePath", "Classes/AnimGraphNode_Flowlane.h"}}));

    // What the editor shows and how it finds the runtime node to compile.
    UObject* Made = StaticConstructObject(Class, EditorPackage, FName(TEXT("GraphNode")));
    ASSERT_NE(Made, nullptr);
    const auto* GraphNode = static_cast<const UAnimGraphNode_Base*>(Made);
    // The graph node finds its runtime node through the same property and struct the reflection
    // records name.
    EXPECT_EQ(GraphNode->GetFNodeProperty(), NodeProperty);
    EXPECT_EQ(GraphNode->GetFNodeType(), NodeStruct());
    // All three title kinds give the same text.
    for (const ENodeTitleType::Type TitleType : {ENodeTitleType::FullTitle, ENodeTitleType::ListView, ENodeTitleType::MenuTitle})
    {
        EXPECT_STREQ(*GraphNode->GetNodeTitle(TitleType).ToString(), TEXT("Flowlane Stream")) << TitleType;
    }
    EXPECT_STREQ(*GraphNode->GetNodeCategory(), TEXT("Brantix Flowlane"));
    EXPECT_STREQ(*GraphNode->GetMenuCategory().ToString(), TEXT("Brantix Flowlane"));
    const std::string Tooltip = TCHAR_TO_ANSI(*GraphNode->GetTooltipText().ToString());
    EXPECT_NE(Tooltip.find("reference pose"), std::string::npos) << Tooltip;
    // The node's runtime struct, found as the engine finds it, starts with its defaults.
    const auto& Held = *NodeProperty->ContainerPtrToValuePtr<FAnimNode_Flowlane>(static_cast<const void*>(Made));
    EXPECT_EQ(Held.importScale, 1.0f);
    EXPECT_TRUE(Held.IsStreamYUp);
    EXPECT_EQ(Held.Stream, nullptr);
    DestroyObject(Made);
}

TEST_F(FlowlaneCoreModule, AnswersAsAGameModuleInACompiledInPackage)
{
    // The runtime module answers true where the editor module answered false.
    EXPECT_TRUE(Module->IsGameModule());
    EXPECT_TRUE(Module->SupportsDynamicReloading());
    EXPECT_TRUE(Module->SupportsAutomaticShutdown());
    EXPECT_TRUE(Package->HasAnyPackageFlags(PKG_CompiledIn));
}

TEST_F(FlowlaneCoreModule, RegisteredTheNodeStructWithItsSixPropertiesInOrder)
{
    UScriptStruct* Struct = NodeStruct();
    ASSERT_NE(Struct, nullptr);
    EXPECT_STREQ(*Struct->GetPathName(), TEXT("/Script/FlowlaneCore.AnimNode_Flowlane"));
    EXPECT_EQ(Struct->GetSuperStruct(), FAnimNode_Base::StaticStruct());
    EXPECT_TRUE(Struct->HasAnyStructFlags(STRUCT_Native));
    EXPECT_TRUE(Struct->HasAnyStructFlags(STRUCT_RequiredAPI));
    EXPECT_EQ(Struct->GetPropertiesSize(), static_cast<int32>(sizeof(FAnimNode_Flowlane)));
    // The struct's minimum alignment is 8 bytes.
    EXPECT_EQ(Struct->GetMinAlignment(), 8);
    EXPECT_EQ(MetaDataOf(*Struct), (FMetaData{{"ModuleRelativePath", "Classes/AnimNode_Flowlane.h"}}));

    const std::string Header = "Classes/AnimNode_Flowlane.h";
    // The three server strings and IsStreamYUp share one set of metadata. importScale adds its
    // display name on top.
    const FMetaData Setting = {{"Category", "Server"}, {"PinShownByDefault", ""}, {"ModuleRelativePath", Header}};
    FMetaData Scale = Setting;
    Scale["DisplayName"] = "Unit Conversion";
    const struct
    {
        const TCHAR* Name;
        int32 Offset;
        FMetaData MetaData;
    } Expected[] = {
        {TEXT("InPose"),
         STRUCT_OFFSET(FAnimNode_Flowlane, InPose),
         {{"ToolTip", "The input pose is segmented into two:\n- The FK input pose that serves as a bias for the solver.\n"
                      "- The task targets appended at the end.\nUPROPERTY(EditAnywhere, BlueprintReadWrite, "
                      "Category=Links)"},
          {"ModuleRelativePath", Header}}},
        {TEXT("ServerName"), STRUCT_OFFSET(FAnimNode_Flowlane, ServerName), Setting},
        {TEXT("PortNumber"), STRUCT_OFFSET(FAnimNode_Flowlane, PortNumber), Setting},
        {TEXT("SubjectName"), STRUCT_OFFSET(FAnimNode_Flowlane, SubjectName), Setting},
        {TEXT("importScale"), STRUCT_OFFSET(FAnimNode_Flowlane, importScale), Scale},
        {TEXT("IsStreamYUp"), STRUCT_OFFSET(FAnimNode_Flowlane, IsStreamYUp), Setting},
    };
    const TArray<UProperty*>& Properties = Struct->GetProperties();
    // Exactly six properties, checked below in declaration order.
    ASSERT_EQ(Properties.Num(), 6);
    for (int32 i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(TCHAR_TO_ANSI(Expected[i].Name));
        EXPECT_EQ(Properties[i]->GetFName(), FName(Expected[i].Name));
        // FName comparison ignores case, so the exact spelling is checked separately as a string.
        EXPECT_STREQ(*Properties[i]->GetFName().ToString(), Expected[i].Name); // the spelling too
        EXPECT_EQ(Properties[i]->GetOffset(), Expected[i].Offset);
        // Only InPose is transient. The other five are plain editable settings.
        EXPECT_EQ(Properties[i]->GetPropertyFlags(), i == 0 ? CPF_Transient : CPF_Edit);
        EXPECT_EQ(MetaDataOf(*Properties[i]), Expected[i].MetaData);
    }
    const auto* InPose = dynamic_cast<const UStructProperty*>(Properties[0]);
    ASSERT_NE(InPose, nullptr);
    EXPECT_EQ(InPose->Struct, FPoseLink::StaticStruct());
    // Properties 1 to 3 (ServerName, PortNumber, SubjectName) are strings.
    for (int32 i = 1; i <= 3; ++i)
    {
        EXPECT_NE(dynamic_cast<const UStrProperty*>(Properties[i]), nullptr) << i;
    }
    EXPECT_NE(dynamic_cast<const UFloatProperty*>(Properties[4]), nullptr);
    const auto* YUp = dynamic_cast<const UBoolProperty*>(Properties[5]);
    ASSERT_NE(YUp, nullptr);
    // IsStreamYUp is a native bool, not a bitfield.
    EXPECT_TRUE(YUp->IsNativeBool());
}

TEST_F(FlowlaneCoreModule, TheStructOperationsMakeNodesWithTheDefaults)
{
    UScriptStruct* Struct = NodeStruct();
    ASSERT_NE(Struct, nullptr);
    UScriptStruct::ICppStructOps* Ops = Struct->GetCppStructOps();
    ASSERT_NE(Ops, nullptr);
    const TArray<UProperty*>& P = Struct->GetProperties();
    ASSERT_EQ(P.Num(), 6);

    // Baseline for the allocation count. After everything is destructed and freed it must be back
    // here, so construction, copying and destruction leave nothing allocated.
    const int64 Live = FMemory::GetLiveAllocationCount();
    void* Node = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    void* Copy = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    Ops->Construct(Node);
    Ops->Construct(Copy);
    for (int32 i = 1; i <= 3; ++i)
    {
        // Fresh nodes start with empty server, port and subject, an import scale of 1 and a Y-up
        // stream.
        EXPECT_TRUE(static_cast<const UStrProperty*>(P[i])->GetPropertyValue_InContainer(Node).IsEmpty()) << i;
    }
    EXPECT_EQ(static_cast<const UFloatProperty*>(P[4])->GetPropertyValue_InContainer(Node), 1.0f);
    EXPECT_TRUE(static_cast<const UBoolProperty*>(P[5])->GetPropertyValue_InContainer(Node));

    // The values are set through reflection, at the property offsets, as the editor would set
    // them.
    static_cast<const UStrProperty*>(P[3])->SetPropertyValue_InContainer(Node, FString(TEXT("Actor")));
    static_cast<const UFloatProperty*>(P[4])->SetPropertyValue_InContainer(Node, 2.0f);
    // Copies one node from Node into Copy. The copy then shows the subject and scale set above.
    Ops->Copy(Copy, Node, 1);
    EXPECT_STREQ(*static_cast<const UStrProperty*>(P[3])->GetPropertyValue_InContainer(Copy), TEXT("Actor"));
    EXPECT_EQ(static_cast<const UFloatProperty*>(P[4])->GetPropertyValue_InContainer(Copy), 2.0f);
    Ops->Destruct(Node);
    Ops->Destruct(Copy);
    FMemory::Free(Node);
    FMemory::Free(Copy);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live);
}

TEST_F(FlowlaneCoreModule, RegisteredThePlaceholderClassWithBothConstructors)
{
    UClass* Class = FindObject<UClass>(Package, TEXT("DummyFlowlaneModule"));
    ASSERT_NE(Class, nullptr);
    EXPECT_EQ(Class->GetSuperClass(), UObject::StaticClass());
    EXPECT_TRUE(Class->HasAnyClassFlags(CLASS_Native));
    EXPECT_EQ(Class->GetPropertiesSize(), static_cast<int32>(sizeof(UDummyFlowlaneModule)));
    EXPECT_EQ(MetaDataOf(*Class),
              (FMetaData{{"IncludePath", "DummyFlowlaneModule.h"},
                         {"ModuleRelativePath", "Classes/DummyFlowlaneModule.h"},
                         {"ToolTip", "@TODO: This class is a junk class, temporarily required due to a bug in the "
                                     "UnrealHeaderTool"}}));

    // The class can be made as an ordinary object of itself.
    UObject* Made = StaticConstructObject(Class, Package, FName(TEXT("Made")));
    ASSERT_NE(Made, nullptr);
    EXPECT_EQ(Made->GetClass(), Class);
    EXPECT_TRUE(Made->IsA(UObject::StaticClass()));
    DestroyObject(Made);

    FVTableHelper Helper;
    // The vtable-helper constructor also makes an instance of the class, placed in the transient
    // package.
    UObject* ForVTable = Class->ClassVTableHelperCtorCaller(Helper);
    ASSERT_NE(ForVTable, nullptr);
    EXPECT_EQ(ForVTable->GetClass(), Class);
    EXPECT_EQ(ForVTable->GetOuter(), GetTransientPackage());
    DestroyObject(ForVTable);
}

// No server answers: the node puts out the skeleton's reference pose, turned at the root, and
// says on each evaluation that its binding has no stream; below Error it says nothing.
TEST_F(FlowlaneCoreModule, ANodeWithoutAServerPutsOutTheTurnedReferencePose)
{
    UScriptStruct* Struct = NodeStruct();
    ASSERT_NE(Struct, nullptr);
    UScriptStruct::ICppStructOps* Ops = Struct->GetCppStructOps();
    ASSERT_NE(Ops, nullptr);
    FRefusingPort Refusing;
    ASSERT_NE(Refusing.Port, 0);

    // Baseline taken before the node exists. The count afterward shows what Initialize allocated.
    const int64 Live = FMemory::GetLiveAllocationCount();
    void* Memory = FMemory::Malloc(static_cast<SIZE_T>(Ops->GetSize()), static_cast<uint32>(Ops->GetAlignment()));
    Ops->Construct(Memory);
    const TArray<UProperty*>& P = Struct->GetProperties();
    static_cast<const UStrProperty*>(P[1])->SetPropertyValue_InContainer(Memory, FString(TEXT("127.0.0.1")));
    static_cast<const UStrProperty*>(P[2])->SetPropertyValue_InContainer(
        Memory, FString(std::to_string(Refusing.Port).c_str()));
    static_cast<const UStrProperty*>(P[3])->SetPropertyValue_InContainer(Memory, FString(TEXT("Actor")));
    FAnimNode_Base& Node = *static_cast<FAnimNode_Flowlane*>(Memory);

    FFakeRig Rig;
    FLogCapture Capture;
    Node.Initialize(FAnimationInitializeContext(Rig.Proxy.get()));
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live + 2); // the node and its stream object

    // The expected root is its reference transform multiplied by a rotation about the X axis, in
    // that order. The other bones keep their reference transforms.
    TArray<FTransform> Expected = Rig.Skeleton.GetRefLocalPoses();
    Expected[0] = Expected[0] * FTransform(FQuat(-0.70710677f, -0.0f, -0.0f, 0.70710677f));
    FLogCategoryBase* Category = FindLogCategory(FName(TEXT("LogFlowlaneCore")));
    ASSERT_NE(Category, nullptr);
    // The message appears under Warning and Error and not under Fatal, which places it at Error
    // level.
    for (const ELogVerbosity::Type Verbosity : {ELogVerbosity::Warning, ELogVerbosity::Error, ELogVerbosity::Fatal})
    {
        Category->SetVerbosity(Verbosity);
        // Clearing on each pass means each pass counts only its own evaluation's messages.
        Capture.Clear();
        Node.Update(FAnimationUpdateContext(Rig.Proxy.get()));
        FPoseContext Output(Rig.Proxy.get());
        Node.Evaluate(Output);
        ASSERT_EQ(Output.Pose.GetNumBones(), FFakeRig::NumBones);
        // The root to the bit: the turn and the product's order show there.
        EXPECT_TRUE(TransformsIdentical(Output.Pose.GetBones()[0], Expected[0]));
        for (int32 i = 1; i < FFakeRig::NumBones; ++i)
        {
            EXPECT_TRUE(TransformsNear(Output.Pose.GetBones()[i], Expected[i])) << i;
        }
        const TArray<FString> Messages = Capture.GetMessages();
        if (Verbosity == ELogVerbosity::Fatal)
        {
            EXPECT_EQ(Messages.Num(), 0);
        }
        else
        {
            ASSERT_EQ(Messages.Num(), 1);
            EXPECT_STREQ(*Messages[0], TEXT("BrantixStream object is not valid"));
        }
    }
    // The category is set back to Warning, so later tests do not run with it at Fatal.
    Category->SetVerbosity(ELogVerbosity::Warning);

    // Destruction releases the stream object along with the node, so the count returns to the
    // baseline.
    Ops->Destruct(Memory);
    FMemory::Free(Memory);
    EXPECT_EQ(FMemory::GetLiveAllocationCount(), Live);
}
