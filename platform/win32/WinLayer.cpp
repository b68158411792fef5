// Drive paths, processes, files, registry and message box of the Windows stand-in.
#include "WinLayer.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

// The process environment, which SpawnWait copies for each child.
extern char** environ;

namespace WinLayer
{
namespace
{

// SpawnWait puts the number of an inherited write descriptor in this variable, and ExitProcess in
// the child writes its whole exit code there.
const char kExitFdVariable[] = "ORVANE_WIN32_EXIT_FD";

// Larger registry files are refused rather than read.
const std::streamoff kMaxRegistryBytes = 1 << 20;

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The loop stops at the end of either string, and the result needs both to end together, so "ab"
// does not equal "abc".
bool EqualFolded(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return i == a.size() && b[i] == '\0';
}

// Avoids a doubled slash when the folder already ends in one, as the root "/" does.
std::string Join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The entry of folder whose name equals name up to case; the first in byte order when several do.
bool FindFolded(const std::string& folder, const std::string& name, std::string& found)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (const dirent* entry = ::readdir(dir))
    {
        // Keeping the smallest match in byte order makes the choice independent of readdir order:
        // with both "Foo" and "foo" present, "Foo" wins because 'F' sorts before 'f'.
        if (EqualFolded(name, entry->d_name) && (!any || found > entry->d_name))
        {
            found = entry->d_name;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

uint32_t SizeWithTerminator(const std::string& text)
{
    // Counts the terminating null, and gives UINT32_MAX for text too long for a 32-bit size.
    return text.size() >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(text.size() + 1);
}

void Complain(const std::string& what)
{
    std::cerr << "WinLayer: " << what << std::endl;
}

} // namespace

Settings Settings::FromEnvironment()
{
    Settings settings;
    auto take = [](const char* name, std::string& into) {
        // An unset or empty variable leaves the default in place.
        const char* value = std::getenv(name);
        if (value && *value)
            into = value;
    };
    take("ORVANE_WIN32_ROOT", settings.root);
    take("ORVANE_WIN32_SYSTEM_DIR", settings.systemDirectory);
    take("ORVANE_WIN32_MODULE_PATH", settings.modulePath);
    take("ORVANE_WIN32_REGISTRY", settings.registryFile);
    take("ORVANE_WIN32_MESSAGE_LOG", settings.messageLog);
    return settings;
}

// Needs "X:\" or "X:/", then splits at either slash. Empty parts and "." are dropped, and ".."
// removes the previous part but never climbs above the drive, so "c:\a\..\..\b" gives drive C and
// parts {"b"}.
bool ParseDrivePath(const std::string& path, char& drive, std::vector<std::string>& parts)
{
    if (path.size() < 3 || !IsAsciiLetter(path[0]) || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return false;
    drive = Upper(path[0]);
    parts.clear();
    size_t start = 3;
    while (start <= path.size())
    {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..")
        {
            if (!parts.empty())
                parts.pop_back();
        }
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// Turns "<root>/<letter>/rest" into "LETTER:\rest"; with root "/srv", "/srv/c/Setup/a.exe" gives
// "C:\Setup\a.exe". The check on rest[1] rejects "/srv/cd/...".
bool HostToDrivePath(const std::string& root, const std::string& hostPath, std::string& drivePath)
{
    std::string prefix = root == "/" ? root : root + "/";
    if (hostPath.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string rest = hostPath.substr(prefix.size());
    if (rest.empty() || !IsAsciiLetter(rest[0]) || (rest.size() > 1 && rest[1] != '/'))
        return false;
    drivePath = std::string(1, Upper(rest[0])) + ":\\";
    for (size_t i = 2; i < rest.size(); ++i)
        drivePath += rest[i] == '/' ? '\\' : rest[i];
    return true;
}

Layer::Layer(Settings settings) : m_Settings(std::move(settings))
{
    // Without a setting, the registry file lies directly in the root folder.
    m_RegistryPath = m_Settings.registryFile.empty() ? Join(m_Settings.root, "HKEY_LOCAL_MACHINE.txt")
                                                     : m_Settings.registryFile;
}

bool Layer::MapPath(const std::string& drivePath, std::string& hostPath) const
{
    char drive = 0;
    std::vector<std::string> parts;
    if (!ParseDrivePath(drivePath, drive, parts))
        return false;
    // The drive letter becomes the first folder below the root, so C: maps to root/C or to a
    // folder whose name differs from it only in case.
    parts.insert(parts.begin(), std::string(1, drive));

    std::string host = m_Settings.root;
    bool resolving = true; // until a name is missing; below it nothing exists to match
    for (const std::string& part : parts)
    {
        std::string name = part;
        struct stat st;
        // Each part is first tried as spelled, and a folder is scanned for a case-insensitive
        // match only when it is absent. After a miss, the rest is appended as given, so the path
        // can name a file not yet created. lstat counts a dangling symlink as present.
        if (resolving && ::lstat(Join(host, part).c_str(), &st) != 0)
        {
            std::string found;
            if (FindFolded(host, part, found))
                name = found;
            else
                resolving = false;
        }
        host = Join(host, name);
    }
    hostPath = host;
    return true;
}

uint32_t Layer::GetSystemDirectory(char* buffer, uint32_t size) const
{
    const std::string& folder = m_Settings.systemDirectory;
    char drive = 0;
    std::vector<std::string> parts;
    if (!ParseDrivePath(folder, drive, parts))
    {
        Complain("the system folder is not a drive path such as C:\\Windows\\System32: " + folder);
        return 0;
    }
    // A null or short buffer gets the needed size, terminator included. On success the length
    // without the terminator is returned, like the Windows call.
    uint32_t needed = SizeWithTerminator(folder);
    if (!buffer || size < needed)
        return needed;
    std::memcpy(buffer, folder.c_str(), needed);
    return needed - 1;
}

uint32_t Layer::GetModuleFileName(char* buffer, uint32_t size) const
{
    std::string path = m_Settings.modulePath;
    char drive = 0;
    std::vector<std::string> parts;
    if (path.empty())
    {
        // With no module path set, this program's resolved location is turned back into a drive
        // path, so it must lie in a drive folder of the resolved root.
        char* root = ::realpath(m_Settings.root.c_str(), nullptr);
        char* self = ::realpath("/proc/self/exe", nullptr);
        bool found = root && self && HostToDrivePath(root, self, path);
        std::free(root);
        std::free(self);
        if (!found)
        {
            Complain("this program lies in no drive folder of " + m_Settings.root +
                     "; set ORVANE_WIN32_MODULE_PATH");
            return 0;
        }
    }
    else if (!ParseDrivePath(path, drive, parts))
    {
        Complain("the program path is not a drive path such as C:\\Setup\\Setup.exe: " + path);
        return 0;
    }
    if (!buffer || size == 0)
        return 0;
    // When the path does not fit, a truncated copy is null-terminated and size is returned.
    if (path.size() >= size)
    {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<uint32_t>(path.size());
}

// Returns -1 when the program cannot be mapped or started, and 128 plus the signal number when the
// child was killed. Otherwise it returns the exit code, preferring the full 32-bit code reported
// through the pipe. argv is passed as given, argv[0] included.
std::intptr_t Layer::SpawnWait(const std::string& program, const std::vector<std::string>& argv) const
{
    std::string host;
    if (argv.empty() || !MapPath(program, host))
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // The child reports its whole exit code into this pipe; the read end stays ours alone.
    int report[2];
    // O_CLOEXEC keeps both pipe ends out of the child, so the descriptor made below is the only
    // inherited one.
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    // F_DUPFD gives a copy without close-on-exec, numbered 3 or higher, clear of the standard
    // streams, which ExitProcess refuses.
    const int writeEnd = ::fcntl(report[1], F_DUPFD, 3);
    ::close(report[1]);
    // The read end is non-blocking so the read after waitpid returns at once when nothing was
    // written.
    if (writeEnd < 0 || ::fcntl(report[0], F_SETFL, O_NONBLOCK) != 0)
    {
        ::close(report[0]);
        if (writeEnd >= 0)
            ::close(writeEnd);
        return -1;
    }
    std::vector<std::string> variables;
    std::vector<char*> env;
    const std::string prefix = std::string(kExitFdVariable) + "=";
    // Any inherited copy of the variable is dropped, so the child sees only this descriptor.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            env.push_back(*entry);
    variables.push_back(prefix + std::to_string(writeEnd));
    env.push_back(const_cast<char*>(variables.back().c_str()));
    env.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, host.c_str(), nullptr, nullptr, args.data(), env.data());
    ::close(writeEnd);
    if (spawned != 0)
    {
        ::close(report[0]);
        return -1;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            ::close(report[0]);
            return -1;
        }
    }
    // Non-blocking: a grandchild may still hold the write end; the child wrote before it ended.
    char text[16] = {};
    // At most 15 bytes are read into zeroed storage, so the text stays null-terminated for
    // strtoull.
    const ssize_t got = ::read(report[0], text, sizeof(text) - 1);
    ::close(report[0]);
    if (!WIFEXITED(status))
        return 128 + WTERMSIG(status);
    const int low = WEXITSTATUS(status);
    if (got > 0)
    {
        char* end = nullptr;
        errno = 0;
        // If a child exits through ExitProcess(300), the pipe holds "300" and the host status is
        // 300 & 0xff = 44. The low bits agree, so 300 is returned; a report that does not match
        // the status is ignored.
        const unsigned long long whole = std::strtoull(text, &end, 10);
        // A report counts only when it is a 32-bit number whose low 8 bits the host saw.
        if (end != text && *end == '\0' && errno == 0 && whole <= UINT32_MAX && static_cast<int>(whole & 0xff) == low)
            return static_cast<std::intptr_t>(whole);
    }
    return low;
}

bool Layer::Stat(const std::string& path) const
{
    std::string host;
    struct stat st;
    // Follows symlinks, so a link to a missing target counts as absent.
    return MapPath(path, host) && ::stat(host.c_str(), &st) == 0;
}

bool Layer::DeleteFile(const std::string& path) const
{
    std::string host;
    struct stat st;
    // lstat makes a symlink itself the thing deleted, never its target, and folders are refused.
    if (!MapPath(path, host) || ::lstat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(host.c_str()) == 0;
}

bool Layer::LoadRegistry(RegistryFile& registry) const
{
    std::string error;
    // Parsing empty text clears any earlier content, so each failure below leaves the registry
    // empty.
    registry.Parse("", error);
    std::ifstream in(m_RegistryPath, std::ios::binary);
    if (!in)
        return true; // no file: an empty registry
    in.seekg(0, std::ios::end);
    std::streamoff length = in.tellg();
    if (length < 0 || length > kMaxRegistryBytes)
    {
        Complain(m_RegistryPath + ": not read, larger than 1 MiB or unreadable");
        return false;
    }
    in.seekg(0);
    std::string text(static_cast<size_t>(length), '\0');
    if (!in.read(&text[0], length))
    {
        Complain(m_RegistryPath + ": unreadable");
        return false;
    }
    if (!registry.Parse(text, error))
    {
        Complain(m_RegistryPath + ": " + error + "; the registry is taken as empty");
        return false;
    }
    return true;
}

// The file is read again on each call, and a handle keeps only the normalised path, so later reads
// see values written meanwhile. A load failure counts as an empty registry here.
RegStatus Layer::RegOpenKey(const std::string& subKey, RegKey& key)
{
    RegistryFile registry;
    LoadRegistry(registry);
    if (!registry.HasKey(subKey))
        return RegStatus::FileNotFound;
    key = m_NextKey++;
    m_OpenKeys[key] = RegistryFile::NormaliseKeyPath(subKey);
    return RegStatus::Success;
}

// size is in and out: the room on entry, and the bytes needed with the terminator on return. A
// null buffer only asks for the size. For "abc" with size 2, size becomes 4, two bytes are copied
// and MoreData is returned.
RegStatus Layer::RegGetString(RegKey key, const std::string& valueName, char* buffer, uint32_t& size)
{
    auto open = m_OpenKeys.find(key);
    if (open == m_OpenKeys.end())
        return RegStatus::InvalidHandle;
    RegistryFile registry;
    LoadRegistry(registry);
    const RegValue* value = registry.Find(open->second, valueName);
    if (!value)
        return RegStatus::FileNotFound;
    if (value->type != RegValue::Type::String)
        return RegStatus::UnsupportedType;
    uint32_t needed = SizeWithTerminator(value->text);
    uint32_t room = size;
    size = needed;
    if (!buffer)
        return RegStatus::Success;
    if (room < needed)
    {
        std::memcpy(buffer, value->text.data(), room);
        return RegStatus::MoreData;
    }
    std::memcpy(buffer, value->text.c_str(), needed);
    return RegStatus::Success;
}

RegStatus Layer::RegCloseKey(RegKey key)
{
    return m_OpenKeys.erase(key) ? RegStatus::Success : RegStatus::InvalidHandle;
}

RegStatus Layer::RegSetString(const std::string& subKey, const std::string& valueName, const std::string& value)
{
    RegistryFile registry;
    // Unlike the reads, a load failure stops the write, so a malformed file is not replaced by one
    // holding only this value.
    if (!LoadRegistry(registry))
        return RegStatus::AccessDenied; // never overwrite a file we could not read
    RegValue entry;
    entry.text = value;
    if (!registry.Set(subKey, valueName, entry))
        return RegStatus::InvalidParameter;

    // A new file renamed over the old one: a reader sees the old or the new registry, never half.
    std::string temporary = m_RegistryPath + ".new";
    {
        // Truncating replaces any ".new" file left by an earlier attempt.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << registry.Serialize();
        if (!out.flush())
            return RegStatus::AccessDenied;
    }
    if (std::rename(temporary.c_str(), m_RegistryPath.c_str()) != 0)
    {
        // On failure the temporary file is removed, so only the old registry remains.
        std::remove(temporary.c_str());
        return RegStatus::AccessDenied;
    }
    return RegStatus::Success;
}

void Layer::MessageBox(const std::string& text, const std::string& caption) const
{
    // The box is echoed to stdout, and also appended to the message log when one is set.
    std::string line = caption + ": " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (!m_Settings.messageLog.empty())
    {
        std::ofstream log(m_Settings.messageLog, std::ios::binary | std::ios::app);
        if (!(log << line << std::flush))
            Complain("cannot write the message log " + m_Settings.messageLog);
    }
    // Someone must see the box to close it.
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO))
    {
        // Waits for Enter, reading and discarding the rest of the line; EOF also ends the wait.
        std::fputs("[OK] ", stdout);
        std::fflush(stdout);
        int c = 0;
        while ((c = std::getchar()) != EOF && c != '\n')
        {
        }
    }
}

void ExitProcess(uint32_t exitCode)
{
    // The descriptor text must parse fully and be above 2, which matches the descriptor SpawnWait
    // makes. The parent then compares the reported code with the status below.
    if (const char* fdText = std::getenv(kExitFdVariable))
    {
        char* end = nullptr;
        const long fd = std::strtol(fdText, &end, 10);
        if (end != fdText && *end == '\0' && fd > 2 && fd < INT_MAX)
        {
            const std::string text = std::to_string(exitCode);
            // A short or failed write leaves the parent with the low 8 bits, nothing worse.
            if (::write(static_cast<int>(fd), text.data(), text.size()) < 0)
                errno = 0;
        }
    }
    // A process status carries only the low 8 bits; the full code travels through the descriptor
    // above.
    std::exit(static_cast<int>(exitCode & 0xff));
}

} // namespace WinLayer
