// Module rules of FlowlaneCoreEditor: the animation graph node that places FAnimNode_Flowlane in an
// animation blueprint. Editor only: a packaged game has none of it.
using UnrealBuildTool;

public class FlowlaneCoreEditor : ModuleRules
{
	public FlowlaneCoreEditor(TargetInfo Target)
	{
		PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;

		// The node's header derives from UAnimGraphNode_Base and holds FAnimNode_Flowlane.
		PublicDependencyModuleNames.AddRange(new string[] { "Core", "CoreUObject", "Engine", "AnimGraph", "BlueprintGraph", "FlowlaneCore" });
		PrivateDependencyModuleNames.AddRange(new string[] { "UnrealEd" });
	}
}
