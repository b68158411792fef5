// FText: display text, and the macros that mark a literal for localisation.
#pragma once

#include "Containers/UnrealString.h"

class FText
{
public:
    FText() = default;
    static FText FromString(FString Source);
    // What NSLOCTEXT and LOCTEXT make: the literal with the namespace and key that localisation
    // finds it by.
    static FText FromLocalizableLiteral(const TCHAR* Namespace, const TCHAR* Key, const TCHAR* Source);

    const FString& ToString() const { return Source; }
    bool IsEmpty() const { return Source.IsEmpty(); }
    const FString& GetNamespace() const { return Namespace; }
    const FString& GetKey() const { return Key; }

private:
    FString Namespace;
    FString Key;
    FString Source;
};

#define NSLOCTEXT(InNamespace, InKey, InTextLiteral)                                                       \
    FText::FromLocalizableLiteral(TEXT(InNamespace), TEXT(InKey), TEXT(InTextLiteral))
// Needs LOCTEXT_NAMESPACE defined where it is used.
#define LOCTEXT(InKey, InTextLiteral) NSLOCTEXT(LOCTEXT_NAMESPACE, InKey, InTextLiteral)
