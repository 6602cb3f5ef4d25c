// Creators of the proxy connectors for the module's registration list.
#pragma once

#include "framework/component.h"

IComponent* CreateHttpConnector();
IComponent* CreateSocks5Connector();
