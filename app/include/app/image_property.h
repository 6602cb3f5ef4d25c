// The image-property builder: component 336 (CID_IMAGE_PROPERTY) of another module (the
// layout engine's). Turns a picture text into the property a control's
// SetProperties understands (UIP_BACKGROUND_IMAGE of app/ui_window.h).
//
// Declared in slot order; never reorder.
#pragma once

#include <cstdint>

#include "framework/component.h"
#include "framework/component_ids.h"

struct IPropertySet;

struct IImageProperty : IComponent {
    static constexpr ComponentId kComponentId = CID_IMAGE_PROPERTY;

    // 8: starts a batch for control `controlId`; 1.
    virtual std::int32_t Begin(std::int32_t controlId) = 0;
    // 9: ends the batch; 1, or 0 without Begin.
    virtual std::int32_t End() = 0;
    // 10: writes the picture of `images` ("ONEIMAGE:<file>;<mode>;...") under the
    // property `name` ("Background") into `target`; 1, or 0 for an unknown name, a bad
    // picture text, a null target or no batch.
    virtual std::int32_t AddImage(const char16_t* name, const char16_t* images,
                                  IPropertySet* target) = 0;

protected:
    ~IImageProperty() = default;
};
