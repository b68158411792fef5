// Module rules of FlowlaneCore: the animation node over the Flowlane client SDK.
using UnrealBuildTool;

public class FlowlaneCore : ModuleRules
{
	public FlowlaneCore(TargetInfo Target)
	{
		PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;

		// Relative paths here resolve against the plug-in's Source folder, not the module's: the module's
		// own folder is named in full.
		PrivateIncludePaths.Add(System.IO.Path.Combine(ModuleDirectory, "Private"));

		PublicDependencyModuleNames.AddRange(new string[] { "Core", "CoreUObject", "Engine" });
		// Projects: the plug-in's folder, where the client SDK's DLL lies.
		PrivateDependencyModuleNames.AddRange(new string[] { "Projects", "BrantixFlowlaneSDK" });
	}
}
