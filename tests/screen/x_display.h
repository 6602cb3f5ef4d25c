// A private X server for the screen tests: Xvfb on a free display (it picks the number and
// writes it to a pipe, -displayfd), stopped when the object goes; and a small X client of the
// test's own that reads windows (place, size, title, mapped), takes screenshots, asks a
// window to close as a window manager does (WM_DELETE_WINDOW), and plays another program that
// holds the keyboard.
#pragma once

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace screen_test {

class Xvfb {
public:
    // Starts the server; display() is empty when it did not come up within 20 s.
    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) !=
            0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && poll(&p, 1, 20000) == 1) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The program's one server, started on first use, with DISPLAY pointing at it and the screen
// switched on (the test run keeps every other test headless). One for the program: the
// screen keeps its connection while the process lives.
inline Xvfb& ProgramXvfb() {
    static Xvfb server;
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("KDRM_SCREEN");
    return server;
}

// Input for the visible window titled `title` (a whole title), as xdotool words in which
// "@X,Y" stands for the point X,Y of that window on the screen: {"mousemove", "@35,92",
// "click", "1"}.
struct OnWindow {
    std::string title;
    std::vector<std::string> input;
};

// xdotool run in the background (the test serves its message loop meanwhile). Input always
// goes through XTEST, as a player's hand gives it: xdotool is never given a window to send
// to (with one, or after a `search` in the same run, it would use XSendEvent, which the
// screen ignores as any client could send it).
class Xdotool {
public:
    explicit Xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        Spawn("xdotool", std::move(args));
    }
    // Waits for the window to show, then gives the input at its points.
    explicit Xdotool(OnWindow on) {
        static const char kScript[] =
            "eval \"$(xdotool search --sync --onlyvisible --name \"^$1\\$\" "
            "getwindowgeometry --shell)\" || exit 1\n"
            "[ -n \"$X\" ] || exit 1\n"
            "shift\n"
            "for a do\n"
            "  case $a in\n"
            "    @*,*) p=${a#@}; set -- \"$@\" \"$((X + ${p%,*}))\" \"$((Y + ${p#*,}))\" ;;\n"
            "    *) set -- \"$@\" \"$a\" ;;\n"
            "  esac\n"
            "  shift\n"
            "done\n"
            "exec xdotool \"$@\"\n";
        std::vector<std::string> args{"sh", "-c", kScript, "sh", on.title};
        args.insert(args.end(), on.input.begin(), on.input.end());
        Spawn("sh", std::move(args));
    }
    ~Xdotool() {
        if (pid_ > 0 && !Done()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xdotool(const Xdotool&) = delete;
    Xdotool& operator=(const Xdotool&) = delete;

    // Whether it has ended (with *status its exit status).
    bool Done(int* status = nullptr) {
        if (pid_ <= 0) return true;
        if (!ended_) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
            ended_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        }
        if (status) *status = status_;
        return true;
    }

private:
    void Spawn(const char* program, std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, program, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
public:
    explicit XClient(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        net_wm_name_ = Atom("_NET_WM_NAME");
        utf8_ = Atom("UTF8_STRING");
        protocols_ = Atom("WM_PROTOCOLS");
        delete_ = Atom("WM_DELETE_WINDOW");
    }
    ~XClient() { xcb_disconnect(conn_); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return xcb_connection_has_error(conn_) == 0; }

    bool Viewable(std::uint32_t xid) {
        auto* r = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, xid),
                                                  nullptr);
        const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return viewable;
    }

    XGeometry Geometry(std::uint32_t xid) {
        XGeometry g;
        auto* r = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, xid), nullptr);
        if (!r) return g;
        g.width = r->width;
        g.height = r->height;
        std::free(r);
        auto* t = xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, xid, root_, 0, 0), nullptr);
        if (t) {
            g.x = t->dst_x;
            g.y = t->dst_y;
        }
        std::free(t);
        return g;
    }

    std::string Title(std::uint32_t xid) {
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, xid, net_wm_name_, utf8_, 0, 1024), nullptr);
        std::string title;
        if (r) {
            title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                         static_cast<std::size_t>(xcb_get_property_value_length(r)));
        }
        std::free(r);
        return title;
    }

    // The window's pixels as 0x00RRGGBB (empty when it cannot be read).
    std::vector<std::uint32_t> Screenshot(std::uint32_t xid, int width, int height) {
        std::vector<std::uint32_t> out;
        auto* r = xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, xid, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          ~0u),
            nullptr);
        if (r && xcb_get_image_data_length(r) == width * height * 4) {
            out.resize(static_cast<std::size_t>(width) * height);
            std::memcpy(out.data(), xcb_get_image_data(r), out.size() * 4);
            for (auto& p : out) p &= 0xFFFFFFu;
        }
        std::free(r);
        return out;
    }

    // Binds each keysym to a keycode that has none, for good: xdotool then finds it in the
    // keyboard map. Left to itself, xdotool binds a spare key for one stroke and takes it back
    // at once, and a client that reads the map after that (a loaded machine) reads the key as
    // nothing. Whether every keysym found a free keycode.
    bool BindToSpareKeys(const std::vector<std::uint32_t>& keysyms) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const xcb_keycode_t low = setup->min_keycode, high = setup->max_keycode;
        auto* r = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, low, static_cast<std::uint8_t>(high - low + 1)),
            nullptr);
        if (r == nullptr) return false;
        const int per = r->keysyms_per_keycode;
        const xcb_keysym_t* map = xcb_get_keyboard_mapping_keysyms(r);
        std::size_t next = 0;
        for (int code = high; code >= low && next < keysyms.size(); --code) {
            const xcb_keysym_t* row = map + static_cast<std::ptrdiff_t>(code - low) * per;
            bool free = true;
            for (int i = 0; i < per; ++i) free = free && row[i] == 0;
            if (!free) continue;
            std::vector<xcb_keysym_t> bound(static_cast<std::size_t>(per), keysyms[next]);
            xcb_change_keyboard_mapping(conn_, 1, static_cast<xcb_keycode_t>(code),
                                        static_cast<std::uint8_t>(per), bound.data());
            ++next;
        }
        std::free(r);
        xcb_flush(conn_);
        return next == keysyms.size();
    }

    // Gives the keyboard back to the pointer (PointerRoot), as when no window holds it.
    void FocusPointerRoot() {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }

    // Another program holding the keyboard: a small window of this client's own, shown in
    // the screen's top left corner (away from the parked pointer) and given the input focus.
    std::uint32_t HoldKeyboard() {
        const xcb_window_t xid = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, xid, root_, 0, 0, 20, 20, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(conn_, xid);
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, xid, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        return xid;
    }

    void Destroy(std::uint32_t xid) {
        xcb_destroy_window(conn_, xid);
        xcb_flush(conn_);
    }

    // The first keycode whose keys give `keysym` (0: none).
    std::uint8_t Keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const xcb_keycode_t low = setup->min_keycode, high = setup->max_keycode;
        auto* r = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, low, static_cast<std::uint8_t>(high - low + 1)),
            nullptr);
        if (r == nullptr) return 0;
        const int per = r->keysyms_per_keycode;
        const xcb_keysym_t* map = xcb_get_keyboard_mapping_keysyms(r);
        std::uint8_t found = 0;
        for (int code = low; code <= high && found == 0; ++code) {
            for (int i = 0; i < per; ++i) {
                if (map[static_cast<std::ptrdiff_t>(code - low) * per + i] == keysym) {
                    found = static_cast<std::uint8_t>(code);
                }
            }
        }
        std::free(r);
        return found;
    }

    // Whether the keyboard holds the key down now.
    bool KeyHeld(std::uint8_t keycode) {
        auto* r = xcb_query_keymap_reply(conn_, xcb_query_keymap(conn_), nullptr);
        const bool held = r && ((r->keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
        std::free(r);
        return held;
    }

    // The window that has the keyboard (1 for PointerRoot, 0 for none).
    std::uint32_t InputFocus() {
        auto* r = xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr);
        const std::uint32_t focus = r ? r->focus : 0;
        std::free(r);
        return focus;
    }

    // Puts a window on top of its siblings, as a window manager or another program may.
    void Raise(std::uint32_t xid) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(conn_, xid, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(conn_);
    }

    // Whether window a is stacked above window b (both children of the root).
    bool Above(std::uint32_t a, std::uint32_t b) {
        auto* r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
        int at_a = -1, at_b = -1;
        if (r) {
            const xcb_window_t* kids = xcb_query_tree_children(r);
            for (int i = 0; i < xcb_query_tree_children_length(r); ++i) {
                if (kids[i] == a) at_a = i;  // bottom to top
                if (kids[i] == b) at_b = i;
            }
        }
        std::free(r);
        return at_a >= 0 && at_b >= 0 && at_a > at_b;
    }

    // What a window manager sends when the user closes the window.
    void SendDelete(std::uint32_t xid) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = xid;
        ev.type = protocols_;
        ev.data.data32[0] = delete_;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, xid, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(conn_);
    }

private:
    xcb_atom_t Atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = r ? r->atom : 0;
        std::free(r);
        return atom;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t net_wm_name_ = 0, utf8_ = 0, protocols_ = 0, delete_ = 0;
};

// A PNG's pixels as 0x00RRGGBB (empty when it cannot be read); its size in *width, *height.
inline std::vector<std::uint32_t> ReadPng(const std::string& path, int* width, int* height) {
    std::vector<std::uint32_t> out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        *width = cairo_image_surface_get_width(s);
        *height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const auto* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < *height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
            for (int x = 0; x < *width; ++x) out.push_back(row[x] & 0xFFFFFFu);
        }
    }
    cairo_surface_destroy(s);
    return out;
}

// Writes 0x00RRGGBB pixels as a PNG (a failing test's screenshot).
inline void WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, int width,
                     int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    const int stride = cairo_image_surface_get_stride(s);
    auto* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + y * stride, &pixels[static_cast<std::size_t>(y) * width],
                    static_cast<std::size_t>(width) * 4);
    }
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
}

}  // namespace screen_test
