// Our headers come before Xlib's, whose macros (Status, Bool) would break them.
#include "platform/linux/shortcuts_x11.h"
#include "platform/linux/shell_gtk.h"

#include <cstdio>
#include <map>
#include <string>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status
#undef Bool

namespace platform {

namespace {

using common::Error;
using Status = common::Status;

// Letters, digits and function keys are found by offset, so A to Z must start at 0, and Digit0 to
// Digit9 and F1 to F24 must each stay one unbroken run in Key: Digit3 gives XK_0 + 3, which is
// XK_3.
KeySym keysym_of(Key key) {
  int k = static_cast<int>(key);
  if (key <= Key::Z) return XK_a + k;
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Space: return XK_space;
    case Key::Enter: return XK_Return;
    case Key::Tab: return XK_Tab;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::Backspace: return XK_BackSpace;
    case Key::Delete: return XK_Delete;
    case Key::Home: return XK_Home;
    case Key::End: return XK_End;
    case Key::PageUp: return XK_Page_Up;
    case Key::PageDown: return XK_Page_Down;
    case Key::Escape: return XK_Escape;
    case Key::Insert: return XK_Insert;
    default: return NoSymbol;
  }
}

// Alt and Super are taken as Mod1 and Mod4, the usual X layout. The filter compares just these
// four bits, so a modifier added here must be added to its mask too.
unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

// Registering and unregistering run on the main thread through run_on_main, where GDK also calls
// the filter, so m_grabs and m_pressed have no lock. The Display is GDK's and only borrowed.
class X11Shortcuts final : public Shortcuts {
 public:
  explicit X11Shortcuts(Display* display) : m_display(display), m_root(DefaultRootWindow(display)) {
    // Read once and then kept, so that ungrab names exactly the combinations that were grabbed.
    m_numlock = numlock_mask();
    // Held keys repeat as press/release pairs; detectable auto-repeat leaves
    // only presses, so a release means the key was let go.
    int supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    // A null window shows the filter the events of every window, so it has to pick out those of
    // the root window itself.
    gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
  }

  ~X11Shortcuts() override {
    // The filter holds a bare pointer to this object, so it goes before the members it reads.
    gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
    for (auto& [id, grab] : m_grabs) ungrab(grab);
    XFlush(m_display);
  }

  void set_handler(ShortcutHandler handler) override { m_handler = std::move(handler); }

  Status register_shortcut(std::string_view text) override {
    QV_ASSIGN(Accelerator acc, parse_accelerator(text));
    std::string name(text);
    return gtk::run_on_main([&]() -> Status {
      if (m_grabs.count(acc.id())) return Error("Shortcut " + name + " is already registered");
      KeyCode code = XKeysymToKeycode(m_display, keysym_of(acc.key));
      if (code == 0) return Error("Shortcut " + name + " names a key this keyboard does not have");
      Grab grab{acc, code, x_modifiers(acc.modifiers)};
      GdkDisplay* gdk = gdk_x11_lookup_xdisplay(m_display);
      // X reports a refused grab later, as an error that would end the process without this trap.
      // One refusal among the lock combinations fails the whole shortcut.
      gdk_x11_display_error_trap_push(gdk);
      for (unsigned extra : extra_masks()) XGrabKey(m_display, code, grab.mask | extra, m_root, False, GrabModeAsync, GrabModeAsync);
      int error = gdk_x11_display_error_trap_pop(gdk);  // syncs with the server
      if (error != 0) {
        gdk_x11_display_error_trap_push(gdk);
        // Some of the combinations may have been granted. They are given back, or the key would
        // stay taken with no entry in m_grabs to release it.
        ungrab(grab);
        gdk_x11_display_error_trap_pop_ignored(gdk);
        if (error == BadAccess) return Error("Shortcut " + name + " is already in use");
        return Error("Shortcut " + name + " could not be registered (X error " + std::to_string(error) + ")");
      }
      m_grabs.emplace(acc.id(), grab);
      return {};
    });
  }

  Status unregister_shortcut(std::string_view text) override {
    QV_ASSIGN(Accelerator acc, parse_accelerator(text));
    std::string name(text);
    return gtk::run_on_main([&]() -> Status {
      auto it = m_grabs.find(acc.id());
      if (it == m_grabs.end()) return Error("Shortcut " + name + " is not registered");
      GdkDisplay* gdk = gdk_x11_lookup_xdisplay(m_display);
      gdk_x11_display_error_trap_push(gdk);
      ungrab(it->second);
      gdk_x11_display_error_trap_pop_ignored(gdk);
      m_grabs.erase(it);
      return {};
    });
  }

 private:
  struct Grab {
    Accelerator accelerator;
    KeyCode code;
    unsigned mask;
  };

  // A grab is exact about modifiers, so each is made with and without Caps
  // Lock and Num Lock.
  std::vector<unsigned> extra_masks() const { return {0u, LockMask, m_numlock, LockMask | m_numlock}; }

  void ungrab(const Grab& grab) {
    for (unsigned extra : extra_masks()) XUngrabKey(m_display, grab.code, grab.mask | extra, m_root);
  }

  // The map has eight rows of max_keypermod key codes, and row m stands for modifier bit 1 << m:
  // Num Lock in row 4 gives 16, which is Mod2Mask. That usual place is also the fallback when no
  // row lists the key.
  unsigned numlock_mask() const {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(m_display);
    KeyCode numlock = XKeysymToKeycode(m_display, XK_Num_Lock);
    if (map && numlock) {
      for (int m = 0; m < 8; ++m)
        for (int k = 0; k < map->max_keypermod; ++k)
          if (map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
    }
    if (map) XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
  }

  // Removing an event keeps it from GTK; anything that is not a shortcut continues. Exceptions
  // stop here because they must not unwind through GDK's C code, and the event then continues too.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    try {
      auto* self = static_cast<X11Shortcuts*>(data);
      auto* event = static_cast<XEvent*>(native);
      if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->m_root)
        return GDK_FILTER_CONTINUE;
      KeyCode code = static_cast<KeyCode>(event->xkey.keycode);
      if (event->type == KeyRelease) {
        // The modifiers may be let go first, so a release is matched to the
        // press it ends by its key alone.
        auto pressed = self->m_pressed.find(code);
        if (pressed == self->m_pressed.end()) return GDK_FILTER_CONTINUE;
        std::uint32_t id = pressed->second;
        self->m_pressed.erase(pressed);
        // The shortcut may have been unregistered while its key was down; the release is then
        // swallowed without calling the handler.
        auto grab = self->m_grabs.find(id);
        if (grab != self->m_grabs.end() && self->m_handler) self->m_handler(grab->second.accelerator, KeyState::Released);
        return GDK_FILTER_REMOVE;
      }
      // Drops the lock and pointer button bits, so that every lock combination matches the one
      // stored mask: Control with Num Lock on Mod2 arrives as 4 | 16 = 20 and is compared as 4.
      unsigned state = event->xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
      for (const auto& [id, grab] : self->m_grabs) {
        if (grab.code == code && grab.mask == state) {
          // A held key repeats its press, and each repeat comes through here and calls the handler
          // with Pressed again.
          self->m_pressed[code] = id;
          if (self->m_handler) self->m_handler(grab.accelerator, KeyState::Pressed);
          return GDK_FILTER_REMOVE;
        }
      }
    } catch (...) {
      std::fputs("shortcuts: a handler failed with an exception\n", stderr);
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* m_display;
  Window m_root;
  unsigned m_numlock = Mod2Mask;
  std::map<std::uint32_t, Grab> m_grabs;
  std::map<KeyCode, std::uint32_t> m_pressed;  // key held down -> its grab
  ShortcutHandler m_handler;
};

}  // namespace

common::Result<std::unique_ptr<Shortcuts>> create_x11_shortcuts() {
  if (!gtk::on_main_thread()) return Error("Shortcuts are made on the main thread, after the shell");
  GdkDisplay* display = gdk_display_get_default();
  // A display of another kind, such as Wayland's, is refused here, before it is treated as an X11
  // one.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return Error("Global shortcuts need an X11 display");
  return std::unique_ptr<Shortcuts>(new X11Shortcuts(gdk_x11_display_get_xdisplay(display)));
}

}  // namespace platform
