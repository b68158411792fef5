// Child processes over fork/exec with pipes, for process tests.
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

// The child gets a copy of the parent's whole environment from here.
extern char** environ;

namespace TestSupport
{

// All three pipes are close-on-exec; the child's dup2 copies onto 0, 1 and 2 lack that flag, so
// only those reach the new program. A failed pipe or fork throws.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           bool keepStdinOpen, const std::vector<std::string>& extraEnv,
                           const std::string& workingDir)
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // The environment is copied before the fork; extraEnv entries come after the inherited ones
    // without replacing them.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& e : extraEnv)
        env.push_back(e);

    m_Pid = ::fork();
    if (m_Pid < 0)
        throw std::runtime_error("fork failed");
    if (m_Pid == 0)
    {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Nothing of the test's own (a listening socket of a server it runs) lives on in the child.
        if (::close_range(3, ~0u, 0) != 0)
            for (int fd = 3; fd < 1024; ++fd)
                ::close(fd);
        // A failed chdir exits 126 and a failed execve 127, which then show as the exit code.
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(126);
        // argv[0] is the program path itself.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The parent keeps the write end of the child's stdin and the read ends of its stdout and
    // stderr.
    m_Stdin = in[1];
    m_Stdout = out[0];
    m_Stderr = err[0];
    // Closing stdin at once gives the child end-of-file on its first read.
    if (!keepStdinOpen)
        CloseStdin();
}

// A child still running is killed and given up to 5 s to be reaped before the pipes are closed.
ChildProcess::~ChildProcess()
{
    if (Running())
    {
        Kill();
        Wait(std::chrono::seconds(5));
    }
    CloseStdin();
    if (m_Stdout >= 0)
        ::close(m_Stdout);
    if (m_Stderr >= 0)
        ::close(m_Stderr);
}

// Loops over partial writes and retries EINTR; it stops quietly on any other error or a zero
// write, and does nothing once stdin is closed.
void ChildProcess::WriteStdin(const std::string& bytes)
{
    size_t done = 0;
    while (m_Stdin >= 0 && done < bytes.size())
    {
        ssize_t n = ::write(m_Stdin, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::CloseStdin()
{
    if (m_Stdin >= 0)
    {
        ::close(m_Stdin);
        m_Stdin = -1;
    }
}

// Reaps without blocking and caches the result; death by a signal is recorded as 128 plus its
// number, so SIGKILL gives 137.
bool ChildProcess::Running()
{
    if (m_ExitCode >= 0 || m_Pid <= 0)
        return false;
    int status = 0;
    pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
    if (r == m_Pid)
    {
        m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Waits up to timeoutMs for either pipe and reads at most 4 KB from each ready one; end-of-file
// closes that pipe and marks it -1. With both closed it just sleeps, so callers' loops still pace.
void ChildProcess::Drain(int timeoutMs)
{
    pollfd fds[2];
    int n = 0;
    if (m_Stdout >= 0)
        fds[n++] = {m_Stdout, POLLIN, 0};
    if (m_Stderr >= 0)
        fds[n++] = {m_Stderr, POLLIN, 0};
    if (n == 0)
    {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    if (::poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
        std::string& sink = fds[i].fd == m_Stdout ? m_Out : m_Err;
        if (got > 0)
            sink.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
        {
            ::close(fds[i].fd);
            (fds[i].fd == m_Stdout ? m_Stdout : m_Stderr) = -1;
        }
    }
}

// Draining in slices of at most 20 ms while waiting keeps a chatty child from blocking on full
// pipes. A timeout returns false without killing the child.
bool ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running())
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        Drain(static_cast<int>(std::min<long long>(left.count(), 20)));
    }
    // Collect what is still in the pipes (a grandchild may hold them open: bounded).
    for (int i = 0; i < 50 && (m_Stdout >= 0 || m_Stderr >= 0); ++i)
        Drain(20);
    // After exit, up to 50 slices of 20 ms, about a second, collect the rest.
    return true;
}

// Only a child not yet reaped is signalled, so a reused pid is never hit.
void ChildProcess::Kill()
{
    if (m_Pid > 0 && m_ExitCode < 0)
        ::kill(m_Pid, SIGKILL);
}

// Drain(0) takes what is ready without waiting; the returned string grows with later calls.
const std::string& ChildProcess::Stdout()
{
    Drain(0);
    return m_Out;
}

const std::string& ChildProcess::Stderr()
{
    Drain(0);
    return m_Err;
}

// The child's stdin is closed at start. On timeout it is killed and waited for, and the result's
// exit code is -1 with whatever output was collected.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout, const std::vector<std::string>& extraEnv,
                     const std::string& workingDir)
{
    ChildProcess child(program, args, false, extraEnv, workingDir);
    if (!child.Wait(timeout))
    {
        child.Kill();
        child.Wait(std::chrono::seconds(5));
        return {-1, child.Stdout(), child.Stderr()};
    }
    return {child.ExitCode(), child.Stdout(), child.Stderr()};
}

// The net tables list the sockets of the whole network namespace, so only rows whose inode is one
// of the process's own sockets count. A port listening on both IPv4 and IPv6 appears twice.
std::vector<unsigned short> ListeningTcpPorts(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    if (DIR* fds = ::opendir((proc + "/fd").c_str()))
    {
        while (const dirent* fd = ::readdir(fds))
        {
            char target[64];
            // readlink does not add a terminator, so the length it returns builds the string.
            const ssize_t n = ::readlink((proc + "/fd/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string link(target, std::size_t(n));
            if (link.compare(0, 8, "socket:[") == 0 && link.back() == ']')
                inodes.insert(link.substr(8, link.size() - 9));
        }
        ::closedir(fds);
    }
    std::vector<unsigned short> ports;
    for (const char* table : {"/net/tcp", "/net/tcp6"})
    {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line); // the column titles
        while (std::getline(in, line))
        {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            const std::string::size_type colon = local.rfind(':');
            // State 0A is the kernel's listening state.
            if (state != "0A" || colon == std::string::npos || inodes.count(inode) == 0)
                continue;
            // The port after the last colon is hexadecimal: "0100007F:1F90" gives 8080.
            ports.push_back(static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16)));
        }
    }
    return ports;
}

bool CpuHasAvx()
{
    // __builtin_cpu_init makes the check valid even when this runs before the runtime's own
    // initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

} // namespace TestSupport
