#include "platform/linux/screen_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/screen_x11_pixels.h"

// X11 headers last: Xlib defines macros (Status, None, Bool) that would
// otherwise rewrite our own declarations.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <xcb/xcb.h>
#undef Status
#undef min  // Xlibint.h defines these as macros
#undef max

namespace platform {

namespace {

using common::Error;
using common::Result;
using x11::PixelRect;

// Every trapped X error of one connection, first one kept until taken.
struct TrappedError {
  bool any = false;
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
  unsigned long resource = 0;
};

std::mutex g_trap_mutex;
std::vector<std::pair<Display*, TrappedError*>> g_traps;

// Installed per connection with XESetError, so that GDK's process-wide error
// handler (or anyone else's) is never replaced: errors of our connection are
// recorded and suppressed here, before any global handler sees them.
int on_x_error(Display* dpy, xError* err, XExtCodes*, int* ret_code) {
  std::lock_guard lock(g_trap_mutex);
  for (auto& [display, trap] : g_traps) {
    if (display != dpy) continue;
    if (!trap->any) {
      trap->any = true;
      trap->error_code = err->errorCode;
      trap->request_code = err->majorCode;
      trap->minor_code = err->minorCode;
      trap->resource = err->resourceID;
    }
    *ret_code = 0;  // the request that caused it reports failure
    return 1;       // handled: no global handler, no exit
  }
  return 0;
}

std::string hex(unsigned long id) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", id);
  return buffer;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::optional<std::string> process_name(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name) || name.empty()) return std::nullopt;
  return name;
}

struct Monitor {
  std::uint32_t id = 0;
  std::string name;
  PixelRect rect;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// How many windows keep their last picture (the capture worker reads one
// source; a second one covers switching back and forth), and the largest
// picture kept (a 4K window takes 33 MB).
constexpr std::size_t KEPT_WINDOWS = 2;
constexpr std::size_t KEPT_IMAGE_BYTES = std::size_t{64} << 20;

// One client window as the listing reads it.
struct ClientRead {
  bool listed = true;
  WindowInfo info;
  bool gone = false;             // vanished while it was read
  bool named_by_process = false;  // its application name came from /proc, which no event watches
};

}  // namespace

struct X11Screen::Impl {
  Display* dpy = nullptr;
  // A second connection for requests that are sent together and answered
  // together (Xlib waits for each reply in turn).
  xcb_connection_t* xcb = nullptr;
  ::Window root = 0;
  std::uint32_t own_pid = 0;
  bool include_own_windows = false;  // composed into display pictures like any other
  std::mutex mutex;  // guards the connection and everything below
  TrappedError trap;

  // The screen's visuals by id (owned by the Xlib display).
  std::map<VisualID, Visual*> visuals;
  std::map<Atom, std::string> atom_names;  // every name asked for so far
  bool has_xres = false;
  bool has_randr_monitors = false;
  bool has_randr = false;
  bool has_randr_outputs = false;  // RandR 1.2: CRTC and output events
  int randr_event_base = 0;        // RRScreenChangeNotify; RRNotify follows it
  bool has_shm = false;
  XShmSegmentInfo shm{};
  std::size_t shm_capacity = 0;

  // Pictures that did not change are not read again. The server tells what
  // changed: a Damage object reports drawing into a window or its children,
  // structure events report moves, resizes, mapping and reparenting (each
  // (re)mapping or resizing gives a frame a new pixmap). Everything is
  // watched before the picture it guards is read, so an event that arrives
  // later always means "read again"; every capture first takes in all events
  // sent so far (one round trip).
  bool has_damage = false;
  int damage_notify = 0;  // the DamageNotify event code
  std::uint64_t pixel_reads = 0;
  std::uint64_t list_reads = 0;
  std::uint64_t monitor_reads = 0;
  std::uint64_t use_count = 0;

  // Where a window's picture was read from: its lineage up to the frame
  // whose Composite pixmap holds it, and the frame's size then.
  struct WindowSource {
    std::vector<::Window> lineage;
    int frame_width = 0, frame_height = 0, frame_border = 0;
  };

  // A window whose last picture is kept. `fresh` turns false at the first
  // event that may change what a read gives; there is no image while only
  // watched (`has_image` false: the first read of a window is made before
  // its lineage is known, so it cannot be trusted to stay right).
  struct KeptWindow {
    ::Window window = 0;
    std::vector<::Window> lineage;  // the window up to its frame, each selected for structure events
    Damage damage = 0;              // on the frame
    int frame_width = 0, frame_height = 0, frame_border = 0;
    bool fresh = false;
    bool drawn = false;  // drawn into since the last read
    bool has_image = false;
    common::RgbaImage image;  // also the buffer the next read of the window goes into
    std::uint64_t used = 0;
  };
  std::vector<KeptWindow> kept_windows;

  // One window drawn into a display's picture.
  struct Layer {
    ::Window window;
    int x, y;
    unsigned width, height;  // border included, as the pixmap is
    XRenderPictFormat* format;
    bool operator==(const Layer&) const = default;
  };
  // Everything a display's picture is drawn from, besides the pixels.
  struct Composition {
    std::uint32_t display = 0;
    PixelRect area;
    Pixmap wallpaper = 0;
    std::vector<Layer> layers;  // bottom to top
    bool operator==(const Composition&) const = default;
  };
  // The last display picture, kept as a window's is: `fresh` until a layer
  // or the wallpaper is drawn into or a window that is not ours is mapped,
  // unmapped or reconfigured; `excluded` are the windows never drawn (ours,
  // unless they are included).
  struct KeptDisplay {
    Composition composition;
    bool fresh = false;
    bool drawn = false;  // a layer or the wallpaper drawn into since the last read
    bool has_image = false;
    common::RgbaImage image;
    std::set<::Window> excluded;
  };
  KeptDisplay kept_display;
  std::map<Drawable, Damage> composition_damage;  // on each layer and the wallpaper
  bool watching_root = false;

  // The last window list, while nothing it shows may have changed.
  struct KeptList {
    bool fresh = false;
    std::vector<Monitor> monitors;  // as they were when it was read
    std::vector<WindowInfo> windows;
  };
  KeptList kept_list;
  // The monitors as last read, while no event has said that they changed:
  // RandR reports changes of the screen, its CRTCs and outputs, and the
  // server configures the root anew when a client sets or deletes a monitor
  // (which RandR itself reports to nobody). Kept only where events are read.
  std::optional<std::vector<Monitor>> kept_monitors;
  // The frontmost process as last asked, while no event may have changed it.
  struct KeptFrontmost {
    bool fresh = false;
    std::optional<std::uint32_t> pid;
  };
  KeptFrontmost kept_frontmost;
  // Events noted so far that may change the list: a list is kept only when
  // none came while it was read.
  std::uint64_t list_changes = 0;
  std::map<::Window, long> list_watched;  // the clients and lineages watched for it, with their masks

  Atom net_client_list_stacking = 0, net_client_list = 0, net_active_window = 0, net_wm_name = 0,
       utf8_string = 0, net_wm_pid = 0, net_wm_state = 0, net_wm_state_hidden = 0, net_wm_window_type = 0,
       type_desktop = 0, type_dock = 0, resource_manager = 0, root_pixmap = 0, default_monitor = 0;

  ~Impl() {
    if (dpy == nullptr) return;
    release_shm();
    {
      std::lock_guard lock(g_trap_mutex);
      std::erase_if(g_traps, [this](const auto& entry) { return entry.first == dpy; });
    }
    if (xcb != nullptr) xcb_disconnect(xcb);
    // Closing the connection also undoes our Composite redirection.
    XCloseDisplay(dpy);
  }

  // ---- errors ------------------------------------------------------------

  void clear_trap() { trap = TrappedError{}; }

  // The trapped error as a value naming `what`, and the trap cleared.
  std::optional<Error> take_error(const std::string& what) {
    if (!trap.any) return std::nullopt;
    char text[160] = {0};
    XGetErrorText(dpy, trap.error_code, text, sizeof text);
    std::string message = what + ": X error " + text + " (request " + std::to_string(trap.request_code) + "." +
                          std::to_string(trap.minor_code) + ", resource " + hex(trap.resource) + ")";
    clear_trap();
    return Error(std::move(message));
  }

  // Sends what is queued and waits for the errors it causes.
  std::optional<Error> sync_error(const std::string& what) {
    XSync(dpy, False);
    return take_error(what);
  }

  // ---- properties ----------------------------------------------------------

  // The 32-bit items of a property; none when it is absent or of another type.
  Result<std::optional<std::vector<unsigned long>>> cardinals(::Window w, Atom property, Atom type,
                                                              long max_items = 4096) {
    clear_trap();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, w, property, 0, max_items, False, type, &actual, &format, &count,
                                          &after, &data);
    if (auto e = take_error("reading a property of window " + hex(w))) {
      if (data != nullptr) XFree(data);
      return *e;
    }
    if (status != Success) return Error("reading a property of window " + hex(w) + " failed");
    std::optional<std::vector<unsigned long>> out;
    if (actual != 0 && format == 32 && data != nullptr) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib's 32-bit items are longs
      out.emplace(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  // An 8-bit property as bytes with its type; none when absent.
  Result<std::optional<std::pair<Atom, std::string>>> text(::Window w, Atom property, Atom type) {
    clear_trap();
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(dpy, w, property, 0, 1 << 16, False, type, &actual, &format, &count,
                                          &after, &data);
    if (auto e = take_error("reading a property of window " + hex(w))) {
      if (data != nullptr) XFree(data);
      return *e;
    }
    if (status != Success) return Error("reading a property of window " + hex(w) + " failed");
    std::optional<std::pair<Atom, std::string>> out;
    if (actual != 0 && format == 8 && data != nullptr)
      out.emplace(actual, std::string(reinterpret_cast<const char*>(data), count));
    if (data != nullptr) XFree(data);
    return out;
  }

  // The owner's process id: _NET_WM_PID, else the X-Resource extension's
  // answer for the client that created the window; none when neither knows.
  Result<std::optional<std::uint32_t>> pid_of(::Window w) {
    QV_ASSIGN(auto pid, cardinals(w, net_wm_pid, XA_CARDINAL, 1));
    if (pid && !pid->empty() && (*pid)[0] != 0)
      return std::optional<std::uint32_t>(static_cast<std::uint32_t>((*pid)[0]));
    return pid_by_xres(w);
  }

  // The X-Resource extension's answer for the client that created `w`.
  Result<std::optional<std::uint32_t>> pid_by_xres(::Window w) {
    if (!has_xres) return std::optional<std::uint32_t>();
    XResClientIdSpec spec{};
    spec.client = w;
    spec.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* values = nullptr;
    clear_trap();
    const int status = XResQueryClientIds(dpy, 1, &spec, &count, &values);
    if (auto e = take_error("asking which process owns window " + hex(w))) return *e;
    std::optional<std::uint32_t> out;
    if (status == Success) {
      for (long i = 0; i < count && !out; ++i) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) out = static_cast<std::uint32_t>(p);
      }
      XResClientIdsDestroy(count, values);
    }
    return out;
  }

  // The window and its ancestors up to the child of the root that holds it
  // (its frame under a window manager), nearest first.
  Result<std::vector<::Window>> lineage(::Window w) {
    std::vector<::Window> out{w};
    for (int depth = 0; depth < 32; ++depth) {
      ::Window root_return = 0, parent = 0;
      ::Window* children = nullptr;
      unsigned int count = 0;
      clear_trap();
      const int ok = XQueryTree(dpy, w, &root_return, &parent, &children, &count);
      if (children != nullptr) XFree(children);
      if (auto e = take_error("finding the frame of window " + hex(w))) return *e;
      if (ok == 0) return Error("finding the frame of window " + hex(w) + " failed");
      if (parent == root || parent == 0) return out;
      w = parent;
      out.push_back(w);
    }
    return Error("window " + hex(w) + " is nested too deeply");
  }

  // The child of the root that holds `w` (its frame under a window manager).
  Result<::Window> toplevel_of(::Window w) {
    QV_ASSIGN(const auto chain, lineage(w));
    return chain.back();
  }

  // ---- displays ------------------------------------------------------------

  // The monitors: the kept list, or read (after the changes are watched, so
  // that any change after the read reports itself). The caller has taken in
  // the events sent so far, so a change the server made before the call is
  // in the answer either way.
  Result<std::vector<Monitor>> monitors() {
    if (kept_monitors) return *kept_monitors;
    if (has_damage) watch_root();
    auto read = read_monitors();
    if (has_damage && read.ok()) kept_monitors = *read;
    return read;
  }

  Result<std::vector<Monitor>> read_monitors() {
    ++monitor_reads;
    std::vector<Monitor> out;
    if (has_randr_monitors) {
      clear_trap();
      int count = 0;
      XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &count);
      if (auto e = take_error("listing the displays")) {
        if (info != nullptr) XRRFreeMonitors(info);
        return *e;
      }
      if (info == nullptr) return Error("listing the displays failed");
      for (int i = 0; i < count; ++i) {
        Monitor m;
        m.id = static_cast<std::uint32_t>(info[i].name);
        m.name = atom_name(info[i].name);
        m.rect = {info[i].x, info[i].y, info[i].width, info[i].height};
        out.push_back(std::move(m));
      }
      XRRFreeMonitors(info);
      if (!out.empty()) return out;
    }
    // Without RandR 1.5 (or with no monitor configured) the screen is one
    // display.
    const int screen = DefaultScreen(dpy);
    out.push_back({static_cast<std::uint32_t>(default_monitor), "default",
                   {0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}});
    return out;
  }

  // An atom's name; atoms live as long as the server, so each is asked for
  // once. Empty when the server does not know it.
  std::string atom_name(Atom atom) {
    auto known = atom_names.find(atom);
    if (known != atom_names.end()) return known->second;
    std::string name;
    clear_trap();
    if (char* text = XGetAtomName(dpy, atom)) {
      name = text;
      XFree(text);
    }
    if (trap.any) {
      clear_trap();
      return name;
    }
    atom_names.emplace(atom, name);
    return name;
  }

  // The scale from the resources' Xft.dpi; 1 when they cannot be read.
  double scale(xcb_get_property_cookie_t resources_asked) {
    auto resources = text_reply(resources_asked, root);
    if (!resources.ok() || !*resources) return 1.0;
    return x11::scale_factor((*resources)->second);
  }
  xcb_get_property_cookie_t ask_resources() { return ask_property(root, resource_manager, XA_STRING, 1 << 16); }

  Result<std::vector<DisplayInfo>> displays() {
    // The resources are read on the XCB connection while the monitors are
    // listed on this one: one round trip for both.
    const auto resources = ask_resources();
    xcb_flush(xcb);
    take_events();
    auto listed = monitors();
    const double s = scale(resources);
    QV_ASSIGN(const auto list, std::move(listed));
    std::vector<DisplayInfo> out;
    for (const auto& m : list) {
      DisplayInfo d;
      d.id = m.id;
      d.name = m.name;
      d.scale_factor = s;
      d.x = x11::to_points(m.rect.x, s);
      d.y = x11::to_points(m.rect.y, s);
      d.width = x11::to_points_size(m.rect.width, s);
      d.height = x11::to_points_size(m.rect.height, s);
      out.push_back(std::move(d));
    }
    return out;
  }

  // ---- windows ---------------------------------------------------------------

  xcb_get_property_cookie_t ask_stacking() { return ask_property(root, net_client_list_stacking, XA_WINDOW, 4096); }

  // The managed client windows, bottom to top.
  Result<std::vector<::Window>> clients_bottom_to_top() { return clients_bottom_to_top(ask_stacking()); }
  // `from_root` tells whether the list came from a property of the root (a
  // window manager's list) rather than from the root's children.
  Result<std::vector<::Window>> clients_bottom_to_top(xcb_get_property_cookie_t stacking_asked,
                                                     bool* from_root = nullptr) {
    if (from_root != nullptr) *from_root = true;
    QV_ASSIGN(auto stacking, cardinals_reply(stacking_asked, root));
    if (stacking) return std::vector<::Window>(stacking->begin(), stacking->end());
    QV_ASSIGN(auto listed, cardinals(root, net_client_list, XA_WINDOW));
    if (listed) return std::vector<::Window>(listed->begin(), listed->end());
    if (from_root != nullptr) *from_root = false;
    // No EWMH window manager: the mapped top-level windows are the clients.
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    clear_trap();
    if (XQueryTree(dpy, root, &root_return, &parent, &children, &count) == 0) {
      if (auto e = take_error("listing the windows")) return *e;
      return Error("listing the windows failed");
    }
    std::vector<::Window> out;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      clear_trap();
      if (XGetWindowAttributes(dpy, children[i], &a) == 0 || trap.any) continue;
      if (a.map_state == IsViewable && !a.override_redirect && a.c_class == InputOutput)
        out.push_back(children[i]);
    }
    clear_trap();
    if (children != nullptr) XFree(children);
    return out;
  }

  xcb_get_property_cookie_t ask_active() { return ask_property(root, net_active_window, XA_WINDOW, 1); }
  ::Window active_window() { return active_window(ask_active()); }
  ::Window active_window(xcb_get_property_cookie_t active_asked) {
    auto active = cardinals_reply(active_asked, root);
    if (!active.ok() || !*active || (*active)->empty()) return 0;
    return static_cast<::Window>((**active)[0]);
  }

  // The description of an error that the second (XCB) connection received.
  Error xcb_error(const std::string& what, const xcb_generic_error_t& e) {
    char text[160] = {0};
    XGetErrorText(dpy, e.error_code, text, sizeof text);
    return Error(what + ": X error " + text + " (request " + std::to_string(e.major_code) + "." +
                 std::to_string(e.minor_code) + ", resource " + hex(e.resource_id) + ")");
  }

  // A property asked for on the XCB connection; its reply is taken (exactly
  // once) by cardinals_reply or text_reply. `length` is in 32-bit units.
  xcb_get_property_cookie_t ask_property(::Window w, Atom name, Atom type, std::uint32_t length) {
    return xcb_get_property(xcb, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(name),
                            static_cast<xcb_atom_t>(type), 0, length);
  }

  using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
  Result<PropertyReply> property_reply(xcb_get_property_cookie_t cookie, ::Window w) {
    xcb_generic_error_t* error = nullptr;
    PropertyReply reply(xcb_get_property_reply(xcb, cookie, &error), &std::free);
    if (error != nullptr) {
      Error e = xcb_error("reading a property of window " + hex(w), *error);
      std::free(error);
      return e;
    }
    if (!reply) return Error("reading a property of window " + hex(w) + " failed");
    return reply;
  }

  // As cardinals() reads them: the 32-bit items, none when the property is
  // absent or not of 32-bit items (a property of another type gives none of
  // its items, as Xlib does).
  Result<std::optional<std::vector<unsigned long>>> cardinals_reply(xcb_get_property_cookie_t cookie, ::Window w) {
    QV_ASSIGN(PropertyReply reply, property_reply(cookie, w));
    std::optional<std::vector<unsigned long>> out;
    if (reply->type != 0 && reply->format == 32) {
      const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
      out.emplace(items, items + xcb_get_property_value_length(reply.get()) / 4);
    }
    return out;
  }

  // As text() reads it: the bytes with their type, none when absent.
  Result<std::optional<std::pair<Atom, std::string>>> text_reply(xcb_get_property_cookie_t cookie, ::Window w) {
    QV_ASSIGN(PropertyReply reply, property_reply(cookie, w));
    std::optional<std::pair<Atom, std::string>> out;
    if (reply->type != 0 && reply->format == 8)
      out.emplace(static_cast<Atom>(reply->type),
                  std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))));
    return out;
  }

  // A title in the encoding the property names.
  std::string decode_title(xcb_atom_t type, std::string bytes) {
    if (type == XA_STRING) return latin1_to_utf8(bytes);
    if (type == utf8_string) return bytes;
    // COMPOUND_TEXT and the like: Xlib converts without asking the server.
    XTextProperty property{};
    property.value = reinterpret_cast<unsigned char*>(bytes.data());
    property.encoding = type;
    property.format = 8;
    property.nitems = bytes.size();
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(dpy, &property, &list, &count) >= Success && list != nullptr) {
      std::string converted;
      for (int i = 0; i < count; ++i) converted += list[i];
      XFreeStringList(list);
      return converted;
    }
    return bytes;
  }

  // Reads every client in one go: all requests are sent on the XCB
  // connection before the first reply is awaited, so the list costs about
  // one round trip rather than eight per window. Each request carries its own
  // error, so a window that vanished meanwhile fails alone.
  std::vector<ClientRead> read_clients(const std::vector<::Window>& windows, ::Window active,
                                       const std::vector<Monitor>& displays, double s) {
    struct Pending {
      xcb_get_window_attributes_cookie_t attributes;
      xcb_get_geometry_cookie_t geometry;
      xcb_translate_coordinates_cookie_t position;
      xcb_get_property_cookie_t type, net_name, name, state, pid, wm_class;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    auto property = [this](::Window w, Atom name, Atom type) {
      return xcb_get_property(xcb, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(name),
                              static_cast<xcb_atom_t>(type), 0, 1 << 16);
    };
    for (::Window w : windows) {
      const auto id = static_cast<xcb_window_t>(w);
      pending.push_back({xcb_get_window_attributes(xcb, id), xcb_get_geometry(xcb, id),
                         xcb_translate_coordinates(xcb, id, static_cast<xcb_window_t>(root), 0, 0),
                         property(w, net_wm_window_type, XA_ATOM), property(w, net_wm_name, utf8_string),
                         property(w, XA_WM_NAME, AnyPropertyType), property(w, net_wm_state, XA_ATOM),
                         property(w, net_wm_pid, XA_CARDINAL), property(w, XA_WM_CLASS, XA_STRING)});
    }
    xcb_flush(xcb);

    std::vector<PixelRect> rects;
    for (const auto& m : displays) rects.push_back(m.rect);
    std::vector<ClientRead> out;
    out.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const ::Window w = windows[i];
      const Pending& p = pending[i];
      // Every reply is taken (and freed), whatever the first failure was.
      std::optional<Error> failure;
      // `error` is read only after the reply call has filled it in.
      auto take = [&](auto* reply, xcb_generic_error_t** error) {
        using Reply = std::remove_pointer_t<decltype(reply)>;
        std::unique_ptr<Reply, decltype(&std::free)> owned(reply, &std::free);
        if (*error != nullptr) {
          if (!failure) failure = xcb_error("reading window " + hex(w), **error);
          std::free(*error);
          *error = nullptr;
        } else if (reply == nullptr && !failure) {
          failure = Error("reading window " + hex(w) + ": the connection failed");
        }
        return owned;
      };
      xcb_generic_error_t* e = nullptr;
      auto attributes = take(xcb_get_window_attributes_reply(xcb, p.attributes, &e), &e);
      auto geometry = take(xcb_get_geometry_reply(xcb, p.geometry, &e), &e);
      auto position = take(xcb_translate_coordinates_reply(xcb, p.position, &e), &e);
      xcb_get_property_reply_t* props[6];
      const xcb_get_property_cookie_t cookies[6] = {p.type, p.net_name, p.name, p.state, p.pid, p.wm_class};
      std::vector<std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>> owned_props;
      for (int k = 0; k < 6; ++k) {
        owned_props.push_back(take(xcb_get_property_reply(xcb, cookies[k], &e), &e));
        props[k] = owned_props.back().get();
      }

      ClientRead read;
      WindowInfo& info = read.info;
      info.id = static_cast<std::uint32_t>(w);
      if (failure) {  // gone while the list was read: every field fails
        read.gone = true;
        const Error& f = *failure;
        info.pid = f;
        info.app_name = f;
        info.title = f;
        info.x = f;
        info.y = f;
        info.width = f;
        info.height = f;
        info.minimized = f;
        info.focused = f;
        info.display = f;
        out.push_back(std::move(read));
        continue;
      }
      auto items32 = [](const xcb_get_property_reply_t* r) {
        std::vector<std::uint32_t> v;
        if (r->type != 0 && r->format == 32) {
          const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
          v.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        return v;
      };
      auto bytes = [](const xcb_get_property_reply_t* r) -> std::optional<std::string> {
        if (r->type == 0 || r->format != 8) return std::nullopt;
        return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                           static_cast<std::size_t>(xcb_get_property_value_length(r)));
      };

      // Desktop elements and panels are not capture sources.
      const auto types = items32(props[0]);
      if (std::find_if(types.begin(), types.end(), [this](std::uint32_t t) {
            return t == type_desktop || t == type_dock;
          }) != types.end())
        read.listed = false;
      // A window without a name is not listed.
      if (auto net_name = bytes(props[1])) {
        info.title = std::move(*net_name);
      } else if (auto name = bytes(props[2])) {
        info.title = decode_title(props[2]->type, std::move(*name));
      } else {
        read.listed = false;
      }
      const auto state = items32(props[3]);
      const bool hidden = std::find(state.begin(), state.end(), net_wm_state_hidden) != state.end();
      // Neither on screen nor minimised: withdrawn, or on another desktop.
      if (attributes->map_state != XCB_MAP_STATE_VIEWABLE && !hidden) read.listed = false;
      if (!read.listed) continue;
      info.minimized = hidden;
      info.focused = w == active;

      const auto pid = items32(props[4]);
      if (!pid.empty() && pid[0] != 0) {
        info.pid = pid[0];
      } else {
        // Without _NET_WM_PID: the X-Resource extension knows which client
        // made the window (rare, so asked one by one).
        auto owner = pid_of(w);
        if (!owner.ok()) {
          info.pid = owner.error();
        } else if (!*owner) {
          info.pid = Error("the process of window " + hex(w) + " is unknown");
        } else {
          info.pid = **owner;
        }
      }

      // WM_CLASS is "instance\0class\0"; the class names the application.
      std::string app;
      if (auto wm_class = bytes(props[5])) {
        const std::size_t split = wm_class->find('\0');
        if (split != std::string::npos) {
          app = wm_class->substr(split + 1);
          if (const std::size_t end = app.find('\0'); end != std::string::npos) app.resize(end);
          if (app.empty()) app = wm_class->substr(0, split);
        } else {
          app = *wm_class;
        }
      }
      if (app.empty() && info.pid.ok()) {
        app = process_name(*info.pid).value_or("");
        read.named_by_process = true;
      }
      if (app.empty()) {
        info.app_name = Error("window " + hex(w) + " names no application");
      } else {
        info.app_name = latin1_to_utf8(app);
      }

      const std::int64_t x = position->dst_x, y = position->dst_y;
      info.x = x11::to_points(x, s);
      info.y = x11::to_points(y, s);
      info.width = x11::to_points_size(geometry->width, s);
      info.height = x11::to_points_size(geometry->height, s);
      if (const auto index = x11::holding_display({x, y, geometry->width, geometry->height}, rects)) {
        info.display = displays[*index].id;
      } else {
        info.display = Error("window " + hex(w) + " lies on no display");
      }
      out.push_back(std::move(read));
    }
    clear_trap();
    return out;
  }

  Result<std::vector<WindowInfo>> windows() {
    // Without a list to keep, the root's properties are read on the XCB
    // connection while the monitors are listed on this one, so that all of
    // it costs one round trip; the clients' own properties follow in a
    // second. With one, the events sent so far come first (one round trip):
    // they tell whether the kept list and monitors still stand, and the root
    // is asked only when the list does not.
    struct RootAsked {
      xcb_get_property_cookie_t stacking, resources, active;
    };
    auto ask_root = [this] {
      const RootAsked asked{ask_stacking(), ask_resources(), ask_active()};
      xcb_flush(xcb);
      return asked;
    };
    std::optional<RootAsked> root_asked;
    if (!has_damage) root_asked = ask_root();
    take_events();
    auto listed = monitors();
    if (kept_list.fresh && listed.ok() && *listed == kept_list.monitors) return kept_list.windows;
    kept_list.fresh = false;
    if (!root_asked) root_asked = ask_root();
    const auto [stacking, resources, active_asked] = *root_asked;
    ++list_reads;
    const std::uint64_t changes_before = list_changes;

    bool from_root = false;
    auto clients_read = clients_bottom_to_top(stacking, &from_root);
    const double s = scale(resources);
    const ::Window active = active_window(active_asked);
    QV_ASSIGN(const auto clients, std::move(clients_read));
    QV_ASSIGN(const auto displays, std::move(listed));
    const std::vector<::Window> front_to_back(clients.rbegin(), clients.rend());
    std::vector<WindowInfo> out;
    bool watchable = from_root;
    for (auto& read : read_clients(front_to_back, active, displays, s)) {
      watchable = watchable && !read.gone && !read.named_by_process;
      if (read.listed) out.push_back(std::move(read.info));
    }
    if (has_damage) keep_list(front_to_back, watchable && list_changes == changes_before, displays, out);
    return out;
  }

  // ---- the window list, kept while nothing it shows may have changed --------
  // The list depends on the root's properties (the window manager's list,
  // the active window, the resources with the scale), on where and how each
  // client and the windows that hold it lie, on the clients' properties and
  // on the monitors. The root's properties, structure and children, the
  // monitors, and the structure and properties of every client and its
  // lineage, are watched; any such event makes the kept list stale, and the
  // monitors it was read with are compared on every call. A list read before all of it was watched is not kept (the first
  // read of a new client is made before its lineage is known), nor one with
  // a window that vanished meanwhile or an application name taken from
  // /proc, which no event reports. Watching needs the event reading that
  // the Damage extension brings.

  // Selects the events for the list on these clients and their lineages, and
  // keeps the list when they were all watched before it was read.
  void keep_list(const std::vector<::Window>& clients, bool watchable, const std::vector<Monitor>& monitors,
                 const std::vector<WindowInfo>& listed) {
    const bool root_watched = watching_root;
    watch_root();
    std::map<::Window, long> wanted;
    bool known = true;
    const auto chains = lineages(clients);
    for (const auto& chain : chains) {
      if (chain.empty()) known = false;  // gone meanwhile
      for (::Window w : chain) wanted.emplace(w, StructureNotifyMask);
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (!chains[i].empty()) wanted[clients[i]] |= PropertyChangeMask;
    bool covered = root_watched;
    for (const auto& [w, mask] : wanted) {
      const auto at = list_watched.find(w);
      if (at == list_watched.end() || (at->second & mask) != mask) covered = false;
    }
    if (wanted != list_watched) {
      // Windows that left the list may be gone: their errors do not matter.
      for (const auto& [w, mask] : list_watched)
        if (wanted.count(w) == 0) select(w, &Selection::listed, NoEventMask);
      XSync(dpy, False);
      clear_trap();
      for (const auto& [w, mask] : wanted) select(w, &Selection::listed, mask);
      list_watched = std::move(wanted);
      XSync(dpy, False);
      if (trap.any) known = false;  // a window vanished: its events cannot come
      clear_trap();
    }
    if (!covered || !known || !watchable) return;
    kept_list.fresh = true;
    kept_list.monitors = monitors;
    kept_list.windows = listed;
  }

  // Selects the root's children, properties and structure, and the
  // monitors' changes, once. Synced, so that whatever is asked afterwards,
  // on either connection, is answered after the selection holds.
  void watch_root() {
    if (watching_root) return;
    XSelectInput(dpy, root, SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask);
    if (has_randr)
      XRRSelectInput(dpy, root,
                     RRScreenChangeNotifyMask |
                         (has_randr_outputs ? RRCrtcChangeNotifyMask | RROutputChangeNotifyMask : 0));
    XSync(dpy, False);
    clear_trap();
    watching_root = true;
  }

  // The lineage of each window (itself up to the child of the root that
  // holds it), asked for all at once on the XCB connection, one round trip
  // per level; empty for a window that is gone (or nested too deeply).
  std::vector<std::vector<::Window>> lineages(const std::vector<::Window>& windows) {
    std::vector<std::vector<::Window>> out(windows.size());
    std::vector<char> done(windows.size(), 0);
    for (std::size_t i = 0; i < windows.size(); ++i) out[i].push_back(windows[i]);
    for (int depth = 0; depth < 32; ++depth) {
      std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> asked;
      for (std::size_t i = 0; i < windows.size(); ++i)
        if (!done[i] && !out[i].empty())
          asked.emplace_back(i, xcb_query_tree(xcb, static_cast<xcb_window_t>(out[i].back())));
      if (asked.empty()) return out;
      for (const auto& [i, cookie] : asked) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(xcb, cookie, &error),
                                                                           &std::free);
        std::free(error);
        if (!tree) {
          out[i].clear();
        } else if (tree->parent == root || tree->parent == 0) {
          done[i] = 1;
        } else {
          out[i].push_back(tree->parent);
        }
      }
    }
    for (std::size_t i = 0; i < windows.size(); ++i)
      if (!done[i]) out[i].clear();
    return out;
  }

  // What this connection selects on each window, for each reason: the
  // structure of the lineages of kept pictures, and the structure and
  // properties of the listed clients and their lineages. X keeps one mask
  // per window for each connection, so both make one selection.
  struct Selection {
    long kept = NoEventMask;
    long listed = NoEventMask;
  };
  std::map<::Window, Selection> selections;
  void select(::Window w, long Selection::*reason, long mask) {
    Selection& selection = selections[w];
    const long before = selection.kept | selection.listed;
    selection.*reason = mask;
    const long after = selection.kept | selection.listed;
    if (after != before) XSelectInput(dpy, w, after);
    if (after == NoEventMask) selections.erase(w);
  }

  // The frontmost process, kept as the list is: the active window is a
  // property of the root, and its process a property (or, without one, the
  // creator) of a listed client, so while the root and that client are
  // watched an event comes before either answer changes.
  std::optional<std::uint32_t> frontmost_pid() {
    take_events();
    if (kept_frontmost.fresh) return kept_frontmost.pid;
    const bool root_watched = watching_root;
    const ::Window active = active_window();
    std::optional<std::uint32_t> out;
    if (active != 0) {
      auto pid = pid_of(active);
      clear_trap();
      if (pid.ok()) out = *pid;
    }
    const auto watched = list_watched.find(active);
    const long needed = StructureNotifyMask | PropertyChangeMask;
    if (has_damage && root_watched &&
        (active == 0 || (watched != list_watched.end() && (watched->second & needed) == needed)))
      kept_frontmost = {true, out};
    return out;
  }

  // ---- what changed since the last read --------------------------------------

  // Takes in every event the server sent before now (one round trip) and
  // marks the kept pictures that they may change as stale. The damage of
  // `damages` is cleared first: what was drawn before has sent its event by
  // then, and what is drawn after sends a new one.
  void take_events(const std::vector<Damage>& damages = {}) {
    if (!has_damage) return;  // nothing is watched
    for (Damage damage : damages) XDamageSubtract(dpy, damage, 0, 0);
    XSync(dpy, False);
    // Clearing a Damage object that went with its window fails; so may late
    // requests of calls that are done. Neither concerns the caller.
    clear_trap();
    take_queued_events();
  }

  // The events read so far, noted.
  void take_queued_events() {
    if (!has_damage) return;  // nothing is watched
    while (XEventsQueued(dpy, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      note(event);
    }
  }

  void note(const XEvent& event) {
    if (changes_monitors(event)) {
      kept_monitors.reset();
      // Xlib's own idea of the screen's size (the display without RandR
      // monitors) follows the server's.
      XRRUpdateConfiguration(const_cast<XEvent*>(&event));
    }
    // Drawing changes no window's place, name or state; anything else may.
    if (!(has_damage && event.type == damage_notify)) {
      kept_list.fresh = false;
      kept_frontmost.fresh = false;
      ++list_changes;
    }
    if (has_damage && event.type == damage_notify) {
      const Damage damage = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
      for (KeptWindow& kept : kept_windows)
        if (kept.damage == damage) kept.fresh = false, kept.drawn = true;
      for (const auto& [drawable, watched] : composition_damage)
        if (watched == damage) kept_display.fresh = false, kept_display.drawn = true;
      return;
    }
    // Only the server's own reports tell of a change; a window manager sends
    // made-up ConfigureNotify events to clients it moves.
    if (event.xany.send_event) return;
    if (event.type == PropertyNotify) {
      if (event.xproperty.window == root && event.xproperty.atom == root_pixmap) kept_display.fresh = false;
      return;
    }
    ::Window subject = 0;
    switch (event.type) {
      case ConfigureNotify: subject = event.xconfigure.window; break;
      case MapNotify: subject = event.xmap.window; break;
      case UnmapNotify: subject = event.xunmap.window; break;
      case DestroyNotify: subject = event.xdestroywindow.window; break;
      case ReparentNotify: subject = event.xreparent.window; break;
      case GravityNotify: subject = event.xgravity.window; break;
      case CirculateNotify: subject = event.xcirculate.window; break;
      default: return;
    }
    // A child of the root that is not ours: what the display shows may have
    // changed, even where the layers look the same (a new pixmap).
    if (event.xany.window == root && kept_display.excluded.count(subject) == 0) kept_display.fresh = false;
    for (KeptWindow& kept : kept_windows) {
      const auto at = std::find(kept.lineage.begin(), kept.lineage.end(), subject);
      if (at == kept.lineage.end()) continue;
      // A frame that only moved or changed its place in the stack keeps its
      // pixmap and what is in it.
      if (at + 1 == kept.lineage.end()) {
        if (event.type == CirculateNotify) continue;
        if (event.type == ConfigureNotify && event.xconfigure.width == kept.frame_width &&
            event.xconfigure.height == kept.frame_height && event.xconfigure.border_width == kept.frame_border)
          continue;
      }
      kept.fresh = false;
    }
  }

  bool changes_monitors(const XEvent& event) const {
    if (has_randr && (event.type == randr_event_base + RRScreenChangeNotify || event.type == randr_event_base + RRNotify))
      return true;
    return event.type == ConfigureNotify && event.xconfigure.window == root;
  }

  KeptWindow* kept_window(::Window w) {
    for (KeptWindow& kept : kept_windows)
      if (kept.window == w) return &kept;
    return nullptr;
  }

  // Whether `w` is in the lineage of a kept window other than `except`.
  bool watched_elsewhere(::Window w, const KeptWindow* except) {
    for (const KeptWindow& kept : kept_windows)
      if (&kept != except && std::find(kept.lineage.begin(), kept.lineage.end(), w) != kept.lineage.end())
        return true;
    return false;
  }

  // Stops watching: the structure events of its lineage (unless another kept
  // window shares them) and its Damage object. Errors mean they are gone
  // already.
  void unwatch(const KeptWindow& kept) {
    for (::Window w : kept.lineage)
      if (!watched_elsewhere(w, &kept)) select(w, &Selection::kept, NoEventMask);
    if (kept.damage != 0) XDamageDestroy(dpy, kept.damage);
    XSync(dpy, False);
    clear_trap();
  }

  void forget_window(::Window w) {
    KeptWindow* kept = kept_window(w);
    if (kept == nullptr) return;
    unwatch(*kept);
    kept_windows.erase(kept_windows.begin() + (kept - kept_windows.data()));
  }

  // Keeps the picture just read, or, for a window not watched before (or now
  // in another frame), starts watching it. Returns the picture for the
  // caller.
  common::RgbaImage keep_window(::Window w, const WindowSource& source, common::RgbaImage image, bool keep) {
    if (!has_damage) return image;
    KeptWindow* kept = kept_window(w);
    if (kept != nullptr && kept->lineage != source.lineage) {
      forget_window(w);
      kept = nullptr;
    }
    if (kept == nullptr) {
      KeptWindow watch;
      watch.window = w;
      watch.lineage = source.lineage;
      for (::Window x : source.lineage) select(x, &Selection::kept, StructureNotifyMask);
      watch.damage = XDamageCreate(dpy, source.lineage.back(), XDamageReportNonEmpty);
      if (sync_error("watching window " + hex(w))) {  // gone meanwhile: nothing to keep
        unwatch(watch);
        return image;
      }
      // What was read came before the watch, so it is not kept.
      watch.fresh = false;
      kept_windows.push_back(std::move(watch));
      kept = &kept_windows.back();
    }
    kept->frame_width = source.frame_width;
    kept->frame_height = source.frame_height;
    kept->frame_border = source.frame_border;
    kept->used = ++use_count;
    common::RgbaImage out;
    if (keep && kept->fresh && image.pixels.size() <= KEPT_IMAGE_BYTES) {
      kept->image = std::move(image);
      kept->has_image = true;
      out = kept->image;
    } else {
      out = std::move(image);
    }
    // The least recently used go first.
    while (kept_windows.size() > KEPT_WINDOWS) {
      auto oldest = std::min_element(kept_windows.begin(), kept_windows.end(),
                                     [](const KeptWindow& a, const KeptWindow& b) { return a.used < b.used; });
      forget_window(oldest->window);
    }
    return out;
  }

  // ---- pixels ------------------------------------------------------------------

  void release_shm() {
    if (shm_capacity == 0) return;
    XShmDetach(dpy, &shm);
    XSync(dpy, False);
    shmdt(shm.shmaddr);
    shm = XShmSegmentInfo{};
    shm_capacity = 0;
  }

  // A shared segment of at least `size` bytes; false when shared memory does
  // not work here (then it is switched off for good).
  bool ensure_shm(std::size_t size) {
    if (size <= shm_capacity) return true;
    release_shm();
    const std::size_t capacity = (size + (1u << 20) - 1) & ~std::size_t((1u << 20) - 1);
    const int id = shmget(IPC_PRIVATE, capacity, IPC_CREAT | 0600);
    if (id < 0) {
      has_shm = false;
      return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      has_shm = false;
      return false;
    }
    shm.shmid = id;
    shm.shmaddr = static_cast<char*>(address);
    shm.readOnly = False;
    clear_trap();
    const bool attached = XShmAttach(dpy, &shm) != 0;
    XSync(dpy, False);
    // Marked for removal now: it goes away once both sides have detached,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached || trap.any) {  // a server in another IPC namespace, say
      clear_trap();
      shmdt(shm.shmaddr);
      shm = XShmSegmentInfo{};
      has_shm = false;
      return false;
    }
    shm_capacity = capacity;
    return true;
  }

  // The rectangle of a drawable drawn with `visual`, as RGBA, into `out`
  // (whose buffer is reused: a kept picture is read again into its own).
  common::Status read_pixels(Drawable drawable, Visual* visual, int depth, int x, int y, unsigned width,
                             unsigned height, const std::string& what, common::RgbaImage& out) {
    if (width == 0 || height == 0) {
      out = common::RgbaImage{};
      return {};
    }
    XImage* image = nullptr;
    bool shared = false;
    clear_trap();
    if (has_shm) {
      image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm, width, height);
      if (image != nullptr &&
          ensure_shm(static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height))) {
        image->data = shm.shmaddr;
        shared = true;
        if (XShmGetImage(dpy, drawable, image, x, y, AllPlanes) == 0 || trap.any) {
          image->data = nullptr;
          XDestroyImage(image);
          if (auto e = take_error(what)) return *e;
          return Error(what + ": reading the pixels failed");
        }
      } else if (image != nullptr) {
        XDestroyImage(image);
        image = nullptr;
      }
    }
    if (!shared) {
      // Through the socket: slower (tens of milliseconds for a large window).
      image = XGetImage(dpy, drawable, x, y, width, height, AllPlanes, ZPixmap);
      if (auto e = take_error(what)) {
        if (image != nullptr) XDestroyImage(image);
        return *e;
      }
      if (image == nullptr) return Error(what + ": reading the pixels failed");
    }
    // An image read from a pixmap has no visual of its own: the colour masks
    // come from the visual the window was drawn with.
    x11::PixelFormat format;
    format.bits_per_pixel = image->bits_per_pixel;
    format.most_significant_first = image->byte_order == MSBFirst;
    format.red_mask = static_cast<std::uint32_t>(visual->red_mask);
    format.green_mask = static_cast<std::uint32_t>(visual->green_mask);
    format.blue_mask = static_cast<std::uint32_t>(visual->blue_mask);
    common::Status status = Error(what + ": unsupported pixel format (" + std::to_string(format.bits_per_pixel) +
                                  " bits per pixel)");
    if (x11::convertible(format)) {
      out.width = width;
      out.height = height;
      x11::convert_to_rgba(reinterpret_cast<const std::uint8_t*>(image->data),
                           static_cast<std::size_t>(image->bytes_per_line), format, width, height,
                           out.pixels.overwrite(static_cast<std::size_t>(width) * height * 4));
      status = {};
    }
    if (shared) image->data = nullptr;  // the segment is ours, not the image's
    XDestroyImage(image);
    return status;
  }

  common::Status read_window(::Window w, const std::string& what, WindowSource& source, common::RgbaImage& out) {
    XWindowAttributes a;
    clear_trap();
    if (XGetWindowAttributes(dpy, w, &a) == 0 || trap.any)
      return take_error(what).value_or(Error(what + ": the window is gone"));
    if (a.map_state != IsViewable)
      return Error(what + ": the window is not on screen (minimised or on another desktop)");
    QV_ASSIGN(source.lineage, lineage(w));
    const ::Window top = source.lineage.back();
    XWindowAttributes ta;
    clear_trap();
    if (XGetWindowAttributes(dpy, top, &ta) == 0 || trap.any)
      return take_error(what).value_or(Error(what + ": the window is gone"));
    source.frame_width = ta.width;
    source.frame_height = ta.height;
    source.frame_border = ta.border_width;
    int cx = 0, cy = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, w, top, 0, 0, &cx, &cy, &child);
    if (auto e = take_error(what)) return *e;
    // The pixmap includes the frame's border; coordinates inside the frame
    // start within it.
    const int left = std::max(0, cx + ta.border_width);
    const int top_edge = std::max(0, cy + ta.border_width);
    const int pixmap_width = ta.width + 2 * ta.border_width;
    const int pixmap_height = ta.height + 2 * ta.border_width;
    const int width = std::min(a.width, pixmap_width - left);
    const int height = std::min(a.height, pixmap_height - top_edge);
    if (width <= 0 || height <= 0) return Error(what + ": the window has no visible area");

    const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, top);
    if (auto e = sync_error(what)) return *e;
    auto status = read_pixels(pixmap, ta.visual, ta.depth, left, top_edge, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), what, out);
    XFreePixmap(dpy, pixmap);
    // A failure to free means the pixmap went with its window; the image
    // read before stands, or its own error does.
    XSync(dpy, False);
    clear_trap();
    return status;
  }

  Result<common::RgbaImage> capture_window(::Window w) {
    const std::string what = "capturing window " + hex(w);
    KeptWindow* kept = kept_window(w);
    // A kept picture that no event made stale has its damage cleared
    // already: nothing was drawn since, so there is nothing to subtract
    // unless the events taken now say otherwise.
    const bool subtracted = kept == nullptr || !kept->fresh || !kept->has_image;
    take_events(kept != nullptr && subtracted ? std::vector<Damage>{kept->damage} : std::vector<Damage>{});
    kept = kept_window(w);
    common::RgbaImage buffer;
    bool keep = false;
    if (kept != nullptr) {
      if (kept->fresh && kept->has_image) {
        kept->used = ++use_count;
        return kept->image;
      }
      if (!subtracted) {
        // Cleared before the read, so that what is drawn after it reports
        // again; a Damage object that went with its window fails alone.
        XDamageSubtract(dpy, kept->damage, 0, 0);
        XSync(dpy, False);
        clear_trap();
      }
      // A picture that was drawn into since the last read probably moves
      // (a game, a video): copying it aside would only cost. It is kept once
      // a read finds nothing drawn.
      keep = !kept->drawn;
      // The kept picture is read again into its own buffer.
      if (keep) buffer = std::move(kept->image);
      kept->image = common::RgbaImage{};
      kept->has_image = false;
      // The damage was cleared before this read, and changes of the lineage
      // show up as events, so the picture read now stays right until an
      // event arrives.
      kept->fresh = true;
      kept->drawn = false;
    }
    WindowSource source;
    if (auto status = read_window(w, what, source, buffer); !status.ok()) {
      forget_window(w);
      return status.error();
    }
    ++pixel_reads;
    return keep_window(w, source, std::move(buffer), keep);
  }

  // The root's children that frame a managed client, and those of them that
  // show a window of ours.
  struct Toplevels {
    std::set<::Window> managed;
    std::set<::Window> ours;
  };
  // As toplevel_of and pid_of would answer for each client, asked for all of
  // them at once on the XCB connection: one round trip per level of nesting
  // rather than three per client.
  Toplevels toplevels(const std::vector<::Window>& clients) {
    const std::size_t n = clients.size();
    std::vector<xcb_get_property_cookie_t> pids;
    pids.reserve(n);
    for (::Window c : clients)
      pids.push_back(xcb_get_property(xcb, 0, static_cast<xcb_window_t>(c), static_cast<xcb_atom_t>(net_wm_pid),
                                      XA_CARDINAL, 0, 1));
    // Each client climbs towards the root; gone (or nested too deeply), it
    // is on screen neither.
    std::vector<xcb_window_t> top(clients.begin(), clients.end());
    std::vector<char> found(n, 0), gone(n, 0);
    for (int depth = 0; depth < 32; ++depth) {
      std::vector<std::pair<std::size_t, xcb_query_tree_cookie_t>> asked;
      for (std::size_t i = 0; i < n; ++i)
        if (!found[i] && !gone[i]) asked.emplace_back(i, xcb_query_tree(xcb, top[i]));
      if (asked.empty()) break;
      for (const auto& [i, cookie] : asked) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(xcb, cookie, &error),
                                                                           &std::free);
        std::free(error);
        if (!tree) {
          gone[i] = 1;
        } else if (tree->parent == root || tree->parent == 0) {
          found[i] = 1;
        } else {
          top[i] = tree->parent;
        }
      }
    }
    Toplevels out;
    for (std::size_t i = 0; i < n; ++i) {
      xcb_generic_error_t* error = nullptr;
      std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> pid(
          xcb_get_property_reply(xcb, pids[i], &error), &std::free);
      const bool failed = error != nullptr || !pid;
      std::free(error);
      if (!found[i]) continue;
      out.managed.insert(top[i]);
      if (failed) continue;  // unknown: not ours
      std::optional<std::uint32_t> owner;
      if (pid->type != 0 && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        owner = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
      if (!owner || *owner == 0) {
        auto asked = pid_by_xres(clients[i]);
        owner = asked.ok() ? *asked : std::nullopt;
      }
      if (owner && *owner == own_pid) out.ours.insert(top[i]);
    }
    clear_trap();
    return out;
  }

  // Where each window is and how it is drawn, asked for all of them at once
  // on the XCB connection.
  struct Shape {
    bool ok = false;  // false: the window is gone
    bool viewable = false;
    bool input_output = false;
    std::int64_t x = 0, y = 0, width = 0, height = 0;  // border included
    xcb_visualid_t visual = 0;
  };
  std::vector<Shape> shapes_of(const std::vector<::Window>& windows) {
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(windows.size());
    for (::Window w : windows)
      cookies.emplace_back(xcb_get_window_attributes(xcb, static_cast<xcb_window_t>(w)),
                           xcb_get_geometry(xcb, static_cast<xcb_window_t>(w)));
    std::vector<Shape> out(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      xcb_generic_error_t* e1 = nullptr;
      xcb_generic_error_t* e2 = nullptr;
      std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
          xcb_get_window_attributes_reply(xcb, cookies[i].first, &e1), &std::free);
      std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
          xcb_get_geometry_reply(xcb, cookies[i].second, &e2), &std::free);
      std::free(e1);
      std::free(e2);
      if (!a || !g) continue;
      Shape& shape = out[i];
      shape.ok = true;
      shape.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
      shape.input_output = a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
      shape.visual = a->visual;
      shape.x = g->x;
      shape.y = g->y;
      shape.width = std::int64_t{g->width} + 2 * g->border_width;
      shape.height = std::int64_t{g->height} + 2 * g->border_width;
    }
    return out;
  }

  // Whether a top-level window that is not a known frame shows a window of
  // ours: it is ours itself, or one of its children is (a frame that the
  // window manager has not put in its list yet). A window that cannot be
  // asked counts as ours: better left out than showing the overlay.
  bool may_show_ours(::Window top) {
    auto is_ours = [this](::Window w) {
      auto pid = pid_of(w);
      return !pid.ok() || (*pid && **pid == own_pid);
    };
    if (is_ours(top)) return true;
    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    clear_trap();
    const int ok = XQueryTree(dpy, top, &root_return, &parent, &children, &count);
    std::vector<::Window> inner(children, children + (children != nullptr ? count : 0));
    if (children != nullptr) XFree(children);
    if (ok == 0 || trap.any) {
      clear_trap();
      return true;
    }
    for (::Window w : inner)
      if (is_ours(w)) return true;
    return false;
  }

  // The root's background pixmap, when a desktop tool set one; 0 for none.
  Pixmap wallpaper() {
    auto pixmap = cardinals(root, root_pixmap, XA_PIXMAP, 1);
    clear_trap();
    if (!pixmap.ok() || !*pixmap || (*pixmap)->empty()) return 0;
    return static_cast<Pixmap>((**pixmap)[0]);
  }

  // Watches what a composition is made of before it is drawn: a Damage object
  // on each layer and on the wallpaper (those kept from the last composition
  // were cleared when the capture began), and the root's children (a window
  // mapped again has a new pixmap) and properties (another wallpaper).
  // Returns whether a picture drawn now can be kept: not the first time (the
  // root was not watched when the questions were asked), nor when something
  // went away meanwhile.
  bool watch_composition(const Composition& composition, std::set<::Window> excluded) {
    kept_display.excluded = std::move(excluded);
    if (!has_damage) return false;
    bool trusted = watching_root;
    bool changed = false;
    if (!watching_root) {
      watch_root();
      changed = true;
    }
    std::set<Drawable> wanted;
    for (const Layer& layer : composition.layers) wanted.insert(layer.window);
    if (composition.wallpaper != 0) wanted.insert(composition.wallpaper);
    for (auto it = composition_damage.begin(); it != composition_damage.end();) {
      if (wanted.count(it->first) == 0) {
        XDamageDestroy(dpy, it->second);
        it = composition_damage.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    for (Drawable d : wanted)
      if (composition_damage.count(d) == 0) {
        composition_damage[d] = XDamageCreate(dpy, d, XDamageReportNonEmpty);
        // Not watched when the capture began: what it showed then is unknown.
        trusted = false;
        changed = true;
      }
    if (changed) {
      XSync(dpy, False);
      if (trap.any) trusted = false;
      clear_trap();
    }
    return trusted;
  }

  Result<common::RgbaImage> capture_display(std::uint32_t id) {
    const std::string what = "capturing display " + std::to_string(id);
    std::vector<Damage> watched;
    for (const auto& [drawable, damage] : composition_damage) watched.push_back(damage);
    take_events(watched);
    QV_ASSIGN(const auto list, monitors());
    const Monitor* monitor = nullptr;
    for (const auto& m : list)
      if (m.id == id) monitor = &m;
    if (monitor == nullptr) return Error(what + ": no such display");
    const PixelRect area = monitor->rect;
    if (area.width <= 0 || area.height <= 0) return Error(what + ": the display has no pixels");

    QV_ASSIGN(const auto clients, clients_bottom_to_top());
    auto [managed, ours] = toplevels(clients);
    if (include_own_windows) ours.clear();

    ::Window root_return = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &root_return, &parent, &children, &count) == 0) {
      return take_error(what).value_or(Error(what + ": listing the windows failed"));
    }
    std::vector<::Window> stack(children, children + count);  // bottom to top
    if (children != nullptr) XFree(children);

    const int screen = DefaultScreen(dpy);
    Visual* visual = DefaultVisual(dpy, screen);
    const int depth = DefaultDepth(dpy, screen);
    XRenderPictFormat* canvas_format = XRenderFindVisualFormat(dpy, visual);
    if (canvas_format == nullptr) return Error(what + ": the screen's visual has no RENDER format");

    // First every question (each answered before the next is asked), then
    // all the drawing at once, so that no late error of one window's drawing
    // is taken for the answer about another.
    Composition composition;
    composition.display = id;
    composition.area = area;
    std::set<::Window> excluded = ours;  // what is never drawn: its changes do not count
    const auto shapes = shapes_of(stack);
    for (std::size_t i = 0; i < stack.size(); ++i) {
      const ::Window child = stack[i];
      const Shape& a = shapes[i];
      if (!a.ok || ours.count(child) != 0) continue;  // gone: not on screen
      if (!a.viewable || !a.input_output) continue;
      if (a.x >= area.x + area.width || a.y >= area.y + area.height || a.x + a.width <= area.x ||
          a.y + a.height <= area.y)
        continue;
      // Windows that no window manager frames (menus, tooltips, the overlay
      // when it bypasses the manager), and frames the manager has not listed
      // yet, are asked directly.
      if (!include_own_windows && managed.count(child) == 0 && may_show_ours(child)) {
        excluded.insert(child);
        continue;
      }
      const auto visual = visuals.find(a.visual);
      if (visual == visuals.end()) continue;
      XRenderPictFormat* format = XRenderFindVisualFormat(dpy, visual->second);
      if (format != nullptr)
        composition.layers.push_back({child, static_cast<int>(a.x), static_cast<int>(a.y),
                                      static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), format});
    }
    clear_trap();
    composition.wallpaper = wallpaper();

    if (kept_display.fresh && kept_display.has_image && kept_display.composition == composition)
      return kept_display.image;
    // A picture that was drawn into since the last read probably moves;
    // it is kept once a read finds nothing drawn (as for a window).
    const bool trusted = watch_composition(composition, std::move(excluded));
    const bool keep = trusted && !kept_display.drawn;
    common::RgbaImage buffer;
    if (keep) buffer = std::move(kept_display.image);  // read into the kept picture's buffer
    kept_display.image = common::RgbaImage{};
    kept_display.has_image = false;
    // Right from now until an event says otherwise.
    kept_display.fresh = trusted;
    kept_display.drawn = false;

    const auto width = static_cast<unsigned>(area.width);
    const auto height = static_cast<unsigned>(area.height);
    clear_trap();
    const Pixmap canvas = XCreatePixmap(dpy, root, width, height, static_cast<unsigned>(depth));
    const Picture canvas_picture = XRenderCreatePicture(dpy, canvas, canvas_format, 0, nullptr);
    const XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(dpy, PictOpSrc, canvas_picture, &black, 0, 0, width, height);
    if (auto e = sync_error(what)) {
      XRenderFreePicture(dpy, canvas_picture);
      XFreePixmap(dpy, canvas);
      XSync(dpy, False);
      clear_trap();
      return *e;
    }

    draw_wallpaper(canvas_picture, canvas_format, area, composition.wallpaper);
    for (const Layer& layer : composition.layers) {
      const bool translucent = layer.format->type == PictTypeDirect && layer.format->direct.alphaMask != 0;
      const Pixmap pixmap = XCompositeNameWindowPixmap(dpy, layer.window);
      const Picture picture = XRenderCreatePicture(dpy, pixmap, layer.format, 0, nullptr);
      XRenderComposite(dpy, translucent ? PictOpOver : PictOpSrc, picture, 0, canvas_picture, 0, 0, 0, 0,
                       layer.x - static_cast<int>(area.x), layer.y - static_cast<int>(area.y), layer.width,
                       layer.height);
      XRenderFreePicture(dpy, picture);
      XFreePixmap(dpy, pixmap);
    }
    // A window that vanished or was unmapped since its attributes were read
    // makes its requests fail harmlessly: it is simply not in the picture.
    XSync(dpy, False);
    clear_trap();

    auto status = read_pixels(canvas, visual, depth, 0, 0, width, height, what, buffer);
    XRenderFreePicture(dpy, canvas_picture);
    XFreePixmap(dpy, canvas);
    XSync(dpy, False);
    clear_trap();
    if (!status.ok()) return status.error();
    ++pixel_reads;
    if (!keep || buffer.pixels.size() > KEPT_IMAGE_BYTES) return buffer;
    kept_display.composition = std::move(composition);
    kept_display.image = std::move(buffer);
    kept_display.has_image = true;
    return kept_display.image;
  }

  // The wallpaper tiled under the windows; errors leave the black background.
  void draw_wallpaper(Picture canvas_picture, XRenderPictFormat* format, const PixelRect& area, Pixmap pixmap) {
    if (pixmap == 0) return;
    clear_trap();
    XRenderPictureAttributes attributes{};
    attributes.repeat = RepeatNormal;
    const Picture picture = XRenderCreatePicture(dpy, pixmap, format, CPRepeat, &attributes);
    XRenderComposite(dpy, PictOpSrc, picture, 0, canvas_picture, static_cast<int>(area.x),
                     static_cast<int>(area.y), 0, 0, 0, 0, static_cast<unsigned>(area.width),
                     static_cast<unsigned>(area.height));
    XRenderFreePicture(dpy, picture);
  }
};

X11Screen::X11Screen(std::uint32_t own_pid, std::unique_ptr<Impl> impl)
    : Screen(own_pid), m_impl(std::move(impl)) {}

X11Screen::~X11Screen() = default;

common::Result<std::unique_ptr<X11Screen>> X11Screen::create(const X11ScreenOptions& options) {
  auto impl = std::make_unique<Impl>();
  const char* name = options.display_name.empty() ? nullptr : options.display_name.c_str();
  impl->dpy = XOpenDisplay(name);
  if (impl->dpy == nullptr) {
    const char* env = std::getenv("DISPLAY");
    const std::string shown = name != nullptr ? name : (env != nullptr ? env : "");
    return Error("cannot open the X display \"" + shown + "\"");
  }
  Display* dpy = impl->dpy;
  impl->root = DefaultRootWindow(dpy);
  impl->xcb = xcb_connect(DisplayString(dpy), nullptr);
  if (xcb_connection_has_error(impl->xcb) != 0)
    return Error("cannot open a second connection to the X display \"" + std::string(DisplayString(dpy)) + "\"");
  impl->own_pid = options.own_pid != 0 ? options.own_pid : static_cast<std::uint32_t>(::getpid());
  impl->include_own_windows = options.include_own_windows;
  {
    std::lock_guard lock(g_trap_mutex);
    g_traps.emplace_back(dpy, &impl->trap);
  }
  XExtCodes* codes = XAddExtension(dpy);
  if (codes == nullptr) return Error("cannot install the X error trap");
  XESetError(dpy, codes->extension, on_x_error);

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XCompositeQueryExtension(dpy, &event_base, &error_base) ||
      XCompositeQueryVersion(dpy, &major, &minor) == 0 || (major == 0 && minor < 2))
    return Error("the X server lacks the Composite extension 0.2 (window pixmaps)");
  if (!XRenderQueryExtension(dpy, &event_base, &error_base))
    return Error("the X server lacks the RENDER extension");
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) != 0) {
    impl->has_randr = true;
    impl->randr_event_base = event_base;
    impl->has_randr_outputs = major > 1 || (major == 1 && minor >= 2);
    impl->has_randr_monitors = major > 1 || (major == 1 && minor >= 5);
  }
  if (XResQueryExtension(dpy, &event_base, &error_base) && XResQueryVersion(dpy, &major, &minor) != 0)
    impl->has_xres = major > 1 || (major == 1 && minor >= 2);
  impl->has_shm = XShmQueryExtension(dpy) != 0;
  // Without Damage every capture reads the pixels.
  if (XDamageQueryExtension(dpy, &event_base, &error_base) && XDamageQueryVersion(dpy, &major, &minor) != 0) {
    impl->has_damage = true;
    impl->damage_notify = event_base + XDamageNotify;
  }

  XVisualInfo visual_template{};
  visual_template.screen = DefaultScreen(dpy);
  int visual_count = 0;
  if (XVisualInfo* infos = XGetVisualInfo(dpy, VisualScreenMask, &visual_template, &visual_count)) {
    for (int i = 0; i < visual_count; ++i) impl->visuals[infos[i].visualid] = infos[i].visual;
    XFree(infos);
  }

  auto atom = [dpy](const char* n) { return XInternAtom(dpy, n, False); };
  impl->net_client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
  impl->net_client_list = atom("_NET_CLIENT_LIST");
  impl->net_active_window = atom("_NET_ACTIVE_WINDOW");
  impl->net_wm_name = atom("_NET_WM_NAME");
  impl->utf8_string = atom("UTF8_STRING");
  impl->net_wm_pid = atom("_NET_WM_PID");
  impl->net_wm_state = atom("_NET_WM_STATE");
  impl->net_wm_state_hidden = atom("_NET_WM_STATE_HIDDEN");
  impl->net_wm_window_type = atom("_NET_WM_WINDOW_TYPE");
  impl->type_desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  impl->type_dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  impl->resource_manager = atom("RESOURCE_MANAGER");
  impl->root_pixmap = atom("_XROOTPMAP_ID");
  impl->default_monitor = atom("QUINDAVERAL_DEFAULT_DISPLAY");

  // Automatic redirection keeps every top-level window in a pixmap of its own
  // while the server still paints the screen; it needs no compositing manager
  // and coexists with one. It lasts as long as this connection.
  impl->clear_trap();
  XCompositeRedirectSubwindows(dpy, impl->root, CompositeRedirectAutomatic);
  if (auto e = impl->sync_error("redirecting the windows into pixmaps")) return *e;
  const std::uint32_t own_pid = impl->own_pid;
  return std::unique_ptr<X11Screen>(new X11Screen(own_pid, std::move(impl)));
}

bool X11Screen::uses_shared_memory() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->has_shm;
}

std::uint64_t X11Screen::pixel_reads() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->pixel_reads;
}

std::uint64_t X11Screen::list_reads() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->list_reads;
}

std::uint64_t X11Screen::monitor_reads() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->monitor_reads;
}

common::Result<std::vector<DisplayInfo>> X11Screen::displays_impl() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->displays();
}

common::Result<std::vector<WindowInfo>> X11Screen::windows_impl() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->windows();
}

common::Result<common::RgbaImage> X11Screen::capture_display_impl(std::uint32_t display_id) {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->capture_display(display_id);
}

common::Result<common::RgbaImage> X11Screen::capture_window_impl(std::uint32_t window_id) {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->capture_window(static_cast<::Window>(window_id));
}

std::optional<std::uint32_t> X11Screen::frontmost_pid_impl() {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->frontmost_pid();
}

}  // namespace platform
