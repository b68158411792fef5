// The editor graph node base of the Engine module.
#include "EdGraph/EdGraphNode.h"

#include "UObject/Class.h"

UClass* UEdGraphNode::StaticClass()
{
    // Made once, on the first call, in the /Script/Engine package under UObject. Every later call
    // returns the same class record.
    static UClass* const Class = GetOrCreateNativeClass<UEdGraphNode>(TEXT("/Script/Engine"), TEXT("EdGraphNode"),
                                                                      UObject::StaticClass(), CLASS_Native | CLASS_Intrinsic);
    return Class;
}

UEdGraphNode::UEdGraphNode(const FObjectInitializer& ObjectInitializer) : UObject(ObjectInitializer) {}

UEdGraphNode::UEdGraphNode(FVTableHelper& Helper) : UObject(Helper) {}

FText UEdGraphNode::GetNodeTitle(ENodeTitleType::Type /*TitleType*/) const
{
    // Gives the class name for every title type. A node with no class gets empty text.
    return FText::FromString(GetClass() != nullptr ? GetClass()->GetName() : FString());
}

FText UEdGraphNode::GetTooltipText() const
{
    // Nodes have no tooltip unless a subclass overrides this.
    return FText();
}
