// The client SDK BrantixFlowlaneSDK_CPP as an external module: its headers, its import library and
// its DLL, which FlowlaneCore loads itself, by full path, before its first SDK call (delay-loaded).
using System.IO;
using UnrealBuildTool;

public class BrantixFlowlaneSDK : ModuleRules
{
	public BrantixFlowlaneSDK(TargetInfo Target)
	{
		Type = ModuleType.External;

		if (Target.Platform != UnrealTargetPlatform.Win64)
		{
			return;
		}

		// Source/ThirdParty/BrantixFlowlaneSDK -> the plug-in folder.
		string PluginDirectory = Path.GetFullPath(Path.Combine(ModuleDirectory, "..", "..", ".."));
		string IncludeDirectory = Path.Combine(ModuleDirectory, "Include");
		string LibraryDirectory = Path.Combine(ModuleDirectory, "Lib", "Win64");
		string DllDirectory = Path.Combine(PluginDirectory, "Binaries", "ThirdParty", "BrantixFlowlaneSDK", "Win64");

		string[] RequiredFiles =
		{
			Path.Combine(IncludeDirectory, "FlowlaneClient.h"),
			Path.Combine(LibraryDirectory, "BrantixFlowlaneSDK_CPP.lib"),
			Path.Combine(DllDirectory, "BrantixFlowlaneSDK_CPP.dll"),
		};
		foreach (string RequiredFile in RequiredFiles)
		{
			if (!File.Exists(RequiredFile))
			{
				throw new BuildException(
					"BrantixFlowlaneSDK: {0} is missing. Put the client SDK's headers (FlowlaneClient.h and the headers it includes) in {1}, " +
					"its import library BrantixFlowlaneSDK_CPP.lib in {2} and its DLL BrantixFlowlaneSDK_CPP.dll in {3}.",
					RequiredFile, IncludeDirectory, LibraryDirectory, DllDirectory);
			}
		}

		// MSVC gets system include paths as plain /I, so the SDK header's warnings still show: its
		// include site wraps it in THIRD_PARTY_INCLUDES_START/END.
		PublicSystemIncludePaths.Add(IncludeDirectory);
		PublicLibraryPaths.Add(LibraryDirectory);
		PublicAdditionalLibraries.Add("BrantixFlowlaneSDK_CPP.lib");
		// Not loaded with the module: FlowlaneCore loads it from the plug-in's binaries folder at first
		// use, so a packaged game finds it although it does not lie beside the executable.
		PublicDelayLoadDLLs.Add("BrantixFlowlaneSDK_CPP.dll");
		// Staged with the plug-in, wherever the plug-in is installed or packaged.
		RuntimeDependencies.Add(new RuntimeDependency("$(PluginDir)/Binaries/ThirdParty/BrantixFlowlaneSDK/Win64/BrantixFlowlaneSDK_CPP.dll"));
	}
}
