// Callback holder interfaces, the postal interface and the self-removal exception.
#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace Mgrp
{

struct VCallbackHandleTag;
// Identifies one registration in a list: the address of the holder's copy of the function.
// A distinct pointer type, so that a string literal never converts to it.
typedef const VCallbackHandleTag* CallbackHandle;

// Thrown by a callback to ask its holder to remove it.
class VDeregisterWeakCallbackException : public std::exception
{
public:
    const char* what() const noexcept override { return "callback asked for its removal"; }
};

// Runs posted functions wherever it chooses (later, on a thread of its own, ...).
class IPostal : boost::noncopyable
{
public:
    // The postal keeps its own copy of the function. Holders pass 0 as the integer.
    virtual void Post(const boost::function<void()>& function, int value) = 0;
    virtual ~IPostal() {}
};

typedef std::shared_ptr<IPostal> PostalPtr;

template <typename Signature>
class ICallback : boost::noncopyable
{
public:
    typedef boost::function<Signature> Function;

    virtual void SetCallback(Function function) = 0;
    virtual void ClearCallback() = 0;
    virtual bool HasCallback() const = 0;
    virtual ~ICallback() {}
};

template <typename Signature>
class ICallbackPostal : public ICallback<Signature>
{
public:
    typedef typename ICallback<Signature>::Function Function;
    using ICallback<Signature>::SetCallback;

    // A null postal runs the callback on the notifying thread.
    virtual void SetCallback(Function function, PostalPtr postal) = 0;
    virtual void SetCallbackDirect(Function function) = 0;
};

template <typename Signature>
class IMultiCallback : boost::noncopyable
{
public:
    typedef boost::function<Signature> Function;

    // False, registering nothing, when the name is taken.
    virtual bool AddCallback(const Function& function, const std::string& name) = 0;
    virtual CallbackHandle AddCallback(const Function& function) = 0;
    virtual bool RemoveCallback(const std::string& name) = 0;
    virtual void RemoveCallback(CallbackHandle handle) = 0;
    virtual void ClearCallbacks() = 0;
    virtual std::uint32_t NumberOfCallbacks() const = 0;
    virtual ~IMultiCallback() {}
};

template <typename Signature>
class IMultiCallbackPostal : public IMultiCallback<Signature>
{
public:
    typedef typename IMultiCallback<Signature>::Function Function;
    using IMultiCallback<Signature>::AddCallback;

    virtual CallbackHandle AddCallback(const Function& function, PostalPtr postal) = 0;
    virtual CallbackHandle AddCallbackDirect(const Function& function) = 0;
};

} // namespace Mgrp
