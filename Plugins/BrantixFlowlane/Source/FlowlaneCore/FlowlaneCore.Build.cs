// Module rules of FlowlaneCore: the animation node over the Flowlane client SDK.
using System.IO;
using UnrealBuildTool;

public class FlowlaneCore : ModuleRules
{
	public FlowlaneCore(TargetInfo Target)
	{
		PCHUsage = PCHUsageMode.UseExplicitOrSharedPCHs;

		PrivateIncludePaths.Add("FlowlaneCore/Private");

		PublicDependencyModuleNames.AddRange(new string[] { "Core", "CoreUObject", "Engine" });

		// The client SDK library BrantixFlowlaneSDK_CPP (Win64): its header and import library under
		// Source/ThirdParty, its DLL beside the module's in Binaries/Win64, where the engine looks
		// for a module's DLLs.
		string PluginDirectory = Path.GetFullPath(Path.Combine(ModuleDirectory, "..", ".."));
		string SdkDirectory = Path.Combine(PluginDirectory, "Source", "ThirdParty", "BrantixFlowlaneSDK");
		PrivateIncludePaths.Add(Path.Combine(SdkDirectory, "Include"));
		PublicLibraryPaths.Add(Path.Combine(SdkDirectory, "Lib", "Win64"));
		PublicAdditionalLibraries.Add("BrantixFlowlaneSDK_CPP.lib");
		RuntimeDependencies.Add(new RuntimeDependency(Path.Combine(PluginDirectory, "Binaries", "Win64", "BrantixFlowlaneSDK_CPP.dll")));
	}
}
