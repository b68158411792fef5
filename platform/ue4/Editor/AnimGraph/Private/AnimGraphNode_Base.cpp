// The animation graph node base: its category and the finding of its runtime node.
#include "AnimGraphNode_Base.h"

#include "UObject/UnrealType.h"

UClass* UAnimGraphNode_Base::StaticClass()
{
    // Made once, on the first call, under the AnimGraph script package with UK2Node's class as its
    // base; every later call returns the same pointer.
    static UClass* const Class = GetOrCreateNativeClass<UAnimGraphNode_Base>(
        TEXT("/Script/AnimGraph"), TEXT("AnimGraphNode_Base"), UK2Node::StaticClass(), CLASS_Native | CLASS_Intrinsic);
    return Class;
}

UAnimGraphNode_Base::UAnimGraphNode_Base(const FObjectInitializer& ObjectInitializer) : UK2Node(ObjectInitializer) {}

UAnimGraphNode_Base::UAnimGraphNode_Base(FVTableHelper& Helper) : UK2Node(Helper) {}

FText UAnimGraphNode_Base::GetMenuCategory() const
{
    // Built from GetNodeCategory, so a subclass that overrides that virtual changes the menu
    // category too; the base answers "Misc.".
    return FText::FromString(GetNodeCategory());
}

FString UAnimGraphNode_Base::GetNodeCategory() const
{
    return TEXT("Misc.");
}

UStructProperty* UAnimGraphNode_Base::GetFNodeProperty() const
{
    // The search starts at the object's own class and climbs through its bases, so a matching
    // property on the most-derived class is found before any inherited one.
    for (const UStruct* Struct = GetClass(); Struct != nullptr; Struct = Struct->GetSuperStruct())
    {
        for (UProperty* Property : Struct->GetProperties())
        {
            auto* StructProperty = dynamic_cast<UStructProperty*>(Property);
            if (StructProperty != nullptr && StructProperty->Struct != nullptr &&
                StructProperty->Struct->IsChildOf(FAnimNode_Base::StaticStruct()))
            {
                // The first match in property order wins; later FAnimNode_Base-derived struct
                // properties are never looked at.
                return StructProperty;
            }
        }
    }
    return nullptr;
}

UScriptStruct* UAnimGraphNode_Base::GetFNodeType() const
{
    UStructProperty* Property = GetFNodeProperty();
    // Null whenever no runtime node property exists.
    return Property != nullptr ? Property->Struct : nullptr;
}
