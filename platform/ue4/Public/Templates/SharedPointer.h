// TSharedPtr: a shared, possibly empty reference to an object, as the engine's interfaces hand out.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// A thin wrapper over std::shared_ptr. Copies share ownership, and the object is destroyed when
// the last copy goes.
template <class ObjectType>
class TSharedPtr
{
public:
    TSharedPtr() = default;
    TSharedPtr(std::nullptr_t) {}
    explicit TSharedPtr(std::shared_ptr<ObjectType> InObject) : Object(std::move(InObject)) {}
    // Compiles only where std::shared_ptr<OtherType> converts to std::shared_ptr<ObjectType>, as
    // from derived to base.
    template <class OtherType>
    TSharedPtr(const TSharedPtr<OtherType>& Other) : Object(Other.Object)
    {
    }

    bool IsValid() const { return Object != nullptr; }
    explicit operator bool() const { return IsValid(); }
    ObjectType* Get() const { return Object.get(); }
    ObjectType* operator->() const { return Object.get(); }
    // Undefined when empty; test IsValid first.
    ObjectType& operator*() const { return *Object; }
    void Reset() { Object.reset(); }

private:
    // Lets the converting constructor read Other.Object, a member of another instantiation.
    template <class OtherType>
    friend class TSharedPtr;
    std::shared_ptr<ObjectType> Object;
};

// When it returns, the pointer is never empty: a failed allocation or constructor throws.
template <class ObjectType, class... ArgTypes>
TSharedPtr<ObjectType> MakeShared(ArgTypes&&... Args)
{
    return TSharedPtr<ObjectType>(std::make_shared<ObjectType>(std::forward<ArgTypes>(Args)...));
}
