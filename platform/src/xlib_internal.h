// The X libraries of the screen (libxcb, libxcb-xkb, xkbcommon, xkbcommon-x11), loaded when the
// screen first opens a display rather than with the process: most runs never show a window
// (the file check, headless hosts) and would pay for mapping them at every start.
//
// The screen calls the X functions by their own names: for each one, namespace plat has an
// object of that name that calls through the table Load filled. The objects hide the C
// declarations inside namespace plat, and being no functions they keep argument-dependent
// lookup from finding those; a call that bypassed the table would leave an undefined X symbol
// in the library, which its link refuses (--no-undefined).
#pragma once

#include <xcb/xcb.h>
// xkb.h names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <string>

// Every X function the screen calls, by the library that has it.
#define KDRM_XCB_FUNCTIONS(X)                                                                   \
    X(xcb_change_property)                                                                      \
    X(xcb_configure_window)                                                                     \
    X(xcb_connect)                                                                              \
    X(xcb_connection_has_error)                                                                 \
    X(xcb_create_gc)                                                                            \
    X(xcb_create_window)                                                                        \
    X(xcb_depth_next)                                                                           \
    X(xcb_depth_visuals_iterator)                                                               \
    X(xcb_destroy_window)                                                                       \
    X(xcb_discard_reply)                                                                        \
    X(xcb_disconnect)                                                                           \
    X(xcb_flush)                                                                                \
    X(xcb_format_next)                                                                          \
    X(xcb_free_gc)                                                                              \
    X(xcb_generate_id)                                                                          \
    X(xcb_get_file_descriptor)                                                                  \
    X(xcb_get_input_focus)                                                                      \
    X(xcb_get_input_focus_reply)                                                                \
    X(xcb_get_maximum_request_length)                                                           \
    X(xcb_get_property)                                                                         \
    X(xcb_get_property_reply)                                                                   \
    X(xcb_get_property_value)                                                                   \
    X(xcb_get_property_value_length)                                                            \
    X(xcb_get_selection_owner)                                                                  \
    X(xcb_get_selection_owner_reply)                                                            \
    X(xcb_get_setup)                                                                            \
    X(xcb_get_window_attributes)                                                                \
    X(xcb_get_window_attributes_reply)                                                          \
    X(xcb_grab_keyboard)                                                                        \
    X(xcb_grab_pointer)                                                                         \
    X(xcb_intern_atom)                                                                          \
    X(xcb_intern_atom_reply)                                                                    \
    X(xcb_map_window)                                                                           \
    X(xcb_poll_for_event)                                                                       \
    X(xcb_put_image)                                                                            \
    X(xcb_screen_allowed_depths_iterator)                                                       \
    X(xcb_screen_next)                                                                          \
    X(xcb_send_event)                                                                           \
    X(xcb_set_input_focus)                                                                      \
    X(xcb_setup_pixmap_formats_iterator)                                                        \
    X(xcb_setup_roots_iterator)                                                                 \
    X(xcb_translate_coordinates)                                                                \
    X(xcb_translate_coordinates_reply)                                                          \
    X(xcb_unmap_window)                                                                         \
    X(xcb_visualtype_next)

#define KDRM_XCB_XKB_FUNCTIONS(X) \
    X(xcb_xkb_per_client_flags) X(xcb_xkb_per_client_flags_reply) X(xcb_xkb_select_events)

#define KDRM_XKBCOMMON_FUNCTIONS(X)                                                             \
    X(xkb_context_new)                                                                          \
    X(xkb_context_unref)                                                                        \
    X(xkb_keymap_unref)                                                                         \
    X(xkb_state_key_get_one_sym)                                                                \
    X(xkb_state_key_get_utf32)                                                                  \
    X(xkb_state_led_name_is_active)                                                             \
    X(xkb_state_unref)                                                                          \
    X(xkb_state_update_mask)

#define KDRM_XKBCOMMON_X11_FUNCTIONS(X)                                                         \
    X(xkb_x11_get_core_keyboard_device_id)                                                      \
    X(xkb_x11_keymap_new_from_device)                                                           \
    X(xkb_x11_setup_xkb_extension)                                                              \
    X(xkb_x11_state_new_from_device)

#define KDRM_X_FUNCTIONS(X)                                                                     \
    KDRM_XCB_FUNCTIONS(X)                                                                       \
    KDRM_XCB_XKB_FUNCTIONS(X) KDRM_XKBCOMMON_FUNCTIONS(X) KDRM_XKBCOMMON_X11_FUNCTIONS(X)

namespace plat::xlib {

struct Functions {
#define KDRM_X_FIELD(name) decltype(&::name) name = nullptr;
    KDRM_X_FUNCTIONS(KDRM_X_FIELD)
#undef KDRM_X_FIELD
};

// Loads the libraries and resolves every function, once per process (any thread may call,
// each gets the one answer). False, with *why naming the library or function that is missing
// and the dynamic loader's reason, when the screen cannot use them.
bool Load(std::string* why);

// The table; only after a Load that succeeded.
const Functions& Loaded();

template <class F, F Functions::*M>
struct Call;

template <class R, class... A, R (*Functions::*M)(A...)>
struct Call<R (*)(A...), M> {
    R operator()(A... a) const { return (Loaded().*M)(a...); }
};

}  // namespace plat::xlib

namespace plat {

#define KDRM_X_CALLER(name) \
    inline constexpr xlib::Call<decltype(&::name), &xlib::Functions::name> name{};
KDRM_X_FUNCTIONS(KDRM_X_CALLER)
#undef KDRM_X_CALLER

}  // namespace plat
