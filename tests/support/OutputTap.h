// Routes a standard stream (by its descriptor) through a pipe while it lives, so that a test can
// wait for and read what any thread writes there; everything is passed on to the real stream too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "Sync.h"

namespace TestSupport
{

class OutputTap
{
public:
    // fd 1 (standard output) or 2 (standard error).
    explicit OutputTap(int fd) : m_Fd(fd)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        FlushStdio();
        m_Saved = ::dup(m_Fd);
        ::dup2(ends[1], m_Fd);
        ::close(ends[1]);
        m_ReadEnd = ends[0];
        m_Reader = std::thread([this] { Drain(); });
    }

    ~OutputTap() { Finish(); }

    // Puts the stream back and returns everything written while the tap lived.
    std::string Finish()
    {
        if (m_ReadEnd >= 0)
        {
            FlushStdio();
            // The pipe's last write end goes: the reader sees its end.
            ::dup2(m_Saved, m_Fd);
            m_Reader.join();
            ::close(m_Saved);
            ::close(m_ReadEnd);
            m_ReadEnd = -1;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Text;
    }

    OutputTap(const OutputTap&) = delete;
    OutputTap& operator=(const OutputTap&) = delete;

    // True once the text has been written count times in all.
    bool WaitFor(const std::string& text, int count = 1)
    {
        FlushStdio();
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kGenerousWait, [&] { return Occurrences(text) >= count; });
    }

    int Count(const std::string& text)
    {
        FlushStdio();
        std::lock_guard<std::mutex> lock(m_Mutex);
        return Occurrences(text);
    }

private:
    static void FlushStdio()
    {
        std::fflush(stdout);
        std::fflush(stderr);
    }

    void Drain()
    {
        char chunk[1024];
        for (;;)
        {
            const ssize_t n = ::read(m_ReadEnd, chunk, sizeof chunk);
            if (n <= 0)
                return;
            if (::write(m_Saved, chunk, std::size_t(n)) < 0)
            {
                // Nothing more to do about a lost echo.
            }
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Text.append(chunk, std::size_t(n));
            m_Changed.notify_all();
        }
    }

    int Occurrences(const std::string& text) const
    {
        int found = 0;
        for (auto at = m_Text.find(text); at != std::string::npos; at = m_Text.find(text, at + text.size()))
            ++found;
        return found;
    }

    int m_Fd;
    int m_ReadEnd = -1;
    int m_Saved = -1;
    std::thread m_Reader;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_Text;
};

} // namespace TestSupport
