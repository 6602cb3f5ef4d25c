// Any bytes as an XML file read the way the configuration store reads "Config\APServer.xml":
// a document either parses within the reader's bounds or is refused with a reason; each
// element reached by first-of-name steps is found again by its path; attributes are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml_reader.h"

namespace {

// `first`: every step from the root to this element is the first child of its name, so the
// path must find exactly this element.
void Walk(const xml::Document& document, const xml::Element& element, const std::u16string& path,
          int depth, bool first) {
    if (depth > xml::kMaxDepth || element.attributes.size() > xml::kMaxAttributes) std::abort();
    if (first && xml::FindPath(document, path) != &element) std::abort();
    for (const auto& [name, value] : element.attributes) {
        if (element.Attribute(name) == nullptr) std::abort();
        (void)value;
    }
    for (const auto& child : element.children) {
        Walk(document, *child, path + u"\\" + child->name, depth + 1,
             first && element.Child(child->name) == child.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto document =
        xml::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!document.has_value()) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (!document->root) std::abort();
    Walk(*document, *document->root, document->root->name, 1, true);
    xml::FindPath(*document, u"Server\\APServer\\portlist");
    return 0;
}
