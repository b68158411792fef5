// UEdGraphNode: a node of an editor graph, and the texts the editor shows for it.
#pragma once

#include "CoreMinimal.h"
#include "Internationalization/Text.h"
#include "UObject/Object.h"

namespace ENodeTitleType
{
enum Type
{
    FullTitle,     // on the node in the graph
    ListView,      // in lists, such as the palette
    EditableTitle, // while the user renames the node
    MenuTitle,     // in the menu that adds nodes
    MAX_TitleTypes
};
} // namespace ENodeTitleType

class UEdGraphNode : public UObject
{
public:
    typedef UObject Super;
    static UClass* StaticClass();
    explicit UEdGraphNode(const FObjectInitializer& ObjectInitializer);
    explicit UEdGraphNode(FVTableHelper& Helper);

    // The class's name unless a node class says otherwise.
    virtual FText GetNodeTitle(ENodeTitleType::Type TitleType) const;
    // Empty unless a node class says otherwise.
    virtual FText GetTooltipText() const;
};
