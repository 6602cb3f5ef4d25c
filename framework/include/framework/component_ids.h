// Component identifiers shared by every module. A component is created by its identifier
// through the factory; small numbers name framework services of other modules, 0x2000000 and
// above the library's steps and services.
#pragma once

#include "framework/component.h"

// Framework services of other modules.
inline constexpr ComponentId CID_COMPONENT_FACTORY = 361;
inline constexpr ComponentId CID_SETTINGS_STORE = 4;
inline constexpr ComponentId CID_TEXT_CONVERTER = 7;
inline constexpr ComponentId CID_TRAY_ICON = 23;
inline constexpr ComponentId CID_MESSAGE_WINDOW = 33;
inline constexpr ComponentId CID_TIMER = 50;
inline constexpr ComponentId CID_TIMER_OBJECT = 51;
inline constexpr ComponentId CID_HTTP_PROXY_CONNECTOR = 55;
inline constexpr ComponentId CID_SOCKS5_PROXY_CONNECTOR = 56;
inline constexpr ComponentId CID_SYMMETRY_CRYPT = 64;
inline constexpr ComponentId CID_MD5 = 65;
inline constexpr ComponentId CID_INI_FILE = 113;
inline constexpr ComponentId CID_UI_WINDOW = 186;
inline constexpr ComponentId CID_IMAGE_PROPERTY = 336;
inline constexpr ComponentId CID_INTERVAL_TIMER = 795;
inline constexpr ComponentId CID_KEY_VALUE_STORE = 991;
inline constexpr ComponentId CID_WEB_BROWSER = 383;
inline constexpr ComponentId CID_DOWNLOAD_ENGINE = 1014;
inline constexpr ComponentId CID_TASK_STRATEGY = 1010;
inline constexpr ComponentId CID_XML_DOCUMENT = 1121;
inline constexpr ComponentId CID_LOG = 0x2000010;
inline constexpr ComponentId CID_CONFIG_STORE = 0x2000011;
inline constexpr ComponentId CID_SKIPPED_MODULE = 0x200000E;
inline constexpr ComponentId CID_GAME_INFO_MODULE = 0x2000005;

// Component classes of this library, in the order the library registers them.
inline constexpr ComponentId CID_MESSAGE_BOX = 0x562;
inline constexpr ComponentId CID_GAME_SETTING = 0x565;
inline constexpr ComponentId CID_UI_FLOW = 0x2000009;
inline constexpr ComponentId CID_UI_FRAME = 0x200000A;
inline constexpr ComponentId CID_LAUNCH_UI = 0x200000B;
inline constexpr ComponentId CID_LOGIN = 0x560;
inline constexpr ComponentId CID_LOGIN_UI = 0x2000007;
inline constexpr ComponentId CID_UPDATE = 0x55E;
inline constexpr ComponentId CID_UPDATE_UI = 0x200000C;
inline constexpr ComponentId CID_APPLICATION = 0x200000F;
inline constexpr ComponentId CID_INFO_BRIDGE = 0x2000016;
inline constexpr ComponentId CID_SSO_ACCOUNT = 0x2000017;
inline constexpr ComponentId CID_AP_ACCOUNT = 0x2000018;
inline constexpr ComponentId CID_CHECK_CORE = 0x2000019;
inline constexpr ComponentId CID_TEXT_FILE = 0xB7;
