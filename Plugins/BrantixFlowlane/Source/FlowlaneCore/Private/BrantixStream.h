// The plug-in's stream client over the client SDK.
#pragma once

#include "CoreMinimal.h"

THIRD_PARTY_INCLUDES_START
#include "FlowlaneClient.h"
THIRD_PARTY_INCLUDES_END

class FFlowlaneToSkeletonBinding;

// Queries answer 0 for success and 1 for failure, and leave their outputs as they were on failure.
// Engine text reaches the client as narrow text with '?' for what does not convert.
class BrantixStream
{
public:
    BrantixStream();
    ~BrantixStream();
    BrantixStream(const BrantixStream&) = delete;
    BrantixStream& operator=(const BrantixStream&) = delete;

    // Keeps the text also when the connection fails, for the reconnects of GetFrame and the pose read.
    int32 Connect(FString InConnectionText);
    // Reconnects with ConnectionText when the client is not connected, and answers as Connect.
    int32 GetFrame();
    // Count is 0 after any failure.
    int32 GetSegmentCount(const FString& SubjectName, int32& Count);
    int32 GetSegmentName(const FString& SubjectName, uint32 SegmentIndex, FString& Name);
    int32 GetSegmentParentName(const FString& SubjectName, FString SegmentName, FString& ParentName);
    int32 GetSubjectCount(int32& Count);
    int32 GetSubjectName(int32 SubjectIndex, FString& Name);
    int32 Disconnect();

    // Writes every streamed segment's local pose into Pose at its bound bone, in engine axes.
    bool GetSubjectPose(const FFlowlaneToSkeletonBinding& Binding, const FString& SubjectName,
                        TArray<FTransform>& Pose, float Scale);

    FString ConnectionText;
    BrantixFlowlaneSDK::CPP::Client Client;
};
