// Holders of a list of callbacks: direct, and grouped by the postal of each registration.
#pragma once

#include "VCallback.h"

#include <map>
#include <utility>
#include <vector>

namespace NotificationSystem
{

// Keeps lists of callbacks and calls them on Notify. VMultiCallback stores each registration as
// its own shared copy of the function, whose address serves as the handle, plus a map from names
// to handles. Notify copies the list under the mutex and calls the copies with no lock held, so
// callbacks may add or remove registrations; those that throw VDeregisterWeakCallbackException are
// removed afterwards. VMultiCallbackPostal keeps one VMultiCallback per postal, keyed by the
// postal pointer: the list without a postal is notified on the calling thread, and each other list
// is posted as one call that keeps the list alive until it runs. Where both mutexes are held, the
// outer holder's is taken first.
template <typename Signature>
class VMultiCallback : public Mgrp::IMultiCallback<Signature>
{
public:
    typedef typename Mgrp::IMultiCallback<Signature>::Function Function;

    VMultiCallback() {}

    bool AddCallback(const Function& function, const std::string& name) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        if (m_Names.count(name) != 0)
            return false;
        // The handle stored under the name is the one RemoveCallback(name) later passes to Take.
        m_Names[name] = Append(function);
        return true;
    }

    Mgrp::CallbackHandle AddCallback(const Function& function) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return Append(function);
    }

    bool RemoveCallback(const std::string& name) override
    {
        // Declared before the lock, so whatever the taken function holds is released only after
        // the mutex is unlocked.
        std::shared_ptr<Function> removed;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        auto it = m_Names.find(name);
        if (it == m_Names.end())
            return false;
        // Take returns null when this registration is already gone, for example after
        // ClearCallbacks; the name is still erased and true returned.
        removed = Take(it->second);
        m_Names.erase(it);
        return true;
    }

    // Names stay taken until removed by name, also after a removal by handle.
    void RemoveCallback(Mgrp::CallbackHandle handle) override
    {
        std::shared_ptr<Function> removed;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        removed = Take(handle);
    }

    // Names stay taken.
    void ClearCallbacks() override
    {
        // The old entries leave the holder under the lock and are freed after it, when removed
        // goes out of scope.
        std::vector<std::shared_ptr<Function>> removed;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Callbacks.swap(removed);
    }

    std::uint32_t NumberOfCallbacks() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return static_cast<std::uint32_t>(m_Callbacks.size());
    }

    // Calls every registration in order with no lock held; those that asked for removal are
    // removed after the last call. True when at least one ran and stays.
    bool Notify()
    {
        // The copy shares each function, so a registration removed by another thread during the
        // calls stays alive and is still called this round; ones added meanwhile wait for the next
        // Notify.
        std::vector<std::shared_ptr<Function>> callbacks;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            callbacks = m_Callbacks;
        }
        bool anyStays = false;
        std::vector<Mgrp::CallbackHandle> leaving;
        for (const auto& function : callbacks)
        {
            // Any exception other than the removal request leaves Notify here, so later
            // registrations are not called and the collected removals are not made.
            if (InvokeCallback(*function))
                anyStays = true;
            else
                leaving.push_back(HandleOf(function));
        }
        // Removal goes through the public method, which locks again; because callbacks still holds
        // each function, its address cannot yet belong to a new registration.
        for (Mgrp::CallbackHandle handle : leaving)
            this->RemoveCallback(handle);
        return anyStays;
    }

private:
    static Mgrp::CallbackHandle HandleOf(const std::shared_ptr<Function>& function)
    {
        // The result is only compared, never dereferenced.
        return reinterpret_cast<Mgrp::CallbackHandle>(function.get());
    }

    // Both under m_Mutex.
    Mgrp::CallbackHandle Append(const Function& function)
    {
        // A fresh allocation per add, so adding the same function twice gives two registrations
        // with distinct handles.
        m_Callbacks.push_back(std::make_shared<Function>(function));
        return HandleOf(m_Callbacks.back());
    }

    // Erases the first registration with the handle; hands it back so that it is released
    // after the lock.
    std::shared_ptr<Function> Take(Mgrp::CallbackHandle handle)
    {
        for (auto it = m_Callbacks.begin(); it != m_Callbacks.end(); ++it)
        {
            if (HandleOf(*it) == handle)
            {
                std::shared_ptr<Function> taken = std::move(*it);
                m_Callbacks.erase(it);
                return taken;
            }
        }
        // Null when nothing matches, such as a handle that belongs to another list.
        return nullptr;
    }

    mutable boost::mutex m_Mutex;
    std::vector<std::shared_ptr<Function>> m_Callbacks;
    std::map<std::string, Mgrp::CallbackHandle> m_Names;
};

template <typename Signature>
class VMultiCallbackPostal : public Mgrp::IMultiCallbackPostal<Signature>
{
public:
    typedef typename Mgrp::IMultiCallbackPostal<Signature>::Function Function;
    typedef VMultiCallback<Signature> List;

    explicit VMultiCallbackPostal(Mgrp::PostalPtr defaultPostal) : m_DefaultPostal(std::move(defaultPostal)) {}

    bool AddCallback(const Function& function, const std::string& name) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // Named adds always go to the default postal's list, so only that list ever holds names or
        // rejects duplicates.
        return ListOf(m_DefaultPostal).AddCallback(function, name);
    }

    Mgrp::CallbackHandle AddCallback(const Function& function) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return ListOf(m_DefaultPostal).AddCallback(function);
    }

    Mgrp::CallbackHandle AddCallback(const Function& function, Mgrp::PostalPtr postal) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // A null postal lands in the same list as AddCallbackDirect.
        return ListOf(postal).AddCallback(function);
    }

    Mgrp::CallbackHandle AddCallbackDirect(const Function& function) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        return ListOf(nullptr).AddCallback(function);
    }

    // True when a list became empty and was dropped.
    bool RemoveCallback(const std::string& name) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        // Lists other than the default one never hold names and just return false. The result
        // reports dropped lists, not whether the name existed: removing one of two default
        // registrations returns false.
        for (auto& entry : m_Lists)
            entry.second->RemoveCallback(name);
        return DropEmptyLists();
    }

    void RemoveCallback(Mgrp::CallbackHandle handle) override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        for (auto& entry : m_Lists)
            entry.second->RemoveCallback(handle);
        // Dropping an emptied list also discards its names, so here a name can be added again once
        // its list has been dropped.
        DropEmptyLists();
    }

    void ClearCallbacks() override
    {
        // Declared before the lock so the lists are released after unlocking; a pending posted
        // call still holds its list and will notify its callbacks.
        Lists removed;
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        m_Lists.swap(removed);
    }

    std::uint32_t NumberOfCallbacks() const override
    {
        boost::lock_guard<boost::mutex> lock(m_Mutex);
        std::uint32_t count = 0;
        // Each inner count takes that list's mutex while this one is held.
        for (const auto& entry : m_Lists)
            count += entry.second->NumberOfCallbacks();
        return count;
    }

    // Direct registrations first (the null postal orders first), then one post per postal in
    // the order of the postal objects' addresses.
    bool Notify()
    {
        std::vector<std::pair<Mgrp::PostalPtr, std::shared_ptr<List>>> lists;
        {
            boost::lock_guard<boost::mutex> lock(m_Mutex);
            for (auto it = m_Lists.begin(); it != m_Lists.end();)
            {
                // Lists emptied by removals made in an earlier direct or posted Notify are dropped
                // here, along with their names.
                if (it->second->NumberOfCallbacks() == 0)
                {
                    it = m_Lists.erase(it);
                    continue;
                }
                // Copies the shared pointers, so each list outlives its removal from the map until
                // this round is done.
                lists.push_back(*it);
                ++it;
            }
        }
        bool any = false;
        for (const auto& entry : lists)
        {
            bool result;
            if (!entry.first)
            {
                result = entry.second->Notify();
            }
            else
            {
                // The bound functor owns the list by shared pointer and discards List::Notify's
                // result when the postal runs it.
                entry.first->Post(boost::bind(VCallableSharedPtr<void, List>(entry.second)), 0);
                // Counted before the posted call can run, so a registration that asks for removal
                // there still counts as staying this time.
                result = entry.second->NumberOfCallbacks() > 0;
            }
            any = any || result;
        }
        return any;
    }

private:
    // std::less of shared pointers compares the addresses, so the null postal comes first.
    typedef std::map<Mgrp::PostalPtr, std::shared_ptr<List>> Lists;

    // Under m_Mutex.
    List& ListOf(const Mgrp::PostalPtr& postal)
    {
        // operator[] inserts a null entry for a new postal, which the next line fills.
        std::shared_ptr<List>& list = m_Lists[postal];
        if (!list)
            list = std::make_shared<List>();
        return *list;
    }

    bool DropEmptyLists()
    {
        bool dropped = false;
        for (auto it = m_Lists.begin(); it != m_Lists.end();)
        {
            if (it->second->NumberOfCallbacks() == 0)
            {
                it = m_Lists.erase(it);
                dropped = true;
            }
            else
            {
                ++it;
            }
        }
        return dropped;
    }

    mutable boost::mutex m_Mutex;
    const Mgrp::PostalPtr m_DefaultPostal;
    Lists m_Lists;
};

} // namespace NotificationSystem
