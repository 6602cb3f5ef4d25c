// A strict, bounded XML reader for the configuration files of the factory module (the
// configuration store's attribute reads; later the XML document component).
//
// Accepted (XML 1.0, a subset): UTF-8 text with an optional byte-order mark; an optional
// "<?xml ...?>" declaration first; comments "<!-- -->" and processing instructions "<?...?>"
// anywhere outside tags; exactly one root element; elements with attributes quoted by " or
// ', unique per element; character data; CDATA sections; the five named entities and
// decimal / hexadecimal character references. Names: letters, digits, "_", ":", "-", ".",
// not starting with a digit, "-" or ".", and non-ASCII characters.
//
// Refused, with a line-numbered reason: a document type declaration (so no entity
// expansion ever happens), any other entity, an unclosed or mismatched tag, text outside
// the root element, invalid UTF-8, a control character, a NUL, and anything beyond the
// bounds below. Nothing is ever read past the given bytes.
//
// Pure: safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xml {

inline constexpr std::size_t kMaxDocumentBytes = std::size_t{4} << 20;
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxElements = 65536;
inline constexpr std::size_t kMaxAttributes = 256;  // per element
inline constexpr std::size_t kMaxNameBytes = 256;

struct Element {
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> attributes;  // in document order
    std::u16string text;                                                // character data, joined
    std::vector<std::unique_ptr<Element>> children;

    // The first child of that name (case-sensitive), or null.
    const Element* Child(std::u16string_view childName) const;
    // The value of that attribute (case-sensitive), or null.
    const std::u16string* Attribute(std::u16string_view attributeName) const;
};

struct Document {
    std::unique_ptr<Element> root;
};

// Parses the bytes. The document, or nullopt with the reason in *error (when not null).
std::optional<Document> Parse(std::string_view bytes, std::string* error);

// The element that a path names: element names joined by "\", the first being the root's
// own name ("Server\APServer\Server1"). Null when any step is missing or the path has an
// empty step.
const Element* FindPath(const Document& document, std::u16string_view path);

}  // namespace xml
