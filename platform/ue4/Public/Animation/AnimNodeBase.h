// The animation node base, the links between nodes and the contexts the graph passes to them.
#pragma once

#include <functional>

#include "BonePose.h"
#include "CoreMinimal.h"

class FAnimInstanceProxy;
class UScriptStruct;
struct FAnimNode_Base;

struct FAnimationBaseContext
{
    FAnimInstanceProxy* AnimInstanceProxy = nullptr;

    explicit FAnimationBaseContext(FAnimInstanceProxy* InAnimInstanceProxy = nullptr)
        : AnimInstanceProxy(InAnimInstanceProxy)
    {
    }
};

struct FAnimationInitializeContext : FAnimationBaseContext
{
    using FAnimationBaseContext::FAnimationBaseContext;
};

struct FAnimationCacheBonesContext : FAnimationBaseContext
{
    using FAnimationBaseContext::FAnimationBaseContext;
};

struct FAnimationUpdateContext : FAnimationBaseContext
{
    explicit FAnimationUpdateContext(FAnimInstanceProxy* InAnimInstanceProxy = nullptr, float InDeltaTime = 0.0f)
        : FAnimationBaseContext(InAnimInstanceProxy), DeltaTime(InDeltaTime)
    {
    }
    float GetDeltaTime() const { return DeltaTime; }

private:
    float DeltaTime;
};

// The output of an evaluation: a pose over the proxy's required bones.
struct FPoseContext : FAnimationBaseContext
{
    FCompactPose Pose;

    // The proxy is required (checked); the bones start as identity transforms.
    explicit FPoseContext(FAnimInstanceProxy* InAnimInstanceProxy);

    void ResetToRefPose() { Pose.ResetToRefPose(); }
};

// Copies the values that graph pins feed into a node's properties. The compiled graph names the
// function (here whoever builds the graph binds one); FAnimNode_Base::Initialize makes it ready for
// its node, and until then Execute does nothing, as in the engine.
struct FExposedValueHandler
{
    std::function<void(const FAnimationBaseContext&)> BoundFunction;

    void Initialize(FAnimNode_Base* AnimNode) { bInitialized = AnimNode != nullptr; }
    bool IsInitialized() const { return bInitialized; }
    void Execute(const FAnimationBaseContext& Context) const
    {
        if (bInitialized && BoundFunction)
        {
            BoundFunction(Context);
        }
    }

private:
    bool bInitialized = false;
};

// The engine's own reflected structs; their StaticStruct is the engine's header tool output.
struct FAnimNode_Base
{
    static UScriptStruct* StaticStruct();

    FExposedValueHandler EvaluateGraphExposedInputs;

    FAnimNode_Base() = default;
    FAnimNode_Base(const FAnimNode_Base&) = default;
    FAnimNode_Base& operator=(const FAnimNode_Base&) = default;
    virtual ~FAnimNode_Base();

    // Initialize readies the exposed-value handler; a node calls it first. The others do nothing.
    virtual void Initialize(const FAnimationInitializeContext& Context);
    virtual void CacheBones(const FAnimationCacheBonesContext& Context);
    virtual void Update(const FAnimationUpdateContext& Context);
    virtual void Evaluate(FPoseContext& Output);
};

// A node's input from another node; the calls go to the linked node, if there is one.
struct FPoseLinkBase
{
    static UScriptStruct* StaticStruct();

    // The engine links the graph by this id; here whoever builds the graph sets the node.
    int32 LinkID = INDEX_NONE;

    void SetLinkNode(FAnimNode_Base* NewLinkNode) { LinkedNode = NewLinkNode; }
    FAnimNode_Base* GetLinkNode() const { return LinkedNode; }

    void Initialize(const FAnimationInitializeContext& Context);
    void CacheBones(const FAnimationCacheBonesContext& Context);
    void Update(const FAnimationUpdateContext& Context);

protected:
    FAnimNode_Base* LinkedNode = nullptr;
};

struct FPoseLink : FPoseLinkBase
{
    static UScriptStruct* StaticStruct();

    // An unlinked link puts out the reference pose.
    void Evaluate(FPoseContext& Output);
};
