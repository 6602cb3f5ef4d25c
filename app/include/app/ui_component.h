// The contract of a step window (IUIComponent) and of a frame plug-in (IFramePlugin), as the
// UI frame (component 0x200000A) calls them.
//
// A step window is a component of any module, created by identifier through the factory for
// each distinct identifier of [client] uimodules. The frame initialises it once with the
// application and the main frame, starts it every time the flow enters a state it serves
// (without hiding or stopping the previous state's window: Start must replace what the main
// window shows), asks it before the user's close in states 1, 2, 4 and 5, and stops it once
// when the frame is released. A step moves the flow itself: IApplication::GetModule(1) gives
// the flow, IFlow::Transform the input.
//
// A frame plug-in is an object a plug-in library's "VabCreateInstance" returns. It lives
// until IFramePlugin::Uninitialize; the frame never deletes it.
//
// Other modules call these by position: the declaration order is part of the binary contract.
// Declared without virtual destructors. Everything runs on the launcher's UI thread.
#pragma once

#include <cstdint>

#include "app/application.h"
#include "framework/component.h"

struct IMainFrame;

struct IUIComponent : IComponent {
    // Slot 8: the kind of window (the launch window answers 0); the frame does not ask.
    virtual std::int32_t GetUIType() = 0;
    // Slot 9: called once, right after creation; non-zero is success.
    virtual std::int32_t Initialize(IApplication* host, IMainFrame* frame) = 0;
    // Slot 10: the flow entered a state this window serves; 0 makes the frame finish.
    virtual std::int32_t Start() = 0;
    // Slot 11: once, when the frame releases its windows; never on a state change.
    virtual void Stop() = 0;
    // Slot 12: the user closes the main window; non-zero lets the close go on.
    virtual std::int32_t CanClose() = 0;
    // Slots 13 and 14 are each window's own operations (IStepUIComponent for a window with
    // none); the frame never calls them. Slot 15 is the class's release hook (Uninitialize),
    // slot 16 GetRegistryPath.

protected:
    ~IUIComponent() = default;
};

// A step window without operations of its own: two placeholders keep the release hook at 15.
struct IStepUIComponent : IUIComponent {
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;

protected:
    ~IStepUIComponent() = default;
};

inline constexpr int kUIComponentSlotUninitialize = 15;
inline constexpr int kUIComponentSlotGetRegistryPath = 16;

struct IFramePlugin {
    // Slot 0: once, right after the object is created; the result is not acted on.
    virtual std::int32_t Initialize(IMainFrame* frame) = 0;
    // Slot 1: the frame shows `state`'s window, just before starting it (first state too).
    virtual void OnShowState(std::int32_t state, IUIComponent* component) = 0;
    // Slot 2: the flow moved to `state` (not 6) and the state has a window; before
    // OnShowState.
    virtual void OnStateChanged(std::int32_t state, IUIComponent* component) = 0;
    // Slot 3: once, when the frame unloads its plug-ins, just before the library is freed.
    virtual void Uninitialize() = 0;

protected:
    ~IFramePlugin() = default;
};

// The export every plug-in library offers: the plug-in object, or null.
using PFN_VabCreateInstance = IFramePlugin* (*)();
inline constexpr const char* kFramePluginExport = "VabCreateInstance";
