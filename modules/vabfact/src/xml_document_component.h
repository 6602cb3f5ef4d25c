// Creator of the XML document component (CID_XML_DOCUMENT) for the factory module's
// registration list: a new instance, or null when memory runs out.
#pragma once

#include "framework/component.h"

IComponent* CreateXmlDocumentComponent();
