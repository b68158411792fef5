// The installer bootstrapper: runs the product package with the Windows Installer and, when the
// plug-in option was chosen, tells the user where the plug-in's files lie.
#pragma once

#include <cstdint>
#include <string>

#include "WindowsCalls.h"

extern const char* const kPluginCaption; // "Unreal Engine Plugin"

// "1.2.2" and "1.2.2.162".
std::string ShortVersion();
std::string FullVersion();
// "Orvane_1.2.2.162h__x64.msi_".
std::string PackageFileName();
// The message with the installation folder put in as it stands (no separator added).
std::string PluginMessage(const std::string& installFolder);

// The Windows Installer's exit codes of a successful installation besides 0.
const std::intptr_t kInstalledRestartRequired = 3010; // ERROR_SUCCESS_REBOOT_REQUIRED
const std::intptr_t kInstalledRestartStarted = 1641;  // ERROR_SUCCESS_REBOOT_INITIATED
// The installer's result (its exit code, or -1 when it did not start) tells a good installation.
bool InstallationSucceeded(std::intptr_t installerResult);

std::string DotsForSpaces(const std::string& text);
bool FileExists(IWindowsCalls& calls, const std::string& path);

// Whether the option's marker file exists under the installers folder of Program Files (x86) or
// of Program Files. With deleteMarker, a marker found under Program Files is deleted.
bool IsInstallerOptionSelected(IWindowsCalls& calls, const std::string& product, const std::string& version,
                               const std::string& option, bool deleteMarker);
bool HasInstallerOption(IWindowsCalls& calls, const std::string& product, const std::string& version,
                        const std::string& option);
bool ConsumeInstallerOption(IWindowsCalls& calls, const std::string& product, const std::string& version,
                            const std::string& option);

// The whole program: installs, then shows the plug-in message when the option marker exists.
// Always 0, the program's exit code.
int RunSetup(IWindowsCalls& calls);
