// The browser control's automation object, its connection point and its documents.
#include "web_browser.h"

#include <utility>

#include "engine.h"
#include "plat/bstr.h"
#include "plat/debug.h"

namespace uilayout {

// The document of one completed navigation: IHTMLDocument2 (as IDispatch, no members) and
// ICustomDoc, holding the host's UI handler. Counted: a host may keep it past the next
// navigation.
class CWebDocument final : public plat::IHTMLDocument2, public plat::ICustomDoc {
public:
    // Each interface pointer handed out is counted through AddRef; IUnknown and IDispatch both
    // resolve to the IHTMLDocument2 base, so identity comparisons get one pointer whichever route
    // a caller took.
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override {
        if (out == nullptr) return plat::E_POINTER;
        *out = nullptr;
        if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch ||
            iid == plat::IID_IHTMLDocument2) {
            *out = static_cast<plat::IHTMLDocument2*>(this);
        } else if (iid == plat::IID_ICustomDoc) {
            *out = static_cast<plat::ICustomDoc*>(this);
        } else {
            return plat::E_NOINTERFACE;
        }
        AddRef();
        return plat::S_OK;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    // The destructor is private, so the last Release is the only way the object is deleted.
    std::uint32_t Release() override {
        const std::uint32_t left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    plat::HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        if (count == nullptr) return plat::E_POINTER;
        *count = 0;
        return plat::S_OK;
    }
    plat::HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return plat::E_NOTIMPL;
    }
    plat::HRESULT GetIDsOfNames(const plat::GUID&, char16_t**, std::uint32_t count, plat::LCID,
                                plat::DISPID* ids) override {
        // Each requested name is marked DISPID_UNKNOWN before failing, so the array holds no
        // leftover values; a null array skips the loop.
        for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = plat::DISPID_UNKNOWN;
        return plat::DISP_E_UNKNOWNNAME;
    }
    plat::HRESULT Invoke(plat::DISPID, const plat::GUID&, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS*, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override {
        return plat::DISP_E_MEMBERNOTFOUND;
    }

    // As a loaded document does, it asks a new handler for the host's flags at once.
    plat::HRESULT SetUIHandler(plat::IDocHostUIHandler* handler) override {
        // The new handler is counted before the old one is released, so passing the handler
        // already installed does not drop its last reference in between.
        if (handler != nullptr) handler->AddRef();
        plat::IDocHostUIHandler* old = std::exchange(m_handler, handler);
        if (old != nullptr) old->Release();
        // Flags are cleared first and replaced only when GetHostInfo returns exactly S_OK; a null
        // handler, a failure or S_FALSE leaves 0.
        m_hostFlags = 0;
        if (m_handler != nullptr) {
            plat::DOCHOSTUIINFO info{};
            info.cbSize = sizeof(info);
            if (m_handler->GetHostInfo(&info) == plat::S_OK) m_hostFlags = info.dwFlags;
        }
        return plat::S_OK;
    }

    plat::IDocHostUIHandler* handler() const { return m_handler; }
    std::uint32_t host_flags() const { return m_hostFlags; }

private:
    ~CWebDocument() {
        if (m_handler != nullptr) m_handler->Release();
    }

    // Starts at 1 for the creator's reference, which CBrowserObject stores in m_document and drops
    // in ClearDocument; hosts calling get_Document add their own.
    std::uint32_t m_refs = 1;
    plat::IDocHostUIHandler* m_handler = nullptr;
    std::uint32_t m_hostFlags = 0;
};

namespace {

plat::VARIANT Empty() {
    plat::VARIANT v;
    plat::VariantInit(&v);
    return v;
}

// The result points at `target` without owning it, so `target` must outlive every use of the
// DISPPARAMS carrying it; sinks read or write event arguments through such references.
plat::VARIANT ByRef(plat::VARIANT* target) {
    plat::VARIANT v = Empty();
    v.vt = plat::VT_BYREF | plat::VT_VARIANT;
    v.pvarVal = target;
    return v;
}

// A VARIANT owning a new BSTR of `text`; empty (with a line) when memory runs out.
plat::VARIANT Text(const std::u16string& text) {
    plat::VARIANT v = Empty();
    // Allocated with an explicit length, so characters after an embedded null are kept.
    v.bstrVal = plat::SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()));
    // On failure vt stays VT_EMPTY, which CallExternal checks and the event senders pass on as an
    // empty address.
    if (v.bstrVal != nullptr) {
        v.vt = plat::VT_BSTR;
    } else {
        plat::OutputDebugString("UILayout[Error]: browser: no memory for an address\n");
    }
    return v;
}

}  // namespace

CBrowserObject::CBrowserObject(Node* owner) : m_owner(owner) {}

CBrowserObject::~CBrowserObject() {
    *m_alive = false;
    ClearDocument();
    // Each Connection holds the reference Advise's QueryInterface returned; these are dropped here
    // without Unadvise.
    for (const Connection& c : m_connections) c.sink->Release();
}

plat::HRESULT CBrowserObject::QueryInterface(const plat::GUID& iid, void** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    // No AddRef follows because AddRef and Release do nothing here; the object lives as long as
    // its owning control.
    if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch || iid == plat::IID_IWebBrowser2) {
        *out = static_cast<IWebBrowser2*>(this);
    } else if (iid == plat::IID_IConnectionPointContainer) {
        *out = static_cast<plat::IConnectionPointContainer*>(this);
    } else {
        return plat::E_NOINTERFACE;
    }
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::GetTypeInfoCount(std::uint32_t* count) {
    if (count == nullptr) return plat::E_POINTER;
    *count = 0;
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    return plat::E_NOTIMPL;
}

plat::HRESULT CBrowserObject::GetIDsOfNames(const plat::GUID&, char16_t**, std::uint32_t count,
                                            plat::LCID, plat::DISPID* ids) {
    for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = plat::DISPID_UNKNOWN;
    return plat::DISP_E_UNKNOWNNAME;
}

plat::HRESULT CBrowserObject::Invoke(plat::DISPID, const plat::GUID&, plat::LCID, std::uint16_t,
                                     plat::DISPPARAMS*, plat::VARIANT*, plat::EXCEPINFO*,
                                     std::uint32_t*) {
    return plat::DISP_E_MEMBERNOTFOUND;
}

std::int32_t CBrowserObject::Navigate(plat::BSTR url, void*, void*, void*, void*) {
    // A null BSTR navigates to the empty address; NavigateTo's result, including a cancel by a
    // sink, is not reported, and S_OK is always returned.
    NavigateTo(url != nullptr ? std::u16string(url, plat::SysStringLen(url)) : std::u16string());
    return plat::S_OK;
}

std::int32_t CBrowserObject::get_Document(plat::IDispatch** document) {
    if (document == nullptr) return plat::E_POINTER;
    *document = m_document;
    if (m_document == nullptr) return plat::S_FALSE;
    m_document->AddRef();
    return plat::S_OK;
}

std::int32_t CBrowserObject::get_LocationURL(plat::BSTR* out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = plat::SysAllocString(m_owner->url.c_str());
    return *out != nullptr ? plat::S_OK : plat::E_OUTOFMEMORY;
}

plat::HRESULT CBrowserObject::EnumConnectionPoints(plat::IEnumConnectionPoints** out) {
    if (out != nullptr) *out = nullptr;
    return plat::E_NOTIMPL;
}

plat::HRESULT CBrowserObject::FindConnectionPoint(const plat::GUID& iid,
                                                  plat::IConnectionPoint** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = nullptr;
    // Only DWebBrowserEvents2 is served, and its connection point is this same object, so all
    // sinks share one list.
    if (!(iid == plat::DIID_DWebBrowserEvents2)) return plat::CONNECT_E_NOCONNECTION;
    *out = this;
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::GetConnectionInterface(plat::GUID* iid) {
    if (iid == nullptr) return plat::E_POINTER;
    *iid = plat::DIID_DWebBrowserEvents2;
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::GetConnectionPointContainer(plat::IConnectionPointContainer** out) {
    if (out == nullptr) return plat::E_POINTER;
    *out = this;
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::Advise(plat::IUnknown* sink, std::uint32_t* cookie) {
    if (sink == nullptr || cookie == nullptr) return plat::E_POINTER;
    *cookie = 0;
    // The sink serves the event interface, or at least IDispatch.
    void* found = nullptr;
    // The reference returned by whichever QueryInterface succeeded is the one kept in
    // m_connections and released by Unadvise or the destructor; a sink answering only IDispatch is
    // stored too, since events reach every sink through Invoke.
    if (plat::FAILED(sink->QueryInterface(plat::DIID_DWebBrowserEvents2, &found)) ||
        found == nullptr) {
        found = nullptr;
        if (plat::FAILED(sink->QueryInterface(plat::IID_IDispatch, &found)) || found == nullptr) {
            return plat::CONNECT_E_CANNOTCONNECT;
        }
    }
    // Cookies count up from 1; after 0xFFFFFFFF is handed out m_nextCookie wraps to 0 and is moved
    // back to 1 here, so 0 stays the value written on failure.
    if (m_nextCookie == 0) m_nextCookie = 1;  // never 0, even after wrapping
    m_connections.push_back(Connection{m_nextCookie, static_cast<plat::IDispatch*>(found)});
    *cookie = m_nextCookie++;
    return plat::S_OK;
}

plat::HRESULT CBrowserObject::Unadvise(std::uint32_t cookie) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->cookie != cookie) continue;
        plat::IDispatch* sink = it->sink;
        // The entry leaves the list before Release, so code run by the sink's Release finds the
        // connection gone; an unknown or already unadvised cookie gives CONNECT_E_NOCONNECTION.
        m_connections.erase(it);
        sink->Release();
        return plat::S_OK;
    }
    return plat::CONNECT_E_NOCONNECTION;
}

plat::HRESULT CBrowserObject::EnumConnections(plat::IEnumConnections** out) {
    if (out != nullptr) *out = nullptr;
    return plat::E_NOTIMPL;
}

void CBrowserObject::Fire(plat::DISPID dispid, plat::DISPPARAMS* params) {
    // Cookies are copied first because a sink may Advise or Unadvise during its call, which would
    // invalidate iteration over m_connections; sinks advised during the loop get nothing from this
    // Fire.
    std::vector<std::uint32_t> cookies;
    for (const Connection& c : m_connections) cookies.push_back(c.cookie);
    const std::shared_ptr<bool> alive = m_alive;
    for (std::uint32_t cookie : cookies) {
        plat::IDispatch* sink = nullptr;
        for (const Connection& c : m_connections) {
            if (c.cookie == cookie) sink = c.sink;
        }
        if (sink == nullptr) continue;  // unadvised meanwhile
        // The extra reference keeps the sink alive through its own call even if it unadvises
        // itself inside Invoke.
        sink->AddRef();
        const plat::HRESULT hr = sink->Invoke(dispid, plat::IID_NULL, 0, plat::DISPATCH_METHOD,
                                              params, nullptr, nullptr, nullptr);
        sink->Release();
        // The local copy of the flag outlives this object, so returning here keeps m_connections
        // untouched after the destructor ran. A failed call is only logged and the remaining sinks
        // are still called.
        if (!*alive) return;
        if (plat::FAILED(hr)) {
            plat::OutputDebugString(("UILayout[Error]: browser event " + std::to_string(dispid) +
                                     " failed: " + std::to_string(hr) + "\n")
                                        .c_str());
        }
    }
}

bool CBrowserObject::NavigateTo(const std::u16string& url) {
    if (!m_connections.empty()) {
        // DISPPARAMS holds arguments last to first: args[6] is the browser, then URL, flags,
        // target frame, post data, headers, and args[0] the Cancel flag a sink sets through its
        // reference.
        plat::VARIANT address = Text(url), flags = Empty(), target = Empty(), post = Empty(),
                      headers = Empty();
        flags.vt = plat::VT_I4;
        flags.lVal = 0;
        std::int16_t cancel = 0;
        plat::VARIANT args[7] = {Empty(), ByRef(&headers), ByRef(&post), ByRef(&target),
                                 ByRef(&flags), ByRef(&address), Empty()};
        args[0].vt = plat::VT_BYREF | plat::VT_BOOL;
        args[0].byref = &cancel;
        args[6].vt = plat::VT_DISPATCH;
        args[6].pdispVal = static_cast<IWebBrowser2*>(this);
        plat::DISPPARAMS params{args, nullptr, 7, 0};
        const std::shared_ptr<bool> alive = m_alive;
        Fire(plat::DISPID_BEFORENAVIGATE2, &params);
        // Only the address owns memory; the other VARIANTs are empty or hold an integer.
        plat::VariantClear(&address);
        // When a sink destroyed this object, m_owner can no longer be read, so the address is left
        // alone; a nonzero cancel also leaves the old address shown.
        if (!*alive || cancel != 0) return false;
    }
    m_owner->url = url;
    m_owner->Changed();
    return true;
}

void CBrowserObject::ClearDocument() {
    if (m_document != nullptr) std::exchange(m_document, nullptr)->Release();
}

void CBrowserObject::CompleteNavigation(const std::u16string& url) {
    // An empty url keeps the address already shown: after NavigateTo("x"), CompleteNavigation("")
    // reports "x".
    if (!url.empty()) m_owner->url = url;
    m_owner->Changed();
    // The previous document goes before the new one is made; a host holding it keeps it alive by
    // its own reference. The new document exists before NavigateComplete2 fires, so a sink can
    // fetch it with get_Document and call SetUIHandler there.
    ClearDocument();
    m_document = new CWebDocument;
    plat::VARIANT address = Text(m_owner->url);
    plat::VARIANT args[2] = {ByRef(&address), Empty()};
    args[1].vt = plat::VT_DISPATCH;
    args[1].pdispVal = static_cast<IWebBrowser2*>(this);
    plat::DISPPARAMS params{args, nullptr, 2, 0};
    Fire(plat::DISPID_NAVIGATECOMPLETE2, &params);
    plat::VariantClear(&address);
}

void CBrowserObject::FailNavigation(const std::u16string& url, std::int32_t status) {
    // Arguments again run last to first: browser, URL, frame, status code, cancel. Nothing reads
    // the cancel and no member changes, so nothing needs checking after Fire.
    plat::VARIANT address = Text(url.empty() ? m_owner->url : url), frame = Empty(),
                  code = Empty();
    code.vt = plat::VT_I4;
    code.lVal = status;
    std::int16_t cancel = 0;
    plat::VARIANT args[5] = {Empty(), ByRef(&code), ByRef(&frame), ByRef(&address), Empty()};
    args[0].vt = plat::VT_BYREF | plat::VT_BOOL;
    args[0].byref = &cancel;
    args[4].vt = plat::VT_DISPATCH;
    args[4].pdispVal = static_cast<IWebBrowser2*>(this);
    plat::DISPPARAMS params{args, nullptr, 5, 0};
    Fire(plat::DISPID_NAVIGATEERROR, &params);
    plat::VariantClear(&address);
}

plat::HRESULT CBrowserObject::CallExternal(const std::u16string& method,
                                           const std::vector<std::u16string>& args,
                                           std::string* why) {
    std::string unused;
    // A null why points at a local string so each failure path writes it unconditionally.
    if (why == nullptr) why = &unused;
    if (m_document == nullptr || m_document->handler() == nullptr) {
        *why = "no document with a host handler (no completed navigation, or no SetUIHandler)";
        return plat::E_FAIL;
    }
    // Keep the document (and so its handler) while the page's call runs.
    CWebDocument* document = m_document;
    // This reference keeps the document, and the handler it holds, alive if the page's call
    // replaces it, for example by completing another navigation from inside Invoke.
    document->AddRef();
    plat::IDispatch* external = nullptr;
    plat::HRESULT hr = document->handler()->GetExternal(&external);
    if (hr != plat::S_OK || external == nullptr) {
        document->Release();
        *why = "the host handler gives no window.external";
        // S_FALSE or a null external becomes E_FAIL, so success is never reported without a call
        // made.
        return plat::FAILED(hr) ? hr : plat::E_FAIL;
    }
    // GetIDsOfNames takes a non-const name array, so the method name is copied into a writable
    // string.
    std::u16string name = method;
    char16_t* names[1] = {name.data()};
    plat::DISPID id = plat::DISPID_UNKNOWN;
    hr = external->GetIDsOfNames(plat::IID_NULL, names, 1, 0, &id);
    if (hr == plat::S_OK) {
        // Arguments in reverse order; a string that cannot be allocated is not passed empty.
        std::vector<plat::VARIANT> values;
        // Reversed for DISPPARAMS order: args {"a", "b"} become values[0] = "b", values[1] = "a",
        // which the method sees as first argument "a" and second "b".
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            values.push_back(Text(*it));
            // Remaining strings are still allocated and kept so the clearing loop frees each; an
            // entry left VT_EMPTY clears harmlessly, and only the Invoke is skipped.
            if (values.back().vt != plat::VT_BSTR) hr = plat::E_OUTOFMEMORY;
        }
        if (hr == plat::S_OK) {
            plat::DISPPARAMS params{values.data(), nullptr,
                                    static_cast<std::uint32_t>(values.size()), 0};
            plat::VARIANT result = Empty();
            hr = external->Invoke(id, plat::IID_NULL, 0, plat::DISPATCH_METHOD, &params, &result,
                                  nullptr, nullptr);
            // The method's result is discarded; clearing frees whatever it returned.
            plat::VariantClear(&result);
        }
        for (plat::VARIANT& v : values) plat::VariantClear(&v);
        // Any answer other than S_OK, S_FALSE included, is explained here and returned unchanged.
        if (hr != plat::S_OK) *why = "window.external." + Narrow(method) + " answered " +
                                     std::to_string(static_cast<std::uint32_t>(hr));
    } else {
        *why = "window.external has no member \"" + Narrow(method) + "\"";
    }
    external->Release();
    document->Release();
    return hr;
}

}  // namespace uilayout
