// The web page host objects of the login window's dialogs.
#include "login/web_host.h"

#include <atomic>
#include <cstdio>

#include "framework/log_client.h"
#include "login/new_pic_dlg.h"
#include "plat/bstr.h"

namespace {

// The variant a by-reference argument points to, else the argument itself.
const plat::VARIANT* Deref(const plat::VARIANT& arg) {
    // The pointed-to variant may be null; every caller checks for that before reading it.
    if (arg.vt == (plat::VT_BYREF | plat::VT_VARIANT)) return arg.pvarVal;
    return &arg;
}

// Interlocked as the COM rules ask, although every caller is on the UI thread.
std::uint32_t Increment(std::uint32_t* count) {
    // fetch_add returns the old value, so adding 1 gives the new count. A count of 1 returns 2.
    return std::atomic_ref<std::uint32_t>(*count).fetch_add(1) + 1;
}
std::uint32_t Decrement(std::uint32_t* count) {
    // Returns the count left after the decrement; Release deletes the object when this reaches 0.
    return std::atomic_ref<std::uint32_t>(*count).fetch_sub(1) - 1;
}

}  // namespace

// ---- CWebBrowserEventSink ----------------------------------------------------------------------

plat::HRESULT CWebBrowserEventSink::QueryInterface(const plat::GUID& iid, void** out) {
    // Hands out this without counting a reference. The sink lives on DoModal's stack and is
    // unadvised before that frame ends.
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    // Answering for DWebBrowserEvents2 is what lets the connection point accept the sink in
    // Advise.
    if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch ||
        iid == plat::DIID_DWebBrowserEvents2) {
        *out = this;
        return plat::S_OK;
    }
    return plat::E_NOINTERFACE;
}

// Returns S_OK for every event except a failed URL copy, which returns E_OUTOFMEMORY.
plat::HRESULT CWebBrowserEventSink::Invoke(plat::DISPID id, const plat::GUID&, plat::LCID,
                                           std::uint16_t, plat::DISPPARAMS* params,
                                           plat::VARIANT*, plat::EXCEPINFO*, std::uint32_t*) {
    switch (id) {
        case plat::DISPID_BEFORENAVIGATE2:
            std::fputs("Before Navigate is fired!\n", stdout);
            break;
        case plat::DISPID_NAVIGATECOMPLETE2: {
            if (m_pPageSink == nullptr) break;
            // DISPPARAMS holds its arguments in reverse order, so rgvarg[0] is NavigateComplete2's
            // last argument, the URL.
            if (params == nullptr || params->rgvarg == nullptr || params->cArgs < 1) {
                LogError(u"[CWebBrowserEventSink]NavigateComplete2 without its URL");
                break;
            }
            const plat::VARIANT* url = Deref(params->rgvarg[0]);
            if (url == nullptr || url->vt != plat::VT_BSTR) {
                LogError(u"[CWebBrowserEventSink]NavigateComplete2 URL is not a string");
                break;
            }
            // The copy: the page sink may navigate again, which frees the event's URL.
            plat::BSTR copy =
                plat::SysAllocStringLen(url->bstrVal, plat::SysStringLen(url->bstrVal));
            if (copy == nullptr) {
                LogError(u"[CWebBrowserEventSink]no memory for the URL");
                return plat::E_OUTOFMEMORY;
            }
            m_pPageSink->OnNavigateComplete(copy);
            plat::SysFreeString(copy);
            break;
        }
        // With the arguments reversed, rgvarg[1] is NavigateError's status code, the next-to-last
        // argument.
        case plat::DISPID_NAVIGATEERROR: {
            const plat::VARIANT* code =
                params != nullptr && params->rgvarg != nullptr && params->cArgs >= 2
                    ? Deref(params->rgvarg[1])
                    : nullptr;
            if (code != nullptr && code->vt == plat::VT_I4) {
                std::printf("Status Code: %d\n", static_cast<int>(code->lVal));
            } else {
                LogError(u"[CWebBrowserEventSink]NavigateError without its status code");
            }
            break;
        }
        default:
            std::printf("A Message !\n the dispIdMemberis %d\n", static_cast<int>(id));
            break;
    }
    return plat::S_OK;
}

// ---- CDocHostUIHandler, CExternalUIHandler ----------------------------------------------------

plat::HRESULT CDocHostUIHandler::QueryInterface(const plat::GUID& iid, void** out) {
    if (out == nullptr) return plat::E_POINTER;
    // Unlike the event sink, this adds a reference for each interface handed out, which the caller
    // must release.
    if (iid == plat::IID_IUnknown || iid == plat::IID_IDocHostUIHandler) {
        *out = static_cast<plat::IDocHostUIHandler*>(this);
        AddRef();
        return plat::S_OK;
    }
    return plat::E_NOINTERFACE;
}

std::uint32_t CDocHostUIHandler::AddRef() {
    return Increment(&m_nRef);
}

std::uint32_t CDocHostUIHandler::Release() {
    const std::uint32_t left = Decrement(&m_nRef);
    // Deletes at zero, so these objects must come from new, as CNewPicDlg's constructor creates
    // them.
    if (left == 0) delete this;
    return left;
}

plat::HRESULT CDocHostUIHandler::ShowContextMenu(std::uint32_t, plat::POINT*, plat::IUnknown*,
                                                 plat::IDispatch*) {
    // S_OK tells the browser the menu was handled and suppresses it; S_FALSE lets the default menu
    // show. A nonzero m_bContextMenu therefore allows the menu.
    return m_bContextMenu != 0 ? plat::S_FALSE : plat::S_OK;
}

plat::HRESULT CDocHostUIHandler::GetHostInfo(plat::DOCHOSTUIINFO* info) {
    if (info == nullptr) return plat::E_POINTER;
    // A zero m_bScroll adds SCROLL_NO, which hides the page's scrollbars. Both choices drop the 3D
    // border.
    info->dwFlags = m_bScroll != 0
                        ? plat::DOCHOSTUIFLAG_NO3DBORDER
                        : plat::DOCHOSTUIFLAG_NO3DBORDER | plat::DOCHOSTUIFLAG_SCROLL_NO;
    info->dwDoubleClick = plat::DOCHOSTUIDBLCLK_DEFAULT;
    return plat::S_OK;
}

CExternalUIHandler::~CExternalUIHandler() {
    if (m_pExternal != nullptr) {
        m_pExternal->Release();
        m_pExternal = nullptr;
    }
}

// The new object gets its reference before the old one is released, so setting the same object
// twice never lets it reach zero. A null argument returns 1 and keeps the current external.
std::int32_t CExternalUIHandler::SetExternal(plat::IDispatch* external) {
    if (external == nullptr) return 1;
    external->AddRef();
    if (m_pExternal != nullptr) m_pExternal->Release();
    m_pExternal = external;
    return 0;
}

// With no external set, *out is null and the result is S_FALSE. Otherwise the caller receives an
// added reference.
plat::HRESULT CExternalUIHandler::GetExternal(plat::IDispatch** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = m_pExternal;
    if (m_pExternal == nullptr) return plat::S_FALSE;
    m_pExternal->AddRef();
    return plat::S_OK;
}

// ---- CSimpleDispatch, CNewPicExternal ---------------------------------------------------------

plat::HRESULT CSimpleDispatch::QueryInterface(const plat::GUID& iid, void** out) {
    if (out == nullptr) return plat::E_POINTER;
    if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch) {
        *out = static_cast<plat::IDispatch*>(this);
        AddRef();
        return plat::S_OK;
    }
    return plat::E_NOINTERFACE;
}

std::uint32_t CSimpleDispatch::AddRef() {
    return Increment(&m_nRef);
}

std::uint32_t CSimpleDispatch::Release() {
    const std::uint32_t left = Decrement(&m_nRef);
    if (left == 0) delete this;
    return left;
}

plat::HRESULT CSimpleDispatch::GetIDsOfNames(const plat::GUID&, char16_t**, std::uint32_t,
                                             plat::LCID, plat::DISPID* ids) {
    // Maps every name to DISPID 1. CNewPicExternal overrides this with its two known names.
    if (ids != nullptr) ids[0] = 1;
    return plat::S_OK;
}

plat::HRESULT CNewPicExternal::GetIDsOfNames(const plat::GUID&, char16_t** names,
                                             std::uint32_t count, plat::LCID,
                                             plat::DISPID* ids) {
    // Only single-name lookups are resolved; any other count returns E_NOTIMPL.
    if (count != 1 || names == nullptr || names[0] == nullptr || ids == nullptr) {
        return plat::E_NOTIMPL;
    }
    const std::u16string_view name(names[0]);
    if (name == u"NotifyPageLoaded") {
        ids[0] = kDispidNotifyPageLoaded;
    } else if (name == u"NotifyStartEditContent") {
        ids[0] = kDispidNotifyStartEditContent;
    } else {
        ids[0] = plat::DISPID_UNKNOWN;
        return plat::DISP_E_UNKNOWNNAME;
    }
    return plat::S_OK;
}

plat::HRESULT CNewPicExternal::Invoke(plat::DISPID id, const plat::GUID&, plat::LCID,
                                      std::uint16_t flags, plat::DISPPARAMS* params,
                                      plat::VARIANT* result, plat::EXCEPINFO*,
                                      std::uint32_t* argErr) {
    // Any property read yields this object again, with a reference added for the caller.
    if ((flags & 0xFFFF) == plat::DISPATCH_PROPERTYGET) {
        if (result != nullptr) {
            plat::VariantInit(result);
            result->vt = plat::VT_DISPATCH;
            result->pdispVal = this;
            AddRef();
        }
        return plat::S_OK;
    }
    if ((flags & plat::DISPATCH_METHOD) == 0) return plat::E_NOTIMPL;
    // Every other method, NotifyPageLoaded included, succeeds and does nothing.
    if (id != kDispidNotifyStartEditContent) return plat::S_OK;
    // The page's answer: exactly one string, else refused and the dialog stays open.
    if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr) {
        LogError(u"[CNewPicExternal]NotifyStartEditContent needs one argument, got %d",
                 params != nullptr ? static_cast<int>(params->cArgs) : 0);
        return plat::DISP_E_BADPARAMCOUNT;
    }
    const plat::VARIANT* text = Deref(params->rgvarg[0]);
    if (text == nullptr || text->vt != plat::VT_BSTR) {
        LogError(u"[CNewPicExternal]NotifyStartEditContent argument is not a string");
        if (argErr != nullptr) *argErr = 0;
        return plat::DISP_E_TYPEMISMATCH;
    }
    // The length comes from SysStringLen, so embedded null characters are kept. A null BSTR is
    // stored as an empty string.
    m_strResult.assign(text->bstrVal != nullptr ? text->bstrVal : u"",
                       plat::SysStringLen(text->bstrVal));
    // Without an owner the answer is still stored, but no dialog ends.
    if (m_pDlg != nullptr) m_pDlg->EndDialog();
    return plat::S_OK;
}
