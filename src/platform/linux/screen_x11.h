#pragma once
// The screen facility on X11.
//
// Displays are the XRandR monitors; windows come from the EWMH stacking
// list. A window's pixels are read from its own Composite pixmap (the
// subwindows of the root are redirected once, automatically, which needs no
// compositing manager), so windows above it never appear. A display capture
// is composed from the pixmaps of the other top-level windows in stacking
// order, never from the root window's visible pixels, so our own windows
// (the overlay above all) are in a capture only when the options ask for
// them.
//
// Pictures that did not change are not read again: the last picture of up to
// two windows and of the last display captured is kept, and the X Damage
// extension (drawing), structure events (moves inside the frame, resizes,
// mapping, reparenting: a new pixmap) and root property changes (the
// wallpaper) say when it is stale. Each capture first takes in what the
// server sent until then (one round trip), so a change the server has made
// before the call is always in its picture; the result is the same as a
// fresh read. The kept picture is handed out without a copy: the image
// returned shares its pixels with the one kept (they are copied only if the
// caller writes to them). A kept picture costs its size in memory (3.7 MB
// for 1280×720) while no caller holds it; pictures over 64 MB are never
// kept. A picture that was drawn into since the last read is read without
// being kept, so a moving one is not held on to; it is kept again after a
// read that found nothing drawn. Without the Damage extension every capture
// reads.
//
// The window list is kept the same way: the root's properties and children
// and the structure and properties of every listed window and its frame are
// watched, and a list is read again only after one of them changed (or the
// monitors did); it is asked for with one round trip otherwise. So are the
// monitors (until RandR reports a change of the screen, a CRTC or an output,
// or the root is configured anew, as it is when a client sets or deletes a
// monitor) and the frontmost process (until the active window or that
// window's properties change). Every call still takes in what the server
// sent before it (that one round trip), so none of them gives an answer
// older than the call.
//
// Threads: any thread may call any method (the capture worker, the source
// follower, command handlers). The object's own X connections (Xlib for
// pixels, XCB for batched queries) are guarded by one internal lock, so calls
// are serialised; none is made on GTK's connection. No X11 header leaks from
// here.

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/screen.h"

namespace platform {

struct X11ScreenOptions {
  // The X display to open; empty for $DISPLAY.
  std::string display_name;
  // The process whose windows are ours; 0 for this process.
  std::uint32_t own_pid = 0;
  // Whether display captures compose our own windows in, as other programs'
  // screenshots show them. Off, they are left out, so the overlay's text is
  // never recognised again. Ours are never offered as a window source either
  // way.
  bool include_own_windows = false;
};

class X11Screen final : public Screen {
 public:
  // Opens the connection and redirects the root's subwindows. Fails, without
  // side effects, when the display cannot be opened or lacks the Composite or
  // RENDER extension.
  static common::Result<std::unique_ptr<X11Screen>> create(const X11ScreenOptions& options = {});
  ~X11Screen() override;

  // Whether pixels travel through shared memory (false: through the socket).
  bool uses_shared_memory() const;

  // How many captures have read pixels from the server so far; a capture of
  // a picture that did not change since the last read is not counted.
  std::uint64_t pixel_reads() const;
  // How many window lists have been read from the server so far; a list in
  // which nothing changed since the last read is not counted.
  std::uint64_t list_reads() const;
  // How many times the monitors have been asked for so far; a call that
  // found them unchanged since the last answer is not counted.
  std::uint64_t monitor_reads() const;

  struct Impl;

 protected:
  common::Result<std::vector<DisplayInfo>> displays_impl() override;
  common::Result<std::vector<WindowInfo>> windows_impl() override;
  common::Result<common::RgbaImage> capture_display_impl(std::uint32_t display_id) override;
  common::Result<common::RgbaImage> capture_window_impl(std::uint32_t window_id) override;
  std::optional<std::uint32_t> frontmost_pid_impl() override;
  // X11 has no screen-recording permission: both always grant.
  bool capture_allowed_impl() override { return true; }
  bool request_capture_access_impl() override { return true; }

 private:
  X11Screen(std::uint32_t own_pid, std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
