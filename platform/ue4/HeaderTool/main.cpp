// The header tool's command line: reads a module's headers and writes their reflection code.
//   UE4HeaderTool --module NAME --module-dir DIR --output DIR HEADER...
// HEADER is relative to the module folder (Classes/X.h). Writes X.generated.h for each header and
// NAME.generated.cpp into the output folder; a fault is reported as DIR/HEADER:LINE: error: ...
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "HeaderTool.h"

namespace
{

// Reads the whole file as raw bytes, with no newline translation, so the parser sees exactly what
// is on disk; it gives false when the file cannot be opened.
bool ReadFile(const std::filesystem::path& Path, std::string& Text)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
    {
        return false;
    }
    std::ostringstream Content;
    Content << In.rdbuf();
    Text = Content.str();
    // The read counts as good unless the input stream ended in an error state other than end of
    // file.
    return In.good() || In.eof();
}

// Truncates any existing file, and checks only after close so that a failure while flushing the
// buffered text is reported as well.
bool WriteFile(const std::filesystem::path& Path, const std::string& Text)
{
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out << Text;
    Out.close();
    return !Out.fail();
}

// Accepts a nonempty C-style identifier made of letters, digits and underscore that does not start
// with a digit; for example Flowlane_2 passes and 2Flow fails. The casts keep bytes above 127 from
// reaching the ctype functions as negative values.
bool IsModuleName(const std::string& Name)
{
    if (Name.empty() || std::isdigit(static_cast<unsigned char>(Name[0])) != 0)
    {
        return false;
    }
    for (const char C : Name)
    {
        if (std::isalnum(static_cast<unsigned char>(C)) == 0 && C != '_')
        {
            return false;
        }
    }
    return true;
}

// Exit code 2 marks a command-line mistake, kept apart from 1, which the caller gets for a read,
// parse or write failure.
int Usage(const std::string& Why)
{
    std::cerr << "UE4HeaderTool: " << Why
              << "\nusage: UE4HeaderTool --module NAME --module-dir DIR --output DIR HEADER...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string Module;
    std::string ModuleDir;
    std::string OutputDir;
    std::vector<std::string> Headers;
    for (int i = 1; i < argc; ++i)
    {
        const std::string Arg = argv[i];
        if (Arg == "--module" || Arg == "--module-dir" || Arg == "--output")
        {
            if (i + 1 >= argc)
            {
                // An option given as the last argument has no value to take.
                return Usage(Arg + " needs a value");
            }
            (Arg == "--module" ? Module : Arg == "--module-dir" ? ModuleDir : OutputDir) = argv[++i];
        }
        else if (Arg.compare(0, 2, "--") == 0)
        {
            // Any other argument starting with -- is refused rather than taken as a header path.
            return Usage("unknown option " + Arg);
        }
        else
        {
            // Headers keep their command-line order, which is the order in which they are parsed
            // and passed to the generated source.
            Headers.push_back(Arg);
        }
    }
    // A missing --module leaves the name empty, and this check reports it.
    if (!IsModuleName(Module))
    {
        return Usage("the module name is letters, digits and _: \"" + Module + "\"");
    }
    if (ModuleDir.empty() || OutputDir.empty() || Headers.empty())
    {
        return Usage("the module folder, the output folder and at least one header are needed");
    }

    std::vector<HeaderTool::FHeader> Parsed;
    // Every header is read and parsed before anything is written, so a bad header stops the run
    // before any file is written.
    for (const std::string& Header : Headers)
    {
        const std::filesystem::path Path = std::filesystem::path(ModuleDir) / Header;
        std::string Text;
        if (!ReadFile(Path, Text))
        {
            std::cerr << Path.string() << ": error: cannot be read\n";
            return 1;
        }
        HeaderTool::FHeader Result;
        HeaderTool::FError Error;
        // The header path as given, relative to the module folder, goes to the parser. The full
        // path is used only in messages, with the parser's line number, such as
        // DIR/Classes/X.h:12: error: ...
        if (!HeaderTool::ParseHeader(Text, Module, Header, Result, Error))
        {
            std::cerr << Path.string() << ":" << Error.Line << ": error: " << Error.Message << "\n";
            return 1;
        }
        Parsed.push_back(Result);
    }

    std::error_code Ignored;
    // A failure to create the folder is not reported here; it surfaces as the write error of the
    // first file.
    std::filesystem::create_directories(OutputDir, Ignored);
    const std::filesystem::path Output(OutputDir);
    for (const HeaderTool::FHeader& Header : Parsed)
    {
        // All generated headers go flat into the output folder under the header's file name, for
        // example Classes/AnimNode_Flowlane.h gives OUTPUT/AnimNode_Flowlane.generated.h.
        const std::filesystem::path Path = Output / HeaderTool::GeneratedHeaderName(Header.Path);
        if (!WriteFile(Path, HeaderTool::MakeGeneratedHeader(Module, Header)))
        {
            std::cerr << Path.string() << ": error: cannot be written\n";
            return 1;
        }
    }
    // One source for the whole module, written only after every generated header was written.
    const std::filesystem::path Source = Output / (Module + ".generated.cpp");
    if (!WriteFile(Source, HeaderTool::MakeGeneratedSource(Module, Parsed)))
    {
        std::cerr << Source.string() << ": error: cannot be written\n";
        return 1;
    }
    return 0;
}
