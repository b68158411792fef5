// Engine text, names and arrays: conversions with '?', comparisons, moves, bounds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CoreMinimal.h"
#include "UE4TestSupport.h"

TEST(UE4Text, WideToNarrowAndBackPutOneQuestionMarkPerUnconvertibleCharacter)
{
    struct Case
    {
        const TCHAR* Wide;
        const ANSICHAR* Narrow;
    };
    // Each row pairs a wide string with its expected narrow form. Every character outside 7-bit
    // ASCII becomes a single '?', including a code point above U+FFFF. 0x7f passes through
    // unchanged while 0x80 becomes '?'.
    const Case ToNarrow[] = {
        {TEXT("127.0.0.1:802"), "127.0.0.1:802"},
        {TEXT(""), ""},
        {TEXT("Zo\u00eb"), "Zo?"},
        {TEXT("\u4eba\u7269 A"), "?? A"},
        {TEXT("\U0001F600x"), "?x"},
        {TEXT("\x7f\x80"), "\x7f?"},
    };
    for (const Case& C : ToNarrow)
    {
        EXPECT_STREQ(TCHAR_TO_ANSI(C.Wide), C.Narrow);
    }
    // Each byte outside 7-bit ASCII (here the two bytes of a UTF-8 e-diaeresis) is one '?'.
    EXPECT_STREQ(ANSI_TO_TCHAR("Zo\xc3\xab"), TEXT("Zo??"));
    EXPECT_STREQ(ANSI_TO_TCHAR("Actor"), TEXT("Actor"));
    // A null narrow pointer converts to an empty string instead of failing.
    EXPECT_STREQ(ANSI_TO_TCHAR(nullptr), TEXT(""));
    // The FString constructor that takes a narrow literal follows the same rule, so the trailing
    // 0xff byte becomes one '?'.
    EXPECT_STREQ(*FString("Hips\xff"), TEXT("Hips?"));
}

TEST(UE4Text, StringsJoinCompareAndMove)
{
    EXPECT_STREQ(*(FString(TEXT("host")) + TEXT(":") + FString(TEXT("802"))), TEXT("host:802"));
    EXPECT_STREQ(*(FString() + TEXT(":") + FString()), TEXT(":"));
    // A null wide pointer also gives an empty string.
    EXPECT_STREQ(*FString(static_cast<const TCHAR*>(nullptr)), TEXT(""));

    // == ignores case as the engine's does; Equals is exact unless asked otherwise.
    EXPECT_TRUE(FString(TEXT("Hips")) == TEXT("hIPS"));
    EXPECT_FALSE(FString(TEXT("Hips")).Equals(FString(TEXT("hIPS"))));
    EXPECT_TRUE(FString(TEXT("Hips")).Equals(FString(TEXT("hIPS")), ESearchCase::IgnoreCase));
    EXPECT_FALSE(FString(TEXT("Hip")) == TEXT("Hips"));
    EXPECT_TRUE(FString() == TEXT(""));
    EXPECT_TRUE(FString(TEXT("x")) != TEXT(""));

    // Both a long source and a short source are moved, one by construction and one by assignment,
    // and each moved-from string must report IsEmpty.
    FString Source(TEXT("Actor with a name longer than any short-string buffer"));
    FString Moved(std::move(Source));
    EXPECT_TRUE(Source.IsEmpty());
    FString Short(TEXT("Actor"));
    FString Assigned;
    Assigned = std::move(Short);
    EXPECT_TRUE(Short.IsEmpty());
    EXPECT_EQ(Assigned.Len(), 5);
}

TEST(UE4Text, NamesAreFoundOrAddedIgnoringCaseAndKeepTheFirstSpelling)
{
    // The names carry an unusual suffix so that no earlier test in the process has already added
    // them with another spelling. The all-lowercase lookup finds the first entry, so ToString
    // returns the first spelling.
    const FName First(TEXT("LeftUpLegStandInTest"));
    const FName Again(TEXT("leftuplegstandintest"));
    EXPECT_EQ(First, Again);
    EXPECT_STREQ(*Again.ToString(), TEXT("LeftUpLegStandInTest"));
    EXPECT_EQ(FName("LeftUpLegStandInTest"), First);
    EXPECT_NE(FName(TEXT("RightUpLegStandInTest")), First);

    // A default FName, empty text and "none" in any case all equal NAME_None, whose text is
    // "None".
    EXPECT_TRUE(FName().IsNone());
    EXPECT_EQ(FName(TEXT("")), NAME_None);
    EXPECT_EQ(FName(TEXT("none")), NAME_None);
    EXPECT_STREQ(*NAME_None.ToString(), TEXT("None"));
}

TEST(UE4Text, NamesFromManyThreadsAgree)
{
    // Eight threads each look up the same 200 names, even threads in mixed case and odd threads in
    // upper case. Because lookups ignore case, every thread must end with identical indices; for
    // example "Bone7" and "BONE7" share one index.
    constexpr int Threads = 8;
    constexpr int Names = 200;
    std::vector<std::vector<int32>> Seen(Threads, std::vector<int32>(Names));
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
    {
        Workers.emplace_back([T, &Seen] {
            for (int N = 0; N < Names; ++N)
            {
                const std::wstring Text = (T % 2 == 0 ? L"Bone" : L"BONE") + std::to_wstring(N);
                Seen[T][N] = FName(Text.c_str()).GetComparisonIndex();
            }
        });
    }
    for (std::thread& Worker : Workers)
    {
        // Each thread is joined before the comparison, so every vector is fully written when it is
        // read.
        Worker.join();
    }
    for (int T = 1; T < Threads; ++T)
    {
        EXPECT_EQ(Seen[T], Seen[0]);
    }
}

TEST(UE4Text, ArraysMoveOutEmptyAndCheckEveryIndex)
{
    // A moved-from TArray must have zero elements, whether the move was a construction or an
    // assignment.
    TArray<int32> Source{1, 2, 3};
    TArray<int32> Moved(std::move(Source));
    EXPECT_EQ(Source.Num(), 0);
    TArray<int32> Assigned;
    Assigned = std::move(Moved);
    EXPECT_EQ(Moved.Num(), 0);
    EXPECT_EQ(Assigned, (TArray<int32>{1, 2, 3}));

    // Empty with a requested slack of 10 still leaves zero elements.
    Assigned.Empty(10);
    EXPECT_EQ(Assigned.Num(), 0);

    // While Checks is in scope, each failed bounds or argument check below must throw
    // FCheckFailure. The cases are an index one past the end, a negative index, indexing an empty
    // array and a negative slack.
    FThrowingChecks Checks;
    TArray<FString> Names{TEXT("Root")};
    EXPECT_THROW(Names[1], FCheckFailure);
    EXPECT_THROW(Names[-1], FCheckFailure);
    EXPECT_THROW(TArray<FTransform>()[0], FCheckFailure);
    EXPECT_THROW(Names.Empty(-1), FCheckFailure);
}
