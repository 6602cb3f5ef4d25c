// IXmlDocument: the XML document component (1121, CID_XML_DOCUMENT) of the factory module, as
// the update window, the game start and the quality-of-service reporter read their XML files.
// Declared in slot order; other modules call it by position, so the unnamed slots stay.
//
// A document holds one parsed file and a cursor over it. The cursor is a current level (the
// document's top, or an element entered with IntoElem) and at most one found element of that
// level:
// - FindElem searches the current level forward, starting after the found element (from the
//   level's first element when none is found yet); a failed search leaves the position as it
//   was.
// - IntoElem makes the found element the current level, with no element found in it; it
//   fails when no element is found.
// - OutOfElem makes the current level's element the found element of its parent level; it
//   fails at the top.
// - ResetPos goes back to the top with no element found.
// Texts are UTF-16; non-zero results mean success. One thread at a time per instance.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

struct IXmlDocument : IComponent {
    static constexpr ComponentId kComponentId = CID_XML_DOCUMENT;

    virtual std::int32_t Reserved8() = 0;
    // Slot 9. Reads and parses the file (Windows form; a relative path is taken below the
    // executable's directory) in place of the document held. 1; 0 when the file cannot be read
    // or is not well-formed (the reason goes to the debug output) and the document is then
    // empty. Either way the cursor is at the top.
    virtual std::int32_t Load(const char16_t* path) = 0;
    virtual std::int32_t Reserved10() = 0;
    virtual std::int32_t Reserved11() = 0;
    // Slot 12. Finds the next element named `name` (case-sensitive) of the current level;
    // a null or empty name finds the next element of any name. 1 when found.
    virtual std::int32_t FindElem(const char16_t* name) = 0;
    virtual std::int32_t Reserved13() = 0;
    // Slot 14. Enters the found element. 1; 0 when no element is found.
    virtual std::int32_t IntoElem() = 0;
    // Slot 15. Leaves the current level. 1; 0 at the top.
    virtual std::int32_t OutOfElem() = 0;
    virtual std::int32_t Reserved16() = 0;
    // Slot 17. Back to the top, nothing found.
    virtual void ResetPos() = 0;
    virtual std::int32_t Reserved18() = 0;
    virtual std::int32_t Reserved19() = 0;
    virtual std::int32_t Reserved20() = 0;
    // Slot 21. The found element's character data into out[count]. 1; 0 with out emptied
    // (when count > 0) when nothing is found or the text does not fit: a cut text would be
    // another value.
    virtual std::int32_t GetData(char16_t* out, std::int32_t count) = 0;
    virtual std::int32_t Reserved22() = 0;
    virtual std::int32_t Reserved23() = 0;
    // Slot 24. The found element's attribute `name` (case-sensitive) into out[count]; the same
    // results as GetData, and 0 when the element has no such attribute.
    virtual std::int32_t GetAttrib(const char16_t* name, char16_t* out, std::int32_t count) = 0;

protected:
    ~IXmlDocument() = default;
};
