// The stand-in of the engine's header tool: reads the reflected declarations of a module's headers
// (USTRUCT, UCLASS, UPROPERTY and their documentation comments) and writes the code the engine's
// tool would: one .generated.h per header and the module's registration source.
#pragma once

#include <string>
#include <vector>

namespace HeaderTool
{

struct FMetaData
{
    std::string Key;
    std::string Value;
};

struct FPropertyDecl
{
    std::string Type; // FString, float, bool or a reflected struct
    std::string Name;
    std::vector<std::string> Flags;  // EPropertyFlags names
    std::vector<FMetaData> MetaData; // by key
};

struct FTypeDecl
{
    bool bClass = false;
    std::string Name;       // native name, with its prefix
    std::string Super;      // native base; empty for none
    bool bExported = false; // declared with the module's API macro
    int BodyLine = 0;       // line of its GENERATED_..._BODY()
    std::vector<FMetaData> MetaData; // by key
    std::vector<FPropertyDecl> Properties;
};

struct FHeader
{
    std::string Path; // relative to the module folder, such as Classes/AnimNode_Flowlane.h
    std::vector<FTypeDecl> Types;
};

struct FError
{
    int Line = 0;
    std::string Message;
};

// Reads what the tool supports and refuses the rest with the line and the reason: a header
// without a reflected type, without its .generated.h as the last include, with specifiers,
// types or declarations that the tool does not read.
bool ParseHeader(const std::string& Text, const std::string& ModuleName, const std::string& Path, FHeader& Out,
                 FError& Error);

// "AnimNode_Flowlane.generated.h" for Classes/AnimNode_Flowlane.h.
std::string GeneratedHeaderName(const std::string& Path);
std::string MakeGeneratedHeader(const std::string& ModuleName, const FHeader& Header);
// "<Module>.generated.cpp": the package, every type's registration and the deferred registrations.
std::string MakeGeneratedSource(const std::string& ModuleName, const std::vector<FHeader>& Headers);

} // namespace HeaderTool
