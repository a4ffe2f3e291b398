/*
 * Asks the X server directly about window shapes, stacking under a point, and pixels. Each public
 * function opens its own connection and closes it on return, so nothing is kept between calls and
 * each answer is fresh. Both image functions share one reader that turns server pixels into RGBA
 * bytes. Where an error handler is swapped in, it is put back before the results are used.
 */
#include "x11_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>

namespace x11_probe {

namespace {

struct Connection {
  explicit Connection(const std::string& name) : dpy(XOpenDisplay(name.c_str())) {}
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
  Display* dpy;
};

// Xlib's default handler ends the process on a protocol error such as a bad window id; with this
// one the failed request just returns nothing.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::optional<std::vector<Rect>> bounding_shape(const std::string& display, std::uint32_t window) {
  Connection c(display);
  if (!c.dpy) return std::nullopt;
  // The handler belongs to the whole process, not to this connection, so the previous one has to
  // be restored.
  auto previous = XSetErrorHandler(&ignore_errors);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(c.dpy, window, ShapeBounding, &count, &ordering);
  XSync(c.dpy, False);
  XSetErrorHandler(previous);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  // Sorted by y, then x, so that comparisons do not depend on the server's order.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> windows_at(const std::string& display, int x, int y) {
  std::vector<std::uint32_t> chain;
  Connection c(display);
  if (!c.dpy) return chain;
  const Window root = DefaultRootWindow(c.dpy);
  Window from = root;
  while (true) {
    int local_x = 0, local_y = 0;
    Window child = 0;
    // The point stays in root coordinates while `from` goes one level deeper each turn, so the
    // local results are not needed. A client inside a frame gives {frame, client}; bare root gives
    // an empty list.
    if (!XTranslateCoordinates(c.dpy, root, from, x, y, &local_x, &local_y, &child) || child == 0) break;
    chain.push_back(static_cast<std::uint32_t>(child));
    from = child;
  }
  return chain;
}

std::optional<std::uint32_t> screen_pixel(const std::string& display, int x, int y) {
  Connection c(display);
  if (!c.dpy) return std::nullopt;
  XImage* image = XGetImage(c.dpy, DefaultRootWindow(c.dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  // Keeps the low 24 bits: 0xff102030 becomes 0x102030.
  const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
  XDestroyImage(image);
  return pixel;
}

namespace {

// The rectangle of `drawable` as RGBA rows from the top (alpha 255); empty
// when it cannot be read (a window that is not viewable, a rectangle outside it).
std::vector<std::uint8_t> drawable_image(const Connection& c, Drawable drawable, int x, int y, int width, int height) {
  std::vector<std::uint8_t> out;
  // Sizes are checked before the unsigned casts below, where -1 would become a huge width.
  if (!c.dpy || width <= 0 || height <= 0) return out;
  auto previous = XSetErrorHandler(&ignore_errors);
  XImage* image = XGetImage(c.dpy, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  XSync(c.dpy, False);
  XSetErrorHandler(previous);
  if (!image) return out;
  out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const unsigned long pixel = XGetPixel(image, col, row);
      // Red is taken from bits 16 to 23, so 0x102030 is stored as 0x10, 0x20, 0x30, 255.
      out.push_back(static_cast<std::uint8_t>((pixel >> 16) & 0xff));
      out.push_back(static_cast<std::uint8_t>((pixel >> 8) & 0xff));
      out.push_back(static_cast<std::uint8_t>(pixel & 0xff));
      out.push_back(255);
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace

std::vector<std::uint8_t> screen_image(const std::string& display, int x, int y, int width, int height) {
  Connection c(display);
  if (!c.dpy) return {};
  return drawable_image(c, DefaultRootWindow(c.dpy), x, y, width, height);
}

std::vector<std::uint8_t> window_image(const std::string& display, std::uint32_t window, int x, int y, int width,
                                       int height) {
  Connection c(display);
  // A failed connection is caught in drawable_image, which then returns an empty vector.
  return drawable_image(c, window, x, y, width, height);
}

}  // namespace x11_probe
