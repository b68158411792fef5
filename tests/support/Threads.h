// The threads of this process, seen by their kernel names.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace TestSupport
{

// Threads of this process named name; a detached pool thread counts until it has ended.
inline int CountThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (const dirent* task = ::readdir(tasks))
    {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name)
            ++count;
    }
    ::closedir(tasks);
    return count;
}

} // namespace TestSupport
