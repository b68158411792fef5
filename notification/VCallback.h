// Holders of one callback: direct, and with a postal chosen at registration.
#pragma once

#include "Mgrp.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

namespace NotificationSystem
{

// Calls its target's Notify and drops the result; posted so that the target lives until then.
template <typename Result, typename Target>
class VCallableSharedPtr
{
public:
    typedef Result result_type;

    explicit VCallableSharedPtr(const std::shared_ptr<Target>& target) : m_pTarget(target) {}

    Result operator()() const
    {
        m_pTarget->Notify();
        return Result();
    }

private:
    std::shared_ptr<Target> m_pTarget;
};

// False when the callback asked for its removal. An empty function throws
// boost::bad_function_call; any other exception passes to the notifier.
template <typename Function>
bool InvokeCallback(const Function& function)
{
    try
    {
        function();
    }
    catch (const Mgrp::VDeregisterWeakCallbackException&)
    {
        return false;
    }
    return true;
}

template <typename Signature>
class VCallback : public Mgrp::ICallback<Signature>
{
public:
    typedef typename Mgrp::ICallback<Signature>::Function Function;

    VCallback() {}

    // An empty function counts as set.
    void SetCallback(Function function) override
    {
        auto copy = std::make_shared<Function>(std::move(function));
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Function.swap(copy);
    }

    void ClearCallback() override
    {
        std::shared_ptr<Function> old;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Function.swap(old);
    }

    bool HasCallback() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return m_Function != nullptr;
    }

    // Runs the callback on the calling thread with no lock held. True when it ran and stays.
    bool Notify()
    {
        std::shared_ptr<Function> function;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            function = m_Function;
        }
        if (!function)
            return false;
        if (InvokeCallback(*function))
            return true;
        ClearCallback();
        return false;
    }

private:
    mutable boost::mutex m_Mutex;
    std::shared_ptr<Function> m_Function;
};

template <typename Signature>
class VCallbackPostal : public Mgrp::ICallbackPostal<Signature>
{
public:
    typedef typename Mgrp::ICallbackPostal<Signature>::Function Function;

    explicit VCallbackPostal(Mgrp::PostalPtr defaultPostal) : m_DefaultPostal(std::move(defaultPostal)) {}

    void SetCallback(Function function) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        Register(std::move(function), m_DefaultPostal);
    }

    void SetCallback(Function function, Mgrp::PostalPtr postal) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        Register(std::move(function), std::move(postal));
    }

    void SetCallbackDirect(Function function) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        Register(std::move(function), nullptr);
    }

    void ClearCallback() override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Postal.reset();
        if (m_Callback)
        {
            m_Callback->ClearCallback();
            m_Callback.reset();
        }
    }

    bool HasCallback() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return m_Callback && m_Callback->HasCallback();
    }

    // Direct: the inner Notify's result. Posted: whether the callback is still registered; a
    // removal it asks for takes effect when the posted call runs.
    bool Notify()
    {
        std::shared_ptr<VCallback<Signature>> callback;
        Mgrp::PostalPtr postal;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            if (!m_Callback)
                return false;
            if (!m_Callback->HasCallback())
            {
                m_Callback.reset();
                return false;
            }
            callback = m_Callback;
            postal = m_Postal;
        }
        if (!postal)
            return callback->Notify();
        postal->Post(boost::bind(VCallableSharedPtr<void, VCallback<Signature>>(callback)), 0);
        return callback->HasCallback();
    }

private:
    // Under m_Mutex; lock order: this holder, then the inner one.
    void Register(Function function, Mgrp::PostalPtr postal)
    {
        m_Postal = std::move(postal);
        if (!m_Callback)
            m_Callback = std::make_shared<VCallback<Signature>>();
        m_Callback->SetCallback(std::move(function));
    }

    mutable boost::mutex m_Mutex;
    const Mgrp::PostalPtr m_DefaultPostal;
    Mgrp::PostalPtr m_Postal;
    std::shared_ptr<VCallback<Signature>> m_Callback;
};

} // namespace NotificationSystem
