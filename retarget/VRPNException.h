// Failure of the VRPN output's set-up.
#pragma once

#include <exception>
#include <string>

class VRPNException : public std::exception
{
public:
    explicit VRPNException(const std::string& message) : m_Message(message) {}
    // A null pointer yields an empty message, because constructing a std::string from a null
    // pointer is undefined behaviour.
    explicit VRPNException(const char* message) : m_Message(message ? message : "") {}

    const char* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};
