// Runs a program as a child process with piped standard streams, for process tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace TestSupport
{

class ChildProcess
{
public:
    // Starts program with args (the arguments after the program name). keepStdinOpen false: the child
    // reads end of file at once. extraEnv entries are NAME=VALUE added to the environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 bool keepStdinOpen = false, const std::vector<std::string>& extraEnv = {},
                 const std::string& workingDir = "");
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void WriteStdin(const std::string& bytes);
    void CloseStdin();

    // True while the child has not exited (reaps it when it has).
    bool Running();
    // Waits up to timeout; returns true when the child exited. The exit code is ExitCode().
    bool Wait(std::chrono::milliseconds timeout);
    // Exit code, or 128 + signal number when a signal ended it; -1 while running.
    int ExitCode() const { return m_ExitCode; }
    pid_t Pid() const { return m_Pid; }
    void Kill();

    // Everything the child wrote so far (collected while waiting).
    const std::string& Stdout();
    const std::string& Stderr();

private:
    void Drain(int timeoutMs);

    pid_t m_Pid = -1;
    int m_Stdin = -1;
    int m_Stdout = -1;
    int m_Stderr = -1;
    int m_ExitCode = -1;
    std::string m_Out;
    std::string m_Err;
};

// Runs to completion (bounded by timeout, then killed) and returns the exit code.
struct RunResult
{
    int exitCode;
    std::string out;
    std::string err;
};
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30),
                     const std::vector<std::string>& extraEnv = {},
                     const std::string& workingDir = "");

// The TCP ports that the process listens on (IPv4 and IPv6), from its descriptors and the
// kernel's socket tables; a server started on port 0 is found through it without a race.
std::vector<unsigned short> ListeningTcpPorts(pid_t pid);

// True when this processor runs AVX code (tests of the AVX program skip otherwise).
bool CpuHasAvx();

} // namespace TestSupport
