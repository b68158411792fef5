// The editor's Flowlane stream node: its title, tooltip and menu category.
#include "AnimGraphNode_Flowlane.h"

// The keys "NodeTitle" and "NodeTooltip" are localised under this namespace.
#define LOCTEXT_NAMESPACE "AnimGraphNode_Flowlane"

UAnimGraphNode_Flowlane::UAnimGraphNode_Flowlane(const FObjectInitializer& ObjectInitializer) : Super(ObjectInitializer)
{
}

// The same title is returned for every title type.
FText UAnimGraphNode_Flowlane::GetNodeTitle(ENodeTitleType::Type /*TitleType*/) const
{
    return LOCTEXT("NodeTitle", "Flowlane Stream");
}

FText UAnimGraphNode_Flowlane::GetTooltipText() const
{
    return LOCTEXT("NodeTooltip",
                   "Puts the local pose of a subject streamed from a Flowlane server on the mesh, bone by bone of the "
                   "same name. Starts from the reference pose: the node has no input pose pin.");
}

// The node is listed under this category in the animation graph's context menu.
FString UAnimGraphNode_Flowlane::GetNodeCategory() const
{
    return TEXT("Brantix Flowlane");
}

#undef LOCTEXT_NAMESPACE
