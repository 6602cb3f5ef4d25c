// The automation object of a browser control: the address it shows, its one connection
// point (DWebBrowserEvents2) and the document of the last completed navigation, on which a
// host installs its UI handler. Nothing is rendered: the test driver completes or fails
// navigations, and the "page" answer calls window.external as a page's script would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ui_window.h"
#include "plat/doc_host.h"

namespace uilayout {

class Node;
class CWebDocument;

class CBrowserObject final : public IWebBrowser2,
                             public plat::IConnectionPointContainer,
                             public plat::IConnectionPoint {
public:
    explicit CBrowserObject(Node* owner);
    ~CBrowserObject();
    CBrowserObject(const CBrowserObject&) = delete;
    CBrowserObject& operator=(const CBrowserObject&) = delete;

    // IUnknown (one object, three interfaces); owned by the control, so no counting.
    plat::HRESULT QueryInterface(const plat::GUID& iid, void** out) override;
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }

    // IDispatch: no members are offered.
    plat::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    plat::HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo** info) override;
    plat::HRESULT GetIDsOfNames(const plat::GUID&, char16_t**, std::uint32_t count, plat::LCID,
                                plat::DISPID* ids) override;
    plat::HRESULT Invoke(plat::DISPID, const plat::GUID&, plat::LCID, std::uint16_t,
                         plat::DISPPARAMS*, plat::VARIANT*, plat::EXCEPINFO*,
                         std::uint32_t*) override;

    // IWebBrowser2
    void Reserved7() override {}
    void Reserved8() override {}
    void Reserved9() override {}
    void Reserved10() override {}
    std::int32_t Navigate(plat::BSTR url, void*, void*, void*, void*) override;
    void Reserved12() override {}
    void Reserved13() override {}
    void Reserved14() override {}
    void Reserved15() override {}
    void Reserved16() override {}
    void Reserved17() override {}
    std::int32_t get_Document(plat::IDispatch** document) override;
    void Reserved19() override {}
    void Reserved20() override {}
    void Reserved21() override {}
    void Reserved22() override {}
    void Reserved23() override {}
    void Reserved24() override {}
    void Reserved25() override {}
    void Reserved26() override {}
    void Reserved27() override {}
    void Reserved28() override {}
    void Reserved29() override {}
    std::int32_t get_LocationURL(plat::BSTR* url) override;

    // IConnectionPointContainer
    plat::HRESULT EnumConnectionPoints(plat::IEnumConnectionPoints** out) override;
    plat::HRESULT FindConnectionPoint(const plat::GUID& iid, plat::IConnectionPoint** out) override;

    // IConnectionPoint
    plat::HRESULT GetConnectionInterface(plat::GUID* iid) override;
    plat::HRESULT GetConnectionPointContainer(plat::IConnectionPointContainer** out) override;
    plat::HRESULT Advise(plat::IUnknown* sink, std::uint32_t* cookie) override;
    plat::HRESULT Unadvise(std::uint32_t cookie) override;
    plat::HRESULT EnumConnections(plat::IEnumConnections** out) override;

    // ---- engine side ----
    // The address is shown after BeforeNavigate2, unless a sink cancelled it; true when shown.
    bool NavigateTo(const std::u16string& url);
    // A new document for `url` (empty: the address shown), then NavigateComplete2.
    void CompleteNavigation(const std::u16string& url);
    // NavigateError with `status`; the address and document stay.
    void FailNavigation(const std::u16string& url, std::int32_t status);
    // As a page's script: window.external (from the current document's handler), its
    // dispatch id for `method`, then a method call with `args` as strings. The HRESULT, and
    // in *why what went wrong when it is not S_OK.
    plat::HRESULT CallExternal(const std::u16string& method,
                               const std::vector<std::u16string>& args, std::string* why);
    std::size_t connections() const { return m_connections.size(); }

private:
    struct Connection {
        std::uint32_t cookie;
        plat::IDispatch* sink;  // one reference held
    };
    // Invokes `dispid` on every sink advised when it starts and still advised when its turn
    // comes; stops when a sink's call removed this object.
    void Fire(plat::DISPID dispid, plat::DISPPARAMS* params);
    void ClearDocument();

    Node* m_owner;
    std::vector<Connection> m_connections;
    std::uint32_t m_nextCookie = 1;
    CWebDocument* m_document = nullptr;  // one reference held
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace uilayout
