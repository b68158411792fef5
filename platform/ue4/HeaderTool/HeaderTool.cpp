// Reading the reflected declarations of a header, and writing the header tool's code for them.
#include "HeaderTool.h"

#include <cctype>
#include <map>
#include <sstream>

namespace HeaderTool
{
namespace
{

enum class ETokenKind
{
    Identifier,
    String,
    Number,
    Symbol,
    DocComment,
    Include
};

struct FToken
{
    ETokenKind Kind;
    std::string Text;
    int Line;
};

bool IsIdentStart(char C)
{
    return std::isalpha(static_cast<unsigned char>(C)) != 0 || C == '_';
}

bool IsIdentChar(char C)
{
    return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '_';
}

std::string Trim(const std::string& Text)
{
    const size_t First = Text.find_first_not_of(" \t\r");
    if (First == std::string::npos)
    {
        return "";
    }
    return Text.substr(First, Text.find_last_not_of(" \t\r") - First + 1);
}

std::string Lower(std::string Text)
{
    for (char& C : Text)
    {
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    }
    return Text;
}

std::string Upper(std::string Text)
{
    for (char& C : Text)
    {
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    }
    return Text;
}

// A documentation comment as a tooltip: each line without its indentation and a leading '*',
// blank lines at either end dropped.
std::string DocText(const std::string& Raw)
{
    std::vector<std::string> Lines;
    std::istringstream In(Raw);
    std::string Line;
    while (std::getline(In, Line))
    {
        Line = Trim(Line);
        if (!Line.empty() && Line[0] == '*')
        {
            Line = Trim(Line.substr(1));
        }
        Lines.push_back(Line);
    }
    while (!Lines.empty() && Lines.back().empty())
    {
        Lines.pop_back();
    }
    size_t First = 0;
    while (First < Lines.size() && Lines[First].empty())
    {
        ++First;
    }
    std::string Result;
    for (size_t i = First; i < Lines.size(); ++i)
    {
        Result += (i > First ? "\n" : "") + Lines[i];
    }
    return Result;
}

bool Fail(FError& Error, int Line, const std::string& Message)
{
    Error.Line = Line;
    Error.Message = Message;
    return false;
}

// The include path of a directive line ("include" and a quoted or bracketed path), else empty.
std::string IncludedPath(const std::string& Directive)
{
    std::string Rest = Trim(Directive.substr(1));
    if (Rest.compare(0, 7, "include") != 0)
    {
        return "";
    }
    Rest = Trim(Rest.substr(7));
    if (Rest.empty() || (Rest[0] != '"' && Rest[0] != '<'))
    {
        return "";
    }
    const size_t End = Rest.find(Rest[0] == '"' ? '"' : '>', 1);
    return End == std::string::npos ? "" : Rest.substr(1, End - 1);
}

bool Tokenize(const std::string& Text, std::vector<FToken>& Tokens, FError& Error)
{
    const size_t N = Text.size();
    size_t P = 0;
    int Line = 1;
    bool bLineStart = true;
    while (P < N)
    {
        const char C = Text[P];
        if (C == '\n')
        {
            ++Line;
            bLineStart = true;
            ++P;
        }
        else if (C == ' ' || C == '\t' || C == '\r' || C == '\f' || C == '\v')
        {
            ++P;
        }
        else if (C == '/' && P + 1 < N && Text[P + 1] == '/')
        {
            while (P < N && Text[P] != '\n')
            {
                ++P;
            }
        }
        else if (C == '/' && P + 1 < N && Text[P + 1] == '*')
        {
            const size_t End = Text.find("*/", P + 2);
            if (End == std::string::npos)
            {
                return Fail(Error, Line, "comment without its end");
            }
            // "/**/" is an empty plain comment.
            if (Text[P + 2] == '*' && End > P + 2)
            {
                Tokens.push_back({ETokenKind::DocComment, Text.substr(P + 3, End - P - 3), Line});
            }
            for (size_t i = P; i < End; ++i)
            {
                Line += Text[i] == '\n' ? 1 : 0;
            }
            P = End + 2;
        }
        else if (C == '#' && bLineStart)
        {
            const int Start = Line;
            std::string Directive;
            while (P < N && Text[P] != '\n')
            {
                if (Text[P] == '\\' && P + 1 < N && Text[P + 1] == '\n')
                {
                    P += 2;
                    ++Line;
                    continue;
                }
                Directive += Text[P++];
            }
            const std::string Path = IncludedPath(Directive);
            if (!Path.empty())
            {
                Tokens.push_back({ETokenKind::Include, Path, Start});
            }
        }
        else if (IsIdentStart(C) || std::isdigit(static_cast<unsigned char>(C)) != 0)
        {
            const size_t Start = P;
            while (P < N && (IsIdentChar(Text[P]) || (!IsIdentStart(C) && Text[P] == '.')))
            {
                ++P;
            }
            Tokens.push_back({IsIdentStart(C) ? ETokenKind::Identifier : ETokenKind::Number, Text.substr(Start, P - Start),
                              Line});
            bLineStart = false;
        }
        else if (C == '"' || C == '\'')
        {
            std::string Value;
            for (++P;; ++P)
            {
                if (P >= N || Text[P] == '\n')
                {
                    return Fail(Error, Line, "literal without its closing quote");
                }
                if (Text[P] == C)
                {
                    break;
                }
                if (Text[P] == '\\')
                {
                    if (P + 1 >= N || std::string("\\\"'nt").find(Text[P + 1]) == std::string::npos)
                    {
                        return Fail(Error, Line, "only the escapes \\\\ \\\" \\' \\n \\t are read in literals");
                    }
                    ++P;
                    Value += Text[P] == 'n' ? '\n' : Text[P] == 't' ? '\t' : Text[P];
                    continue;
                }
                Value += Text[P];
            }
            ++P;
            Tokens.push_back({C == '"' ? ETokenKind::String : ETokenKind::Number, Value, Line});
            bLineStart = false;
        }
        else
        {
            Tokens.push_back({ETokenKind::Symbol, std::string(1, C), Line});
            bLineStart = false;
            ++P;
        }
    }
    return true;
}

struct FSpecifier
{
    std::string Key;
    std::string Value;
    bool bHasValue = false;
    bool bIsList = false;
    std::vector<FSpecifier> List;
    int Line = 0;
};

class FParser
{
public:
    FParser(const std::vector<FToken>& InTokens, const std::string& ModuleName, const std::string& Path, FHeader& InOut,
            FError& InError)
        : Tokens(InTokens), ApiMacro(Upper(ModuleName) + "_API"), GeneratedName(GeneratedHeaderName(Path)), Out(InOut),
          Error(InError)
    {
        Out.Path = Path;
        Out.Types.clear();
    }

    bool Run()
    {
        while (Pos < Tokens.size())
        {
            const FToken& Token = Tokens[Pos];
            if (Token.Kind == ETokenKind::DocComment)
            {
                PendingDoc = DocText(Token.Text);
                ++Pos;
            }
            else if (Token.Kind == ETokenKind::Include)
            {
                if (!Include(Token))
                {
                    return false;
                }
            }
            else if (Token.Kind == ETokenKind::Symbol)
            {
                if (!Symbol(Token))
                {
                    return false;
                }
            }
            else if (Token.Kind == ETokenKind::Identifier)
            {
                if (!Identifier(Token))
                {
                    return false;
                }
            }
            else
            {
                ++Pos;
            }
        }
        return Finish();
    }

private:
    bool Fail(int Line, const std::string& Message) { return HeaderTool::Fail(Error, Line, Message); }

    const FToken* Peek() const { return Pos < Tokens.size() ? &Tokens[Pos] : nullptr; }
    int LineHere() const
    {
        return Pos < Tokens.size() ? Tokens[Pos].Line : (Tokens.empty() ? 1 : Tokens.back().Line);
    }
    bool AtSymbol(char C) const
    {
        const FToken* Token = Peek();
        return Token != nullptr && Token->Kind == ETokenKind::Symbol && Token->Text[0] == C;
    }
    bool AtIdentifier() const
    {
        const FToken* Token = Peek();
        return Token != nullptr && Token->Kind == ETokenKind::Identifier;
    }
    std::string TakeDoc()
    {
        std::string Doc;
        Doc.swap(PendingDoc);
        return Doc;
    }

    bool Include(const FToken& Token)
    {
        ++Pos;
        if (Token.Text == GeneratedName)
        {
            if (GeneratedLine != 0)
            {
                return Fail(Token.Line, "\"" + GeneratedName + "\" is included twice");
            }
            GeneratedLine = Token.Line;
        }
        else if (GeneratedLine != 0)
        {
            return Fail(Token.Line, "#include \"" + Token.Text + "\" after \"" + GeneratedName +
                                        "\", which must be the last include");
        }
        return true;
    }

    bool Symbol(const FToken& Token)
    {
        ++Pos;
        const char C = Token.Text[0];
        if (C == '{')
        {
            ++Depth;
        }
        else if (C == '}')
        {
            if (Depth == 0)
            {
                return Fail(Token.Line, "} without its {");
            }
            if (--Depth < OpenDepth)
            {
                OpenDepth = 0;
            }
        }
        if (C == '{' || C == '}' || C == ';')
        {
            PendingDoc.clear();
        }
        return true;
    }

    bool Identifier(const FToken& Token)
    {
        const std::string& Word = Token.Text;
        if (Word == "USTRUCT" || Word == "UCLASS")
        {
            return Type(Word == "UCLASS", Token.Line);
        }
        if (Word == "GENERATED_USTRUCT_BODY" || Word == "GENERATED_UCLASS_BODY" || Word == "GENERATED_BODY")
        {
            return Body(Word, Token.Line);
        }
        if (Word == "UPROPERTY")
        {
            return Property(Token.Line);
        }
        if (Word == "UFUNCTION" || Word == "UENUM" || Word == "UINTERFACE" || Word == "UDELEGATE" || Word == "UMETA")
        {
            return Fail(Token.Line, Word + " is not read by this tool");
        }
        ++Pos;
        return true;
    }

    bool InOpenBody() const { return OpenDepth != 0 && Depth == OpenDepth; }

    // At "(": the specifiers up to the matching ")". Lists nest only as meta=(...).
    bool Specifiers(std::vector<FSpecifier>& Result, int Nesting = 0)
    {
        if (!AtSymbol('('))
        {
            return Fail(LineHere(), "expected (");
        }
        ++Pos;
        if (AtSymbol(')'))
        {
            ++Pos;
            return true;
        }
        for (;;)
        {
            if (!AtIdentifier())
            {
                return Fail(LineHere(), "expected a specifier");
            }
            FSpecifier Spec;
            Spec.Key = Peek()->Text;
            Spec.Line = Peek()->Line;
            ++Pos;
            if (AtSymbol('='))
            {
                ++Pos;
                if (AtSymbol('('))
                {
                    if (Nesting > 0)
                    {
                        return Fail(LineHere(), "a list inside a list of specifiers is not read");
                    }
                    Spec.bIsList = true;
                    if (!Specifiers(Spec.List, Nesting + 1))
                    {
                        return false;
                    }
                }
                else
                {
                    const FToken* Value = Peek();
                    if (Value == nullptr || Value->Kind == ETokenKind::Symbol || Value->Kind == ETokenKind::DocComment ||
                        Value->Kind == ETokenKind::Include)
                    {
                        return Fail(LineHere(), "expected the value of " + Spec.Key);
                    }
                    Spec.Value = Value->Text;
                    Spec.bHasValue = true;
                    ++Pos;
                }
            }
            Result.push_back(Spec);
            if (AtSymbol(','))
            {
                ++Pos;
                continue;
            }
            if (AtSymbol(')'))
            {
                ++Pos;
                return true;
            }
            return Fail(LineHere(), "expected , or ) after " + Spec.Key);
        }
    }

    bool Type(bool bClass, int Line)
    {
        const std::string Macro = bClass ? "UCLASS" : "USTRUCT";
        const std::string Doc = TakeDoc();
        ++Pos;
        if (OpenDepth != 0)
        {
            return Fail(Line, Macro + " inside a reflected type is not read");
        }
        std::vector<FSpecifier> Specs;
        if (!Specifiers(Specs))
        {
            return false;
        }
        if (!Specs.empty())
        {
            return Fail(Line, Macro + " specifiers are not read by this tool");
        }
        const std::string Keyword = bClass ? "class" : "struct";
        if (!AtIdentifier() || Peek()->Text != Keyword)
        {
            return Fail(LineHere(), "expected " + Keyword + " after " + Macro + "()");
        }
        ++Pos;
        FTypeDecl Decl;
        Decl.bClass = bClass;
        if (AtIdentifier() && Peek()->Text.size() > 4 && Peek()->Text.compare(Peek()->Text.size() - 4, 4, "_API") == 0)
        {
            if (Peek()->Text != ApiMacro)
            {
                return Fail(LineHere(), "this module's API macro is " + ApiMacro + ", not " + Peek()->Text);
            }
            Decl.bExported = true;
            ++Pos;
        }
        if (!AtIdentifier())
        {
            return Fail(LineHere(), "expected the name of the " + Keyword);
        }
        Decl.Name = Peek()->Text;
        ++Pos;
        const char Prefix = bClass ? 'U' : 'F';
        if (Decl.Name.size() < 2 || Decl.Name[0] != Prefix)
        {
            return Fail(Line, "a reflected " + Keyword + "'s name begins with " + std::string(1, Prefix) + ": " + Decl.Name);
        }
        if (AtIdentifier() && Peek()->Text == "final")
        {
            ++Pos;
        }
        if (AtSymbol(':'))
        {
            ++Pos;
            if (AtIdentifier() && Peek()->Text == "public")
            {
                ++Pos;
            }
            else if (AtIdentifier() && (Peek()->Text == "protected" || Peek()->Text == "private"))
            {
                return Fail(LineHere(), Decl.Name + " must derive publicly");
            }
            if (!AtIdentifier())
            {
                return Fail(LineHere(), "expected the base of " + Decl.Name);
            }
            Decl.Super = Peek()->Text;
            ++Pos;
            if (AtSymbol(','))
            {
                return Fail(LineHere(), Decl.Name + ": a second base is not read by this tool");
            }
        }
        else if (bClass)
        {
            return Fail(LineHere(), Decl.Name + " must derive from UObject or one of its classes");
        }
        if (!AtSymbol('{'))
        {
            return Fail(LineHere(), "expected the body of " + Decl.Name);
        }
        ++Pos;
        OpenDepth = ++Depth;
        if (!Doc.empty())
        {
            Decl.MetaData.push_back({"ToolTip", Doc});
        }
        Out.Types.push_back(Decl);
        TypeLines.push_back(Line);
        PendingDoc.clear();
        return true;
    }

    bool Body(const std::string& Macro, int Line)
    {
        ++Pos;
        if (!InOpenBody())
        {
            return Fail(Line, Macro + "() outside the body of a reflected type");
        }
        FTypeDecl& Decl = Out.Types.back();
        std::vector<FSpecifier> Specs;
        if (!Specifiers(Specs))
        {
            return false;
        }
        if (!Specs.empty())
        {
            return Fail(Line, Macro + "() takes no arguments");
        }
        if (Decl.BodyLine != 0)
        {
            return Fail(Line, Decl.Name + " has a second body macro");
        }
        if (Decl.bClass && Macro != "GENERATED_UCLASS_BODY")
        {
            return Fail(Line, "a class takes GENERATED_UCLASS_BODY() here, not " + Macro + "()");
        }
        if (!Decl.bClass && Macro == "GENERATED_UCLASS_BODY")
        {
            return Fail(Line, "a struct takes GENERATED_USTRUCT_BODY() or GENERATED_BODY()");
        }
        Decl.BodyLine = Line;
        return true;
    }

    bool Property(int Line)
    {
        const std::string Doc = TakeDoc();
        ++Pos;
        if (!InOpenBody())
        {
            return Fail(Line, "UPROPERTY outside the body of a reflected type");
        }
        FTypeDecl& Decl = Out.Types.back();
        std::vector<FSpecifier> Specs;
        if (!Specifiers(Specs))
        {
            return false;
        }
        // The member: a type and a name, then ';' or an initialiser.
        std::vector<const FToken*> Words;
        while (Peek() != nullptr && !AtSymbol(';') && !AtSymbol('=') && !AtSymbol('{'))
        {
            Words.push_back(Peek());
            ++Pos;
        }
        if (Peek() == nullptr)
        {
            return Fail(Line, "UPROPERTY without its member");
        }
        if (Words.size() != 2 || Words[0]->Kind != ETokenKind::Identifier || Words[1]->Kind != ETokenKind::Identifier)
        {
            return Fail(Line, "a UPROPERTY here is one member of a named type: FString, float, bool or a struct");
        }
        FPropertyDecl Property;
        Property.Type = Words[0]->Text;
        Property.Name = Words[1]->Text;
        const bool bStruct = Property.Type.size() > 1 && Property.Type[0] == 'F' && Property.Type != "FString";
        if (Property.Type != "FString" && Property.Type != "float" && Property.Type != "bool" && !bStruct)
        {
            return Fail(Line, "the property type " + Property.Type + " is not read by this tool");
        }

        std::map<std::string, std::string> MetaData;
        const auto AddFlag = [&Property](const char* Flag) {
            for (const std::string& Known : Property.Flags)
            {
                if (Known == Flag)
                {
                    return;
                }
            }
            Property.Flags.push_back(Flag);
        };
        for (const FSpecifier& Spec : Specs)
        {
            const std::string Key = Lower(Spec.Key);
            if (Key == "meta")
            {
                if (!Spec.bIsList)
                {
                    return Fail(Spec.Line, "meta takes a list: meta=(...)");
                }
                for (const FSpecifier& Entry : Spec.List)
                {
                    MetaData[Entry.Key] = Entry.Value;
                }
                continue;
            }
            if (Key == "category")
            {
                if (!Spec.bHasValue)
                {
                    return Fail(Spec.Line, "Category takes a value");
                }
                MetaData["Category"] = Spec.Value;
                continue;
            }
            if (Spec.bHasValue || Spec.bIsList)
            {
                return Fail(Spec.Line, Spec.Key + " takes no value");
            }
            if (Key == "editanywhere")
            {
                AddFlag("CPF_Edit");
            }
            else if (Key == "transient")
            {
                AddFlag("CPF_Transient");
            }
            else if (Key == "blueprintreadwrite")
            {
                AddFlag("CPF_BlueprintVisible");
            }
            else if (Key == "blueprintreadonly")
            {
                AddFlag("CPF_BlueprintVisible");
                AddFlag("CPF_BlueprintReadOnly");
            }
            else
            {
                return Fail(Spec.Line, "the property specifier " + Spec.Key + " is not read by this tool");
            }
        }
        MetaData["ModuleRelativePath"] = Out.Path;
        if (!Doc.empty())
        {
            MetaData["ToolTip"] = Doc;
        }
        for (const auto& Entry : MetaData)
        {
            Property.MetaData.push_back({Entry.first, Entry.second});
        }
        Decl.Properties.push_back(Property);
        return true;
    }

    bool Finish()
    {
        if (Depth != 0)
        {
            return Fail(LineHere(), "{ without its }");
        }
        if (Out.Types.empty())
        {
            return Fail(1, "no USTRUCT or UCLASS: nothing for the header tool");
        }
        if (GeneratedLine == 0)
        {
            return Fail(TypeLines[0], "#include \"" + GeneratedName + "\" is missing: it is the header's last include");
        }
        if (GeneratedLine > TypeLines[0])
        {
            return Fail(GeneratedLine, "\"" + GeneratedName + "\" must be included before the reflected types");
        }
        for (size_t i = 0; i < Out.Types.size(); ++i)
        {
            FTypeDecl& Decl = Out.Types[i];
            if (Decl.BodyLine == 0)
            {
                return Fail(TypeLines[i], Decl.Name + " has no GENERATED_..._BODY()");
            }
            std::map<std::string, std::string> MetaData;
            for (const FMetaData& Entry : Decl.MetaData)
            {
                MetaData[Entry.Key] = Entry.Value;
            }
            if (Decl.bClass)
            {
                MetaData["IncludePath"] = Out.Path.substr(Out.Path.find('/') + 1);
            }
            MetaData["ModuleRelativePath"] = Out.Path;
            Decl.MetaData.clear();
            for (const auto& Entry : MetaData)
            {
                Decl.MetaData.push_back({Entry.first, Entry.second});
            }
        }
        return true;
    }

    const std::vector<FToken>& Tokens;
    const std::string ApiMacro;
    const std::string GeneratedName;
    FHeader& Out;
    FError& Error;
    size_t Pos = 0;
    int Depth = 0;
    int OpenDepth = 0; // brace depth inside the open reflected type's body; 0 when none is open
    int GeneratedLine = 0;
    std::vector<int> TypeLines;
    std::string PendingDoc;
};

// The header's file name without folder and extension.
std::string Stem(const std::string& Path)
{
    const size_t Slash = Path.find_last_of('/');
    std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    return Name.substr(0, Name.find('.'));
}

std::string FileId(const std::string& ModuleName, const std::string& Path)
{
    std::string Id = ModuleName + "_" + Path;
    for (char& C : Id)
    {
        C = IsIdentChar(C) ? C : '_';
    }
    return Id;
}

// TEXT("...") with the text escaped for a C++ literal.
std::string Literal(const std::string& Text)
{
    std::string Result = "TEXT(\"";
    for (const char C : Text)
    {
        if (C == '\\' || C == '"')
        {
            Result += '\\';
            Result += C;
        }
        else if (C == '\n')
        {
            Result += "\\n";
        }
        else if (C == '\t')
        {
            Result += "\\t";
        }
        else if (static_cast<unsigned char>(C) < 0x20)
        {
            const char Octal[] = {'\\', static_cast<char>('0' + ((C >> 6) & 7)), static_cast<char>('0' + ((C >> 3) & 7)),
                                  static_cast<char>('0' + (C & 7)), 0};
            Result += Octal;
        }
        else
        {
            Result += C;
        }
    }
    return Result + "\")";
}

std::string PropertyClass(const std::string& Type)
{
    if (Type == "FString")
    {
        return "UStrProperty";
    }
    if (Type == "float")
    {
        return "UFloatProperty";
    }
    if (Type == "bool")
    {
        return "UBoolProperty";
    }
    return "UStructProperty";
}

void WriteMetaData(std::ostringstream& Out, const char* Target, const std::vector<FMetaData>& MetaData,
                   const char* Indent)
{
    for (const FMetaData& Entry : MetaData)
    {
        Out << Indent << Target << "->SetMetaData(" << Literal(Entry.Key) << ", " << Literal(Entry.Value) << ");\n";
    }
}

// The properties of a struct or class record "Made", in declaration order.
void WriteProperties(std::ostringstream& Out, const FTypeDecl& Decl)
{
    for (const FPropertyDecl& Property : Decl.Properties)
    {
        std::string Flags;
        for (const std::string& Flag : Property.Flags)
        {
            Flags += (Flags.empty() ? "" : " | ") + Flag;
        }
        Out << "        {\n";
        Out << "            UProperty* Property = Made->AddProperty<" << PropertyClass(Property.Type) << ">("
            << Literal(Property.Name) << ", STRUCT_OFFSET(" << Decl.Name << ", " << Property.Name << "), "
            << (Flags.empty() ? "CPF_None" : Flags);
        if (PropertyClass(Property.Type) == "UStructProperty")
        {
            Out << ", " << Property.Type << "::StaticStruct()";
        }
        Out << ");\n";
        WriteMetaData(Out, "Property", Property.MetaData, "            ");
        Out << "        }\n";
    }
}

void WriteStruct(std::ostringstream& Out, const std::string& Package, const std::string& PackageFunction,
                 const FTypeDecl& Decl)
{
    const std::string Construct = "Z_Construct_UScriptStruct_" + Decl.Name;
    const std::string Name = Decl.Name.substr(1);
    Out << "UScriptStruct* " << Decl.Name << "::StaticStruct()\n{\n    return " << Construct << "();\n}\n\n";
    Out << "UScriptStruct* " << Construct << "()\n{\n";
    Out << "    static UScriptStruct* const Struct = [] {\n";
    Out << "        UScriptStruct* Made = NewScriptStruct(" << PackageFunction << "(), " << Literal(Name) << ", "
        << (Decl.Super.empty() ? "nullptr" : Decl.Super + "::StaticStruct()") << ", STRUCT_Native"
        << (Decl.bExported ? " | STRUCT_RequiredAPI" : "") << ");\n";
    WriteMetaData(Out, "Made", Decl.MetaData, "        ");
    WriteProperties(Out, Decl);
    Out << "        return Made;\n    }();\n    return Struct;\n}\n\n";
    Out << "namespace\n{\nstruct FRegisterStructOps_" << Decl.Name << "\n{\n";
    Out << "    FRegisterStructOps_" << Decl.Name << "()\n    {\n";
    Out << "        UScriptStruct::DeferCppStructOps(FName(" << Literal(Name) << "), new UScriptStruct::TCppStructOps<"
        << Decl.Name << ">);\n    }\n} RegisterStructOps_" << Decl.Name << ";\n";
    Out << "FCompiledInDeferStruct Z_CompiledInDeferStruct_" << Decl.Name << "(&" << Construct << ", "
        << Literal(Package) << ", " << Literal(Name) << ");\n} // namespace\n\n";
}

void WriteClass(std::ostringstream& Out, const std::string& Package, const std::string& PackageFunction,
                const FTypeDecl& Decl)
{
    const std::string Construct = "Z_Construct_UClass_" + Decl.Name;
    Out << Decl.Name << "::" << Decl.Name << "(FVTableHelper& Helper) : Super(Helper) {}\n\n";
    Out << "UClass* " << Decl.Name << "::StaticClass()\n{\n";
    Out << "    static UClass* const Class = GetOrCreateNativeClass<" << Decl.Name << ">(" << Literal(Package) << ", "
        << Literal(Decl.Name.substr(1)) << ", " << Decl.Super << "::StaticClass(), CLASS_Native"
        << (Decl.bExported ? " | CLASS_RequiredAPI" : "") << ");\n    return Class;\n}\n\n";
    Out << "UClass* " << Construct << "_NoRegister()\n{\n    return " << Decl.Name << "::StaticClass();\n}\n\n";
    Out << "UClass* " << Construct << "()\n{\n";
    Out << "    static UClass* const Class = [] {\n";
    Out << "        " << PackageFunction << "();\n";
    Out << "        UClass* Made = " << Decl.Name << "::StaticClass();\n";
    WriteMetaData(Out, "Made", Decl.MetaData, "        ");
    WriteProperties(Out, Decl);
    Out << "        return Made;\n    }();\n    return Class;\n}\n\n";
    Out << "namespace\n{\nFCompiledInDefer Z_CompiledInDefer_" << Decl.Name << "(&" << Construct << ", "
        << Literal(Decl.Name) << ");\n} // namespace\n\n";
}

} // namespace

bool ParseHeader(const std::string& Text, const std::string& ModuleName, const std::string& Path, FHeader& Out,
                 FError& Error)
{
    std::vector<FToken> Tokens;
    if (!Tokenize(Text, Tokens, Error))
    {
        return false;
    }
    return FParser(Tokens, ModuleName, Path, Out, Error).Run();
}

std::string GeneratedHeaderName(const std::string& Path)
{
    return Stem(Path) + ".generated.h";
}

std::string MakeGeneratedHeader(const std::string& ModuleName, const FHeader& Header)
{
    const std::string Name = Stem(Header.Path);
    const std::string Guard = Upper(ModuleName) + "_" + Name + "_generated_h";
    const std::string Id = FileId(ModuleName, Header.Path);
    std::ostringstream Out;
    Out << "// Reflection declarations of " << Header.Path << ", written by the stand-in header tool: do not edit.\n";
    Out << "#ifdef " << Guard << "\n#error \"" << Name << ".generated.h already included, missing '#pragma once' in "
        << Name << ".h\"\n#endif\n#define " << Guard << "\n\n";
    Out << "class FObjectInitializer;\nstruct FVTableHelper;\nclass UClass;\nclass UScriptStruct;\n\n";
    for (const FTypeDecl& Decl : Header.Types)
    {
        if (Decl.bClass)
        {
            Out << "#define " << Id << "_" << Decl.BodyLine << "_GENERATED_BODY_LEGACY \\\n";
            Out << "public: \\\n";
            Out << "    typedef " << Decl.Super << " Super; \\\n";
            Out << "    typedef " << Decl.Name << " ThisClass; \\\n";
            Out << "    static UClass* StaticClass(); \\\n";
            Out << "    explicit " << Decl.Name << "(const FObjectInitializer& ObjectInitializer); \\\n";
            Out << "    explicit " << Decl.Name << "(FVTableHelper& Helper);\n\n";
        }
        else
        {
            Out << "#define " << Id << "_" << Decl.BodyLine << "_GENERATED_BODY \\\n";
            Out << "public: \\\n";
            if (!Decl.Super.empty())
            {
                Out << "    typedef " << Decl.Super << " Super; \\\n";
            }
            Out << "    static UScriptStruct* StaticStruct();\n\n";
        }
    }
    Out << "#undef CURRENT_FILE_ID\n#define CURRENT_FILE_ID " << Id << "\n";
    return Out.str();
}

std::string MakeGeneratedSource(const std::string& ModuleName, const std::vector<FHeader>& Headers)
{
    const std::string Api = Upper(ModuleName) + "_API";
    const std::string Package = "/Script/" + ModuleName;
    const std::string PackageFunction = "Z_Construct_UPackage__Script_" + ModuleName;
    std::ostringstream Out;
    Out << "// Reflection registration of the module " << ModuleName << ", written by the stand-in header tool from";
    for (size_t i = 0; i < Headers.size(); ++i)
    {
        Out << (i == 0 ? " " : ", ") << Headers[i].Path;
    }
    Out << ": do not edit.\n";
    for (const FHeader& Header : Headers)
    {
        Out << "#include \"" << Header.Path.substr(Header.Path.find('/') + 1) << "\"\n";
    }
    Out << "#include \"UObject/UnrealType.h\"\n\n";

    Out << Api << " UPackage* " << PackageFunction << "();\n";
    for (const FHeader& Header : Headers)
    {
        for (const FTypeDecl& Decl : Header.Types)
        {
            if (Decl.bClass)
            {
                Out << Api << " UClass* Z_Construct_UClass_" << Decl.Name << "_NoRegister();\n";
                Out << Api << " UClass* Z_Construct_UClass_" << Decl.Name << "();\n";
            }
            else
            {
                Out << Api << " UScriptStruct* Z_Construct_UScriptStruct_" << Decl.Name << "();\n";
            }
        }
    }
    Out << "\nUPackage* " << PackageFunction << "()\n{\n";
    Out << "    static UPackage* const Package = [] {\n";
    Out << "        UPackage* Made = CreatePackage(nullptr, " << Literal(Package) << ");\n";
    Out << "        Made->SetPackageFlags(PKG_CompiledIn);\n";
    Out << "        return Made;\n    }();\n    return Package;\n}\n\n";
    for (const FHeader& Header : Headers)
    {
        for (const FTypeDecl& Decl : Header.Types)
        {
            if (Decl.bClass)
            {
                WriteClass(Out, Package, PackageFunction, Decl);
            }
            else
            {
                WriteStruct(Out, Package, PackageFunction, Decl);
            }
        }
    }
    return Out.str();
}

} // namespace HeaderTool
