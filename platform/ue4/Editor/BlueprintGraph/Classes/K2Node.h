// UK2Node: a node of a blueprint graph (the BlueprintGraph editor module).
#pragma once

#include "EdGraph/EdGraphNode.h"

class UK2Node : public UEdGraphNode
{
public:
    typedef UEdGraphNode Super;
    static UClass* StaticClass();
    explicit UK2Node(const FObjectInitializer& ObjectInitializer);
    explicit UK2Node(FVTableHelper& Helper);

    // Where the menu that adds nodes lists this one; empty: at the top.
    virtual FText GetMenuCategory() const;
};
