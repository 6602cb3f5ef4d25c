// Creator of the text converter component (CID_TEXT_CONVERTER) for the factory module's
// registration list: a new instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateTextConverterComponent();
