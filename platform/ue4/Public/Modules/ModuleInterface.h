// The interface of a loadable module, and the default (game) module that does nothing of its own.
#pragma once

class IModuleInterface
{
public:
    virtual ~IModuleInterface();
    virtual void StartupModule() {}
    virtual void PreUnloadCallback() {}
    virtual void PostLoadCallback() {}
    virtual void ShutdownModule() {}
    virtual bool SupportsDynamicReloading() { return true; }
    virtual bool SupportsAutomaticShutdown() { return true; }
    virtual bool IsGameModule() const { return false; }
};

class FDefaultModuleImpl : public IModuleInterface
{
public:
    ~FDefaultModuleImpl() override;
};

class FDefaultGameModuleImpl : public FDefaultModuleImpl
{
public:
    ~FDefaultGameModuleImpl() override;
    bool IsGameModule() const override { return true; }
};
