// Creator of the message box component (CID_MESSAGE_BOX) for the library's registration
// list: a new CKdrmMessageBox, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateKdrmMessageBox();
