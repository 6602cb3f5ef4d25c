// The web browser control's host side, shaped after the published interfaces: the events
// of DWebBrowserEvents2 (delivered as IDispatch::Invoke calls), the host's UI handler that a
// document asks for its flags and its window.external object, and the document interfaces
// through which a host installs that handler. Declared in slot order without virtual
// destructors (com.h).
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/message.h"
#include "plat/window_geometry.h"

namespace plat {

// The browser's outgoing event interface, a dispatch interface: each event is an Invoke with
// its dispid and its arguments in reverse order.
inline constexpr GUID DIID_DWebBrowserEvents2 = MakeGuid("{34A715A0-6587-11D0-924A-0020AFC7AC4D}");
// BeforeNavigate2(browser, url, flags, target, post data, headers, cancel): url, target,
// post data and headers are VARIANTs by reference, cancel a VARIANT_BOOL by reference.
inline constexpr DISPID DISPID_BEFORENAVIGATE2 = 250;
// NavigateComplete2(browser, url): rgvarg[0] a VARIANT by reference holding the BSTR url.
inline constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
// NavigateError(browser, url, frame, status code, cancel): rgvarg[1] a VARIANT by reference
// holding the int32 status code.
inline constexpr DISPID DISPID_NAVIGATEERROR = 271;

inline constexpr GUID IID_IWebBrowser2 = MakeGuid("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
inline constexpr GUID IID_IDocHostUIHandler = MakeGuid("{BD3F23C0-D43E-11CF-893B-00AA00BDCE1A}");
inline constexpr GUID IID_ICustomDoc = MakeGuid("{3050F3F0-98B5-11CF-BB82-00AA00BDCE0B}");
inline constexpr GUID IID_IHTMLDocument2 = MakeGuid("{332C4425-26CB-11D0-B483-00C04FD90119}");

// Host flags of DOCHOSTUIINFO.dwFlags.
inline constexpr std::uint32_t DOCHOSTUIFLAG_NO3DBORDER = 0x4;
inline constexpr std::uint32_t DOCHOSTUIFLAG_SCROLL_NO = 0x8;
inline constexpr std::uint32_t DOCHOSTUIDBLCLK_DEFAULT = 0;

struct DOCHOSTUIINFO {
    std::uint32_t cbSize;
    std::uint32_t dwFlags;
    std::uint32_t dwDoubleClick;
    char16_t* pchHostCss;
    char16_t* pchHostNS;
};

// Slots 3-17: what a document asks of its host. Interfaces this system never looks into
// (command targets, in-place frames, drop targets, data objects) pass as IUnknown.
class IDocHostUIHandler : public IUnknown {
public:
    virtual HRESULT ShowContextMenu(std::uint32_t id, POINT* point, IUnknown* commandTarget,
                                    IDispatch* object) = 0;
    virtual HRESULT GetHostInfo(DOCHOSTUIINFO* info) = 0;
    virtual HRESULT ShowUI(std::uint32_t id, IUnknown* activeObject, IUnknown* commandTarget,
                           IUnknown* frame, IUnknown* document) = 0;
    virtual HRESULT HideUI() = 0;
    virtual HRESULT UpdateUI() = 0;
    virtual HRESULT EnableModeless(std::int32_t enable) = 0;
    virtual HRESULT OnDocWindowActivate(std::int32_t activate) = 0;
    virtual HRESULT OnFrameWindowActivate(std::int32_t activate) = 0;
    virtual HRESULT ResizeBorder(const RECT* border, IUnknown* window,
                                 std::int32_t frameWindow) = 0;
    virtual HRESULT TranslateAccelerator(MSG* message, const GUID* group,
                                         std::uint32_t command) = 0;
    virtual HRESULT GetOptionKeyPath(char16_t** key, std::uint32_t reserved) = 0;
    virtual HRESULT GetDropTarget(IUnknown* dropTarget, IUnknown** out) = 0;
    // window.external: S_OK with a reference for the caller, or S_FALSE with none.
    virtual HRESULT GetExternal(IDispatch** out) = 0;
    virtual HRESULT TranslateUrl(std::uint32_t translate, char16_t* url, char16_t** out) = 0;
    virtual HRESULT FilterDataObject(IUnknown* in, IUnknown** out) = 0;

protected:
    ~IDocHostUIHandler() = default;
};

// A UI handler that leaves every call to the control (S_FALSE): hosts derive from it and
// write only the calls they answer, and the counting of references.
class DocHostUIHandlerDefaults : public IDocHostUIHandler {
public:
    HRESULT ShowContextMenu(std::uint32_t, POINT*, IUnknown*, IDispatch*) override {
        return S_FALSE;
    }
    HRESULT GetHostInfo(DOCHOSTUIINFO*) override { return S_FALSE; }
    HRESULT ShowUI(std::uint32_t, IUnknown*, IUnknown*, IUnknown*, IUnknown*) override {
        return S_FALSE;
    }
    HRESULT HideUI() override { return S_FALSE; }
    HRESULT UpdateUI() override { return S_FALSE; }
    HRESULT EnableModeless(std::int32_t) override { return S_FALSE; }
    HRESULT OnDocWindowActivate(std::int32_t) override { return S_FALSE; }
    HRESULT OnFrameWindowActivate(std::int32_t) override { return S_FALSE; }
    HRESULT ResizeBorder(const RECT*, IUnknown*, std::int32_t) override { return S_FALSE; }
    HRESULT TranslateAccelerator(MSG*, const GUID*, std::uint32_t) override { return S_FALSE; }
    HRESULT GetOptionKeyPath(char16_t**, std::uint32_t) override { return S_FALSE; }
    HRESULT GetDropTarget(IUnknown*, IUnknown**) override { return S_FALSE; }
    HRESULT GetExternal(IDispatch**) override { return S_FALSE; }
    HRESULT TranslateUrl(std::uint32_t, char16_t*, char16_t**) override { return S_FALSE; }
    HRESULT FilterDataObject(IUnknown*, IUnknown**) override { return S_FALSE; }

protected:
    ~DocHostUIHandlerDefaults() = default;
};

// Slot 3: installs the host's UI handler on a document (one reference kept; null removes it).
class ICustomDoc : public IUnknown {
public:
    virtual HRESULT SetUIHandler(IDocHostUIHandler* handler) = 0;

protected:
    ~ICustomDoc() = default;
};

// The document's scripting interface. Only its identity (and IDispatch) is used here: a
// host asks the browser's document for it, then that for ICustomDoc; its own slots from 7
// on are not declared and must not be called through this type.
class IHTMLDocument2 : public IDispatch {
protected:
    ~IHTMLDocument2() = default;
};

}  // namespace plat
