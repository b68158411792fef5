// The blueprint graph node base.
#include "K2Node.h"

#include "UObject/Class.h"

UClass* UK2Node::StaticClass()
{
    // Made once, on the first call, under the BlueprintGraph script package with UEdGraphNode's
    // class as its base.
    static UClass* const Class = GetOrCreateNativeClass<UK2Node>(TEXT("/Script/BlueprintGraph"), TEXT("K2Node"),
                                                                 UEdGraphNode::StaticClass(), CLASS_Native | CLASS_Intrinsic);
    return Class;
}

UK2Node::UK2Node(const FObjectInitializer& ObjectInitializer) : UEdGraphNode(ObjectInitializer) {}

UK2Node::UK2Node(FVTableHelper& Helper) : UEdGraphNode(Helper) {}

FText UK2Node::GetMenuCategory() const
{
    // Empty text, so by default the node is listed at the top of the menu.
    return FText();
}
