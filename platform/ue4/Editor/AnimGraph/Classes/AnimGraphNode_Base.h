// UAnimGraphNode_Base: the editor's node of an animation graph (the AnimGraph editor module). A node
// class holds its runtime node, an FAnimNode_Base struct, as a reflected property; compiling the
// blueprint copies that property into the animation instance.
#pragma once

#include "Animation/AnimNodeBase.h"
#include "K2Node.h"

class UScriptStruct;
class UStructProperty;

class UAnimGraphNode_Base : public UK2Node
{
public:
    typedef UK2Node Super;
    static UClass* StaticClass();
    explicit UAnimGraphNode_Base(const FObjectInitializer& ObjectInitializer);
    explicit UAnimGraphNode_Base(FVTableHelper& Helper);

    // The category's text.
    FText GetMenuCategory() const override;
    // Where the animation graph's menu lists the node.
    virtual FString GetNodeCategory() const;

    // The runtime node: the first struct property of the class (or of a base) whose struct
    // derives from FAnimNode_Base; null when there is none, and then the node cannot be compiled.
    UStructProperty* GetFNodeProperty() const;
    UScriptStruct* GetFNodeType() const;
};
