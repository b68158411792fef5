# Runs an external module's file check over files that are not there: the build must stop and say
# where they belong. Run with -DUE4_BUILD=<platform/ue4/UE4Build.cmake> -P.
include(${UE4_BUILD})
ue4_require_files(MODULE BrantixFlowlaneSDK WHERE "Put the client SDK's headers in /absent/Include."
                  FILES ${CMAKE_CURRENT_LIST_FILE} /absent/Include/FlowlaneClient.h)
message("the check let a missing file through")
