// The COM objects through which a dialog of the login window hosts a web page: the sink of
// the browser's DWebBrowserEvents2, the document host's UI handler (host flags, context
// menu, window.external) and the window.external object of the web picture verification,
// through which the page gives its answer. UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "plat/com.h"
#include "plat/doc_host.h"

class CNewPicDlg;

// Told of every completed navigation of the hosted browser.
class IWebPageSink {
public:
    virtual std::int32_t OnNavigateComplete(const char16_t* url) = 0;
    virtual ~IWebPageSink() = default;
    // Further operations no caller uses.
    virtual void Reserved2(std::int32_t, std::int32_t) {}
    virtual void Reserved3(std::int32_t, std::int32_t) {}
    virtual void Reserved4(std::int32_t, std::int32_t) {}
};

// The browser's event sink. It counts no references: it lives as a local object of the
// dialog's modal run and is advised only during it.
class CWebBrowserEventSink final : public plat::DispatchWithoutTypeInfo {
public:
    CWebBrowserEventSink() = default;
    CWebBrowserEventSink* SetPageSink(IWebPageSink* sink) {
        m_pPageSink = sink;
        return this;
    }

    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    // 250 and 271 write a line to standard output; 252 tells the page sink the URL. S_OK,
    // or E_OUTOFMEMORY when the URL cannot be copied (the page sink is not called).
    plat::HRESULT Invoke(plat::DISPID id, const plat::GUID& riid, plat::LCID lcid,
                         std::uint16_t flags, plat::DISPPARAMS* params, plat::VARIANT* result,
                         plat::EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

private:
    IWebPageSink* m_pPageSink = nullptr;  // not owned
};

// The document host's UI handler: no 3-D border, the control's own context menu, no
// window.external. Counted; deletes itself at 0.
class CDocHostUIHandler : public plat::DocHostUIHandlerDefaults {
public:
    CDocHostUIHandler() = default;
    CDocHostUIHandler(const CDocHostUIHandler&) = delete;
    CDocHostUIHandler& operator=(const CDocHostUIHandler&) = delete;

    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    plat::HRESULT ShowContextMenu(std::uint32_t, plat::POINT*, plat::IUnknown*,
                                  plat::IDispatch*) override;
    plat::HRESULT GetHostInfo(plat::DOCHOSTUIINFO* info) override;
    virtual ~CDocHostUIHandler() = default;

    std::uint32_t RefCount() const { return m_nRef; }

private:
    std::uint32_t m_nRef = 1;
    std::int32_t m_bScroll = 1;
    std::int32_t m_bContextMenu = 1;
};

// The handler that also hands out window.external (one reference held).
class CExternalUIHandler final : public CDocHostUIHandler {
public:
    CExternalUIHandler() = default;
    ~CExternalUIHandler() override;
    // Null: 1, nothing stored. Otherwise stores it with a reference added (releasing an
    // earlier one) and returns 0.
    std::int32_t SetExternal(plat::IDispatch* external);
    plat::HRESULT GetExternal(plat::IDispatch** out) override;

private:
    plat::IDispatch* m_pExternal = nullptr;
};

// A plain IDispatch: every name is dispid 1, every call does nothing. Counted.
class CSimpleDispatch : public plat::DispatchWithoutTypeInfo {
public:
    CSimpleDispatch() = default;
    CSimpleDispatch(const CSimpleDispatch&) = delete;
    CSimpleDispatch& operator=(const CSimpleDispatch&) = delete;
    virtual ~CSimpleDispatch() = default;

    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    plat::HRESULT GetIDsOfNames(const plat::GUID&, char16_t** names, std::uint32_t count,
                                plat::LCID, plat::DISPID* ids) override;
    plat::HRESULT Invoke(plat::DISPID, const plat::GUID&, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS*, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        return plat::S_OK;
    }

    std::uint32_t RefCount() const { return m_nRef; }

private:
    std::uint32_t m_nRef = 1;
};

inline constexpr plat::DISPID kDispidNotifyPageLoaded = 1;
inline constexpr plat::DISPID kDispidNotifyStartEditContent = 2;

// window.external of the web picture verification: NotifyPageLoaded() and
// NotifyStartEditContent(text), which keeps the text and ends the owner's modal loop.
class CNewPicExternal final : public CSimpleDispatch {
public:
    explicit CNewPicExternal(CNewPicDlg* owner) : m_pDlg(owner) {}

    plat::HRESULT GetIDsOfNames(const plat::GUID& riid, char16_t** names, std::uint32_t count,
                                plat::LCID lcid, plat::DISPID* ids) override;
    // A property read of any member: the object itself. A method call: see the names above;
    // NotifyStartEditContent needs exactly one string (DISP_E_BADPARAMCOUNT,
    // DISP_E_TYPEMISMATCH with *argErr = 0, nothing kept, the dialog left open).
    plat::HRESULT Invoke(plat::DISPID id, const plat::GUID& riid, plat::LCID lcid,
                         std::uint16_t flags, plat::DISPPARAMS* params, plat::VARIANT* result,
                         plat::EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

    const std::u16string& Result() const { return m_strResult; }
    // The owner going away: a page that calls later ends nothing.
    void DetachOwner() { m_pDlg = nullptr; }

private:
    CNewPicDlg* m_pDlg;  // not owned
    std::u16string m_strResult;
};
