// The header tool's stand-in: what it reads from a module header, what it writes, what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeaderTool.h"

using namespace HeaderTool;

namespace
{

// Shared input for all four tests, and the last test parses every prefix of it. FHelper has no
// USTRUCT or UCLASS, so the parser must pass over it. That includes its doc comment on a plain
// member and the "{" inside a string literal, which must not open a scope. The // comment over
// Scale must not become a ToolTip, and bNotReflected, lacking UPROPERTY, must not become a
// property. Body lines are located with LineOf, so editing this text does not break the line
// checks.
const char* const kHeader = R"(// A node and a class, with what the tool must pass over.
#pragma once

#include "CoreMinimal.h"
#include "Node.generated.h"

class FHelper
{
    /** Documents a member that is no property. */
    int32 Count;
    const char* Brace = "{";
};

/** A node
 * with two lines. */
USTRUCT()
struct GAME_API FNode : public FAnimNode_Base
{
    GENERATED_USTRUCT_BODY()

    /**
     * Input.
     */
    UPROPERTY(Transient)
    FPoseLink InPose;

    // Not documentation.
    UPROPERTY(EditAnywhere, BlueprintReadOnly, Category = "Server", meta = (DisplayName = "A \"quoted\" name", PinShownByDefault))
    float Scale = 1.0f;

    bool bNotReflected;
};

/** @TODO: placeholder */
UCLASS()
class UHolder : public UObject
{
    GENERATED_UCLASS_BODY()

    UPROPERTY(EditAnywhere, Category = Settings)
    FNode Node;

    virtual FText GetTitle() const override;
};
)";

using FMeta = std::vector<std::pair<std::string, std::string>>;

// Copies the entries into plain key/value pairs in their stored order, so each EXPECT_EQ below
// checks order as well as content; every expected list is written in key order, e.g. Category,
// DisplayName, ModuleRelativePath, PinShownByDefault.
FMeta MetaOf(const std::vector<FMetaData>& MetaData)
{
    FMeta Result;
    for (const FMetaData& Entry : MetaData)
    {
        Result.emplace_back(Entry.Key, Entry.Value);
    }
    return Result;
}

// Returns the 1-based line of the first occurrence of What by counting the newlines before it: for
// "a\nb" and "b" it counts one newline and returns 2. What must occur in Text.
int LineOf(const std::string& Text, const std::string& What)
{
    int Line = 1;
    for (size_t i = 0; i < Text.find(What); ++i)
    {
        Line += Text[i] == '\n' ? 1 : 0;
    }
    return Line;
}

} // namespace

TEST(UE4HeaderTool, ReadsTheReflectedTypesTheirPropertiesAndTheirDocumentation)
{
    FHeader Header;
    FError Error;
    // The arguments are the header text, the module name and the module-relative path; on false,
    // Error carries a line and a message, streamed here so that a failure shows why.
    ASSERT_TRUE(ParseHeader(kHeader, "Game", "Classes/Node.h", Header, Error)) << Error.Line << ": " << Error.Message;
    EXPECT_EQ(Header.Path, "Classes/Node.h");
    // FHelper is not counted because it has no USTRUCT or UCLASS; the types come in header order.
    ASSERT_EQ(Header.Types.size(), 2u);

    const FTypeDecl& Node = Header.Types[0];
    EXPECT_FALSE(Node.bClass);
    EXPECT_EQ(Node.Name, "FNode");
    EXPECT_EQ(Node.Super, "FAnimNode_Base");
    // FNode is declared with GAME_API, the API macro of module Game, so it is exported; UHolder
    // below has no such macro and is not.
    EXPECT_TRUE(Node.bExported);
    EXPECT_EQ(Node.BodyLine, LineOf(kHeader, "GENERATED_USTRUCT_BODY"));
    // The two-line doc comment becomes one ToolTip: the delimiters and the leading " * " of the
    // second line are dropped, and the lines are joined with a newline.
    EXPECT_EQ(MetaOf(Node.MetaData), (FMeta{{"ModuleRelativePath", "Classes/Node.h"}, {"ToolTip", "A node\nwith two lines."}}));

    // bNotReflected has no UPROPERTY, so only two properties remain.
    ASSERT_EQ(Node.Properties.size(), 2u);
    const FPropertyDecl& InPose = Node.Properties[0];
    EXPECT_EQ(InPose.Type, "FPoseLink");
    EXPECT_EQ(InPose.Name, "InPose");
    EXPECT_EQ(InPose.Flags, std::vector<std::string>{"CPF_Transient"});
    EXPECT_EQ(MetaOf(InPose.MetaData), (FMeta{{"ModuleRelativePath", "Classes/Node.h"}, {"ToolTip", "Input."}}));
    const FPropertyDecl& Scale = Node.Properties[1];
    EXPECT_EQ(Scale.Type, "float");
    // EditAnywhere gives CPF_Edit, and BlueprintReadOnly gives both CPF_BlueprintVisible and
    // CPF_BlueprintReadOnly, in that order; Category becomes metadata, not a flag.
    EXPECT_EQ(Scale.Flags, (std::vector<std::string>{"CPF_Edit", "CPF_BlueprintVisible", "CPF_BlueprintReadOnly"}));
    // There is no ToolTip, since a // comment is not documentation. The DisplayName literal comes
    // back with its escapes removed, and PinShownByDefault, written without a value, maps to an
    // empty string.
    EXPECT_EQ(MetaOf(Scale.MetaData), (FMeta{{"Category", "Server"},
                                             {"DisplayName", "A \"quoted\" name"},
                                             {"ModuleRelativePath", "Classes/Node.h"},
                                             {"PinShownByDefault", ""}}));

    const FTypeDecl& Holder = Header.Types[1];
    EXPECT_TRUE(Holder.bClass);
    EXPECT_EQ(Holder.Name, "UHolder");
    EXPECT_EQ(Holder.Super, "UObject");
    EXPECT_FALSE(Holder.bExported);
    EXPECT_EQ(Holder.BodyLine, LineOf(kHeader, "GENERATED_UCLASS_BODY"));
    EXPECT_EQ(MetaOf(Holder.MetaData), (FMeta{{"IncludePath", "Node.h"},
                                              {"ModuleRelativePath", "Classes/Node.h"},
                                              {"ToolTip", "@TODO: placeholder"}}));
    ASSERT_EQ(Holder.Properties.size(), 1u);
    EXPECT_EQ(Holder.Properties[0].Type, "FNode");
    EXPECT_EQ(Holder.Properties[0].Name, "Node");
    // An unquoted Category value such as Settings is read like a quoted one.
    EXPECT_EQ(Holder.Properties[0].Flags, std::vector<std::string>{"CPF_Edit"});
    EXPECT_EQ(MetaOf(Holder.Properties[0].MetaData),
              (FMeta{{"Category", "Settings"}, {"ModuleRelativePath", "Classes/Node.h"}}));
}

TEST(UE4HeaderTool, WritesBodyMacrosForTheirLinesAndEscapedRegistrations)
{
    FHeader Header;
    FError Error;
    ASSERT_TRUE(ParseHeader(kHeader, "Game", "Classes/Node.h", Header, Error)) << Error.Message;
    // The generated name is the header's file name with .generated.h in place of .h, and the
    // folder is dropped.
    EXPECT_EQ(GeneratedHeaderName(Header.Path), "Node.generated.h");

    const std::string Declarations = MakeGeneratedHeader("Game", Header);
    const std::string StructLine = std::to_string(Header.Types[0].BodyLine);
    const std::string ClassLine = std::to_string(Header.Types[1].BodyLine);
    for (const std::string& Expected : std::vector<std::string>{"#define GAME_Node_generated_h\n", "#define Game_Classes_Node_h_" + StructLine + "_GENERATED_BODY \\\n",
          "typedef FAnimNode_Base Super;", "static UScriptStruct* StaticStruct();",
          "#define Game_Classes_Node_h_" + ClassLine + "_GENERATED_BODY_LEGACY \\\n",
          "explicit UHolder(const FObjectInitializer& ObjectInitializer);", "explicit UHolder(FVTableHelper& Helper);",
          "#undef CURRENT_FILE_ID\n#define CURRENT_FILE_ID Game_Classes_Node_h\n"})
    {
        EXPECT_NE(Declarations.find(Expected), std::string::npos) << Expected << "\nin\n" << Declarations;
    }

    // The source covers all headers of module Game with one package, /Script/Game. Types are
    // registered under their names without the F or U prefix, and the exported FNode gets
    // STRUCT_RequiredAPI. Metadata is re-escaped into C literals, so the quotes and the ToolTip
    // newline appear as \" and \n.
    const std::string Source = MakeGeneratedSource("Game", {Header});
    for (const std::string& Expected : std::vector<std::string>{"#include \"Node.h\"", "GAME_API UPackage* Z_Construct_UPackage__Script_Game();",
          "CreatePackage(nullptr, TEXT(\"/Script/Game\"))",
          "NewScriptStruct(Z_Construct_UPackage__Script_Game(), TEXT(\"Node\"), FAnimNode_Base::StaticStruct(), "
          "STRUCT_Native | STRUCT_RequiredAPI)",
          "AddProperty<UStructProperty>(TEXT(\"InPose\"), STRUCT_OFFSET(FNode, InPose), CPF_Transient, "
          "FPoseLink::StaticStruct())",
          "AddProperty<UFloatProperty>(TEXT(\"Scale\"), STRUCT_OFFSET(FNode, Scale), CPF_Edit | CPF_BlueprintVisible | "
          "CPF_BlueprintReadOnly)",
          "SetMetaData(TEXT(\"DisplayName\"), TEXT(\"A \\\"quoted\\\" name\"))",
          "SetMetaData(TEXT(\"ToolTip\"), TEXT(\"A node\\nwith two lines.\"))",
          "new UScriptStruct::TCppStructOps<FNode>",
          "GetOrCreateNativeClass<UHolder>(TEXT(\"/Script/Game\"), TEXT(\"Holder\"), UObject::StaticClass(), CLASS_Native)",
          "UHolder::UHolder(FVTableHelper& Helper) : Super(Helper) {}",
          "AddProperty<UStructProperty>(TEXT(\"Node\"), STRUCT_OFFSET(UHolder, Node), CPF_Edit, FNode::StaticStruct())",
          "FCompiledInDefer Z_CompiledInDefer_UHolder(&Z_Construct_UClass_UHolder, TEXT(\"UHolder\"));"})
    {
        EXPECT_NE(Source.find(Expected), std::string::npos) << Expected << "\nin\n" << Source;
    }
}

TEST(UE4HeaderTool, RefusesWhatItDoesNotReadWithTheLineAndTheReason)
{
    const std::string Head = "#pragma once\n#include \"Node.generated.h\"\n"; // lines 1 and 2
    const std::string Open = Head + "USTRUCT()\nstruct FNode\n{\n    GENERATED_BODY()\n"; // body on line 6
    // Each case pairs a text with the 1-based line the error must name and a phrase the message
    // must contain. Lines point to where the fault is found: an unclosed { is reported on the last
    // line, 7, not where it opened, and a missing generated include on the first reflected type's
    // line, 2.
    const struct
    {
        std::string Text;
        int Line;
        std::string Message;
    } Cases[] = {
        {"#pragma once\nstruct FNode {};\n", 1, "no USTRUCT or UCLASS"},
        {"#pragma once\nUSTRUCT()\nstruct FNode\n{\n    GENERATED_BODY()\n};\n", 2,
         "#include \"Node.generated.h\" is missing"},
        {Head + "#include \"Late.h\"\n", 3, "after \"Node.generated.h\", which must be the last include"},
        {"#pragma once\nUSTRUCT()\nstruct FNode\n{\n    GENERATED_BODY()\n};\n#include \"Node.generated.h\"\n", 7,
         "must be included before the reflected types"},
        {Head + "/** never closed\nUSTRUCT()\n", 3, "comment without its end"},
        {Open + "    UPROPERTY(meta = (DisplayName = \"open))\n    float Scale;\n};\n", 7, "literal without its closing quote"},
        {Open + "    UPROPERTY(VisibleAnywhere)\n    float Scale;\n};\n", 7, "specifier VisibleAnywhere is not read"},
        {Open + "    UPROPERTY(EditAnywhere = true)\n    float Scale;\n};\n", 7, "EditAnywhere takes no value"},
        {Open + "    UPROPERTY(Category)\n    float Scale;\n};\n", 7, "Category takes a value"},
        {Open + "    UPROPERTY(meta = (A = (B)))\n    float Scale;\n};\n", 7, "a list inside a list"},
        {Open + "    UPROPERTY()\n    TArray<int32> Values;\n};\n", 7, "one member of a named type"},
        {Open + "    UPROPERTY()\n    int32 Count;\n};\n", 7, "the property type int32 is not read"},
        {Open + "    UPROPERTY()\n", 7, "UPROPERTY without its member"},
        {Open + "    UFUNCTION()\n    void Run();\n};\n", 7, "UFUNCTION is not read"},
        {Open + "    GENERATED_BODY()\n};\n", 7, "FNode has a second body macro"},
        {Open + "    float Scale;\n", 7, "{ without its }"},
        {Open + "};\n}\n", 8, "} without its {"},
        {Head + "USTRUCT(BlueprintType)\nstruct FNode\n{\n};\n", 3, "USTRUCT specifiers are not read"},
        {Head + "USTRUCT()\nstruct OTHER_API FNode\n{\n};\n", 4, "this module's API macro is GAME_API, not OTHER_API"},
        {Head + "USTRUCT()\nstruct Node\n{\n};\n", 3, "a reflected struct's name begins with F: Node"},
        {Head + "USTRUCT()\nclass FNode\n{\n};\n", 4, "expected struct after USTRUCT()"},
        {Head + "USTRUCT()\nstruct FNode : private FBase\n{\n};\n", 4, "FNode must derive publicly"},
        {Head + "USTRUCT()\nstruct FNode\n{\n};\n", 3, "FNode has no GENERATED_..._BODY()"},
        {Head + "UPROPERTY()\nfloat Scale;\n", 3, "UPROPERTY outside the body of a reflected type"},
        {Head + "USTRUCT()\nstruct FNode\n{\n    GENERATED_UCLASS_BODY()\n};\n", 6, "a struct takes GENERATED_USTRUCT_BODY()"},
        {Head + "UCLASS()\nclass UHolder\n{\n};\n", 5, "UHolder must derive from UObject"},
        {Head + "UCLASS()\nclass UHolder : public UObject\n{\n    GENERATED_BODY()\n};\n", 6,
         "a class takes GENERATED_UCLASS_BODY() here"},
        {Head + "UCLASS()\nclass UHolder : public UObject\n{\n    GENERATED_UCLASS_BODY()\n    UPROPERTY(Transient)\n    "
                "TArray<FNode> Nodes;\n};\n",
         7, "one member of a named type"},
        {Open + "    USTRUCT()\n    struct FInner\n    {\n    };\n};\n", 7, "USTRUCT inside a reflected type"},
    };
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        FHeader Header;
        FError Error;
        EXPECT_FALSE(ParseHeader(Case.Text, "Game", "Classes/Node.h", Header, Error));
        EXPECT_EQ(Error.Line, Case.Line);
        // Only a phrase of the message is matched, so the wording around it may change.
        EXPECT_NE(Error.Message.find(Case.Message), std::string::npos) << Error.Message;
    }
}

// Every prefix of kHeader, from empty to one character short, must either parse or be refused with
// a line of at least 1 and a non-empty message; whether a given cut parses is not checked.
TEST(UE4HeaderTool, EveryCutOfAHeaderIsReadOrRefusedWithAReason)
{
    const std::string Text = kHeader;
    for (size_t Length = 0; Length < Text.size(); ++Length)
    {
        FHeader Header;
        FError Error;
        if (!ParseHeader(Text.substr(0, Length), "Game", "Classes/Node.h", Header, Error))
        {
            EXPECT_GE(Error.Line, 1) << Length;
            EXPECT_FALSE(Error.Message.empty()) << Length;
        }
    }
}
