// The animation graph node of the editor that places the Flowlane stream node in an animation blueprint.
#pragma once

#include "AnimGraphNode_Base.h"
#include "AnimNode_Flowlane.h"
#include "AnimGraphNode_Flowlane.generated.h"

UCLASS()
class FLOWLANECOREEDITOR_API UAnimGraphNode_Flowlane : public UAnimGraphNode_Base
{
    GENERATED_UCLASS_BODY()

    // The runtime node that the compiled blueprint runs; its settings are the node's pins.
    UPROPERTY(EditAnywhere, Category = Settings)
    FAnimNode_Flowlane Node;

    virtual FText GetNodeTitle(ENodeTitleType::Type TitleType) const override;
    virtual FText GetTooltipText() const override;
    virtual FString GetNodeCategory() const override;
};
