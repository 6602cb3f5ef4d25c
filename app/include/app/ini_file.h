// The ini reader, component 113 (CID_INI_FILE) of another module, as the UI frame uses it to
// list the sections of its plug-in list files. Only slot 24 has a caller; the positions
// before it are the component's own and are never called here.
//
// Declared in slot order without a virtual destructor. UI thread.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

// One section name of GetSectionNames' buffer: 128 UTF-16 characters, terminator included.
inline constexpr std::int32_t kIniSectionNameCount = 128;

struct IIniReader : IComponent {
    static constexpr ComponentId kComponentId = CID_INI_FILE;

    virtual void Reserved8() = 0;
    virtual void Reserved9() = 0;
    virtual void Reserved10() = 0;
    virtual void Reserved11() = 0;
    virtual void Reserved12() = 0;
    virtual void Reserved13() = 0;
    virtual void Reserved14() = 0;
    virtual void Reserved15() = 0;
    virtual void Reserved16() = 0;
    virtual void Reserved17() = 0;
    virtual void Reserved18() = 0;
    virtual void Reserved19() = 0;
    virtual void Reserved20() = 0;
    virtual void Reserved21() = 0;
    virtual void Reserved22() = 0;
    virtual void Reserved23() = 0;
    // Slot 24: the section names of `file` (absolute, or relative to the executable's
    // directory), in file order. With a null buffer or count 0: the number of sections.
    // Otherwise fills names[count][kIniSectionNameCount] with up to `count` names (a longer
    // name is cut, terminated) and returns the number filled. 0 for a missing file.
    virtual std::int32_t GetSectionNames(const char16_t* file, char16_t* names,
                                         std::int32_t count) = 0;

protected:
    ~IIniReader() = default;
};
