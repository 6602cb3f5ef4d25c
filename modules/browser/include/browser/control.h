// The web browser module's control interface for tests (export WebBrowserControl).
//
// Scripted mode: navigations of every browser are recorded and fetch nothing; the test then
// lands the newest browser on an address of its choice with a title of its choice, and the
// browser reports it through its creator's message loop exactly as a fetched page.
#pragma once

#include <cstdint>

class HostLookup;

class IWebBrowserControl {
public:
    // Browser components alive in this module.
    virtual std::int32_t GetLiveCount() = 0;
    // 1: navigations are only recorded; 0: they fetch (the default).
    virtual void SetScripted(std::int32_t scripted) = 0;
    // Bounds of the navigations that start from now on: the body's bytes and the whole
    // navigation's milliseconds (0 leaves a bound as it is).
    virtual void SetLimits(std::int64_t maxBytes, std::int32_t timeoutMs) = 0;
    // Lands the newest browser on `url` with `title`: queued and delivered from the message
    // loop of the thread that created it. 1, or 0 without a created browser.
    virtual std::int32_t CompleteNavigation(const char16_t* url, const char16_t* title) = 0;
    // Navigations asked of any browser so far, and the last address asked into
    // buffer[count] (cut with a terminator; the characters copied).
    virtual std::int32_t GetNavigationCount() = 0;
    virtual std::int32_t GetLastNavigation(char16_t* buffer, std::int32_t count) = 0;
    // Navigations that ended without landing (refused, failed, too large, too slow).
    virtual std::int32_t GetFailedCount() = 0;
    // Forgets the record and leaves scripted mode, the bounds and the lookup at their
    // defaults.
    virtual void Reset() = 0;
    // Navigations that start from now on look names up through `lookup` (null: the system's
    // resolver). It must outlive every lookup it is given, those given up on included.
    virtual void SetHostLookup(HostLookup* lookup) = 0;

protected:
    ~IWebBrowserControl() = default;
};

using PFN_WebBrowserControl = IWebBrowserControl* (*)();
inline constexpr const char* kWebBrowserControlExport = "WebBrowserControl";
