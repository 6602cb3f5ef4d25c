// The XML document component 1121 of "VabFact.dll" as the update window, the game start and
// the quality-of-service reporter call it: its slots, loading, and the cursor rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factory_fixture.h"
#include "framework/xml_document.h"
#include "slot_of.h"
#include "vabfact/xml.h"

namespace {

// Callers reach the document by table position, so these indices must stay fixed; the control
// interface's FailLoads sits at 4.
TEST(XmlDocumentSlots, OperationsSitInTheirSlots) {
    EXPECT_EQ(SlotOf(&IXmlDocument::Load), 9);
    EXPECT_EQ(SlotOf(&IXmlDocument::FindElem), 12);
    EXPECT_EQ(SlotOf(&IXmlDocument::IntoElem), 14);
    EXPECT_EQ(SlotOf(&IXmlDocument::OutOfElem), 15);
    EXPECT_EQ(SlotOf(&IXmlDocument::ResetPos), 17);
    EXPECT_EQ(SlotOf(&IXmlDocument::GetData), 21);
    EXPECT_EQ(SlotOf(&IXmlDocument::GetAttrib), 24);
    EXPECT_EQ(SlotOf(&IVabFactXmlControl::FailLoads), 4);
}

// Root VersionUpdateData holds ClientConf, then Server, whose two children carry the attributes
// the cursor tests read.
constexpr char kVersionFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<VersionUpdateData>\n"
    "  <ClientConf>\n"
    "    <VersionData><Version>1.2.3</Version></VersionData>\n"
    "    <VersionDemoStr>Demo 1.2</VersionDemoStr>\n"
    "  </ClientConf>\n"
    "  <Server><server1 host=\"a.example\"/><server2 host=\"b.example\" port1=\"80\"/></Server>\n"
    "</VersionUpdateData>\n";

class XmlDocument : public ClientDirTest {
protected:
    // Loads the factory module, fetches its XML control through the module's own export, creates
    // one document through the factory and writes the version file under client\game.
    void SetUp() override {
        ClientDirTest::SetUp();
        Place(KDRM_VABFACT_PATH, "client\\VabFact.dll");
        Write("client\\Vabel.ini", "[361]\r\nDLL=VabFact.dll\r\n");
        m_module = Load(Win("client\\VabFact.dll"));
        ASSERT_NE(m_module, nullptr);
        IVabFactControl* control = Control(m_module);
        ASSERT_NE(control, nullptr);
        m_xmlControl = reinterpret_cast<PFN_VabFactXmlControl>(
            plat::GetProcAddress(m_module, kVabFactXmlControlExport))();
        ASSERT_NE(m_xmlControl, nullptr);
        IComponent* c = control->GetFactory()->CreateComponent(CID_XML_DOCUMENT, nullptr);
        ASSERT_NE(c, nullptr);
        m_doc = static_cast<IXmlDocument*>(c);
        Write("client\\game\\mmog_data.xml", kVersionFile);
    }
    // The document is released before the live count is checked, so any other document a test
    // leaves alive shows as a failure; FailLoads is reset for the next test.
    void TearDown() override {
        if (m_doc != nullptr) m_doc->Release(0);
        if (m_xmlControl != nullptr) {
            EXPECT_EQ(m_xmlControl->GetLiveCount(), 0);
            m_xmlControl->FailLoads(0);
        }
        ClientDirTest::TearDown();
    }

    std::u16string Data() {
        char16_t out[64] = {u'?'};
        return m_doc->GetData(out, 64) != 0 ? std::u16string(out) : u"<none>";
    }

    plat::HMODULE m_module = nullptr;
    IVabFactXmlControl* m_xmlControl = nullptr;
    IXmlDocument* m_doc = nullptr;
};

// An absolute path and a relative one in other letter case both load; the relative one is found
// from the client directory.
TEST_F(XmlDocument, ReadsTheVersionPathsByAbsoluteAndRelativeName) {
    for (const std::u16string& path : {Win("client\\game\\mmog_data.xml"),
                                       std::u16string(u"game\\MMOG_DATA.xml")}) {
        ASSERT_EQ(m_doc->Load(path.c_str()), 1);
        // ResetPos puts the cursor back at the top before each walk.
        m_doc->ResetPos();
        EXPECT_EQ(m_doc->FindElem(u"VersionUpdateData"), 1);
        EXPECT_EQ(m_doc->IntoElem(), 1);
        EXPECT_EQ(m_doc->FindElem(u"ClientConf"), 1);
        EXPECT_EQ(m_doc->IntoElem(), 1);
        EXPECT_EQ(m_doc->FindElem(u"VersionData"), 1);
        EXPECT_EQ(m_doc->IntoElem(), 1);
        EXPECT_EQ(m_doc->FindElem(u"Version"), 1);
        EXPECT_EQ(Data(), u"1.2.3");
        EXPECT_EQ(m_doc->OutOfElem(), 1);
        // After OutOfElem the search resumes among the siblings that follow VersionData.
        EXPECT_EQ(m_doc->FindElem(u"VersionDemoStr"), 1) << "searches on after VersionData";
        EXPECT_EQ(Data(), u"Demo 1.2");
    }
    VabFactXmlObservation last{};
    // The newest observation is the second load, recorded with its path exactly as given.
    ASSERT_EQ(m_xmlControl->GetObservation(m_xmlControl->GetObservationCount() - 1, &last), 1);
    EXPECT_EQ(last.event, kXmlLoad);
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(std::u16string(last.path), u"game\\MMOG_DATA.xml");
}

// The cursor rules of the header, one step at a time from a loaded document.
TEST_F(XmlDocument, CursorRules) {
    ASSERT_EQ(m_doc->Load(u"game\\mmog_data.xml"), 1);
    // IntoElem needs a found element, and OutOfElem needs a parent to return to.
    EXPECT_EQ(m_doc->IntoElem(), 0) << "nothing found yet";
    EXPECT_EQ(m_doc->OutOfElem(), 0) << "already at the top";
    EXPECT_EQ(Data(), u"<none>");
    EXPECT_EQ(m_doc->FindElem(u"ClientConf"), 0) << "not at the top level";
    // A null name matches any element; at the top level that is the root.
    EXPECT_EQ(m_doc->FindElem(nullptr), 1) << "any name: the root";
    EXPECT_EQ(m_doc->FindElem(u"VersionUpdateData"), 0) << "forward only, after the found one";
    // ResetPos clears the found element, so the root can be found again.
    m_doc->ResetPos();
    ASSERT_EQ(m_doc->FindElem(u"VersionUpdateData"), 1);
    ASSERT_EQ(m_doc->IntoElem(), 1);
    EXPECT_EQ(m_doc->FindElem(u"Server"), 1);
    EXPECT_EQ(m_doc->FindElem(u"ClientConf"), 0) << "ClientConf lies before Server";
    ASSERT_EQ(m_doc->IntoElem(), 1) << "a failed search left Server found";
    EXPECT_EQ(m_doc->FindElem(u"server5"), 0);
    EXPECT_EQ(m_doc->FindElem(u"server2"), 1);
    char16_t host[16] = {};
    // A found attribute is copied whole into the buffer with its terminator.
    EXPECT_EQ(m_doc->GetAttrib(u"host", host, 16), 1);
    EXPECT_EQ(std::u16string(host), u"b.example");
    // A missing attribute answers 0 and empties the buffer.
    EXPECT_EQ(m_doc->GetAttrib(u"port2", host, 16), 0);
    EXPECT_EQ(host[0], u'\0');
    char16_t small[5] = {u'x'};
    // "b.example" needs 10 units with its terminator, more than 5, so the call answers 0 and
    // empties the buffer.
    EXPECT_EQ(m_doc->GetAttrib(u"host", small, 5), 0) << "never a cut value";
    EXPECT_EQ(small[0], u'\0');
    // Leaving an element makes its parent the found element again.
    EXPECT_EQ(m_doc->OutOfElem(), 1) << "Server is found again";
    EXPECT_EQ(m_doc->IntoElem(), 1);
    EXPECT_EQ(m_doc->FindElem(u"server1"), 1);
    EXPECT_EQ(m_doc->OutOfElem(), 1);
    EXPECT_EQ(m_doc->OutOfElem(), 1) << "the root is found at the top";
    // Above the top level there is nothing to leave.
    EXPECT_EQ(m_doc->OutOfElem(), 0);
    // Entering the root again starts the search at its first child, so ClientConf, which lies
    // before Server, is found.
    EXPECT_EQ(m_doc->IntoElem(), 1);
    EXPECT_EQ(m_doc->FindElem(u"ClientConf"), 1);
}

// Each bad path is tried right after a good load, so the test shows a failed load also drops the
// earlier document: a malformed file, one with a DOCTYPE, a missing file, a directory, an empty
// path and a null path.
TEST_F(XmlDocument, LoadFailuresLeaveAnEmptyDocument) {
    Write("client\\broken.xml", "<a><b></a>");
    Write("client\\doctype.xml", "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>");
    MakeHostDir("client/folder.xml");
    for (const char16_t* path : {u"broken.xml", u"doctype.xml", u"missing.xml", u"folder.xml",
                                 u"", static_cast<const char16_t*>(nullptr)}) {
        ASSERT_EQ(m_doc->Load(u"game\\mmog_data.xml"), 1);
        ASSERT_EQ(m_doc->FindElem(u"VersionUpdateData"), 1);
        EXPECT_EQ(m_doc->Load(path), 0) << (path != nullptr ? Utf8(path) : "null");
        EXPECT_EQ(m_doc->FindElem(nullptr), 0) << "nothing of the earlier document stays";
        EXPECT_EQ(m_doc->IntoElem(), 0);
        EXPECT_EQ(Data(), u"<none>");
    }
    // FailLoads(1) fails only the next load, even of a good file; the load after it succeeds.
    m_xmlControl->FailLoads(1);
    EXPECT_EQ(m_doc->Load(u"game\\mmog_data.xml"), 0);
    EXPECT_EQ(m_doc->Load(u"game\\mmog_data.xml"), 1);
}

}  // namespace
