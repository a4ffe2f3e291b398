// The desktop shell on GTK 3 and WebKitGTK 4.1.
//
// Pages come from our own URI scheme, served from the embedded front end with
// the page's content security policy as a response header. Each window has its
// own user-content manager, so the window that sent a message is known from
// the manager that received it, never from the message. Events reach a page
// as JSON inside a string literal handed to window.__bridgeDeliver.

#include "platform/linux/shell_gtk.h"

#include "common/unicode.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

// After our headers: Xlib's macros (Status, Bool) would break them.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status
#undef Bool

namespace platform {

namespace gtk {

namespace {

std::atomic<bool> g_have_main{false};
std::thread::id g_main_thread;
std::atomic<bool> g_loop_ended{false};

struct Task {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  try {
    if (task->run) task->run();
  } catch (...) {
    std::fputs("main-thread task failed with an exception\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

// The web view's frame in its window. GTK sizes a window that cannot be
// resized to its content's natural size, and a web view's natural size is
// the size of the page it has laid out, which is never less than the view's
// current size: such a window could grow but never shrink again (the
// control window would stay at its main view's size as a mini bar). In a
// window that cannot be resized the frame asks for the view's minimum, its
// size request, and nothing more.
struct QvViewFrame {
  GtkBin parent;
};
struct QvViewFrameClass {
  GtkBinClass parent_class;
};
G_DEFINE_TYPE(QvViewFrame, qv_view_frame, GTK_TYPE_BIN)

bool in_fixed_window(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return GTK_IS_WINDOW(top) && !gtk_window_get_resizable(GTK_WINDOW(top));
}

template <void (*Measure)(GtkWidget*, gint*, gint*)>
void frame_preferred(GtkWidget* widget, gint* minimum, gint* natural) {
  *minimum = *natural = 0;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) Measure(child, minimum, natural);
  if (in_fixed_window(widget)) *natural = *minimum;
}

void frame_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

void qv_view_frame_class_init(QvViewFrameClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = &frame_preferred<gtk_widget_get_preferred_width>;
  widget->get_preferred_height = &frame_preferred<gtk_widget_get_preferred_height>;
  widget->size_allocate = &frame_allocate;
}

void qv_view_frame_init(QvViewFrame* frame) { gtk_widget_set_has_window(GTK_WIDGET(frame), FALSE); }

}  // namespace

bool on_main_thread() { return g_have_main && std::this_thread::get_id() == g_main_thread; }

void post(std::function<void()> task) {
  if (g_loop_ended) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{std::move(task)}, free_task);
}

common::Status run_on_main(const std::function<common::Status()>& task) {
  if (on_main_thread() || !g_have_main) return task();
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool started = false;
    bool cancelled = false;
    bool done = false;
    common::Status result;
  };
  auto shared = std::make_shared<Shared>();
  post([shared, &task] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->cancelled) return;
      shared->started = true;
    }
    common::Status result = task();
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done = true;
    shared->done_cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  while (!shared->done) {
    shared->done_cv.wait_for(lock, std::chrono::milliseconds(50));
    if (!shared->done && !shared->started && g_loop_ended) {
      shared->cancelled = true;
      return common::Error("The shell's event loop has ended");
    }
  }
  return shared->result;
}

context::PageOrigin page_origin(std::string_view uri, std::string_view base) {
  if (base.empty() || uri.size() < base.size() || uri.substr(0, base.size()) != base)
    return context::PageOrigin::Foreign;
  // The base ends with "/", so "quindaveral://app.evil/" cannot match it.
  return base.back() == '/' ? context::PageOrigin::Own : context::PageOrigin::Foreign;
}

common::Result<std::chrono::milliseconds> page_start_limit_from(std::string_view text) {
  constexpr std::uint64_t kMax = 86'400'000;
  if (text.empty()) return common::Error("not a number of milliseconds: empty");
  std::uint64_t ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return common::Error("not a number of milliseconds: \"" + std::string(text) + "\"");
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
    if (ms > kMax) return common::Error("more than a day: " + std::string(text) + " ms");
  }
  if (ms == 0) return common::Error("a page-start limit of 0 ms would reload every page");
  return std::chrono::milliseconds(ms);
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  auto emit_unit = [&](unsigned unit) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u%04x", unit);
    out += buf;
  };
  // Invalid UTF-8 arrives as U+FFFD. Only plain printable ASCII stays as it
  // is; quotes, backslashes and angle brackets are escaped too, so the text
  // can neither end the literal nor close a script element.
  for (char32_t cp : common::unicode::decode_utf8(text)) {
    if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '<' && cp != '>' && cp != '\'') {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      emit_unit(static_cast<unsigned>(cp));
    } else {
      const unsigned rest = static_cast<unsigned>(cp) - 0x10000;
      emit_unit(0xD800 + (rest >> 10));
      emit_unit(0xDC00 + (rest & 0x3FF));
    }
  }
  return out + "\"";
}

}  // namespace gtk

namespace {

using common::Error;
using common::Result;
using Status = common::Status;
using common::json::Value;

constexpr const char* kHandlerName = "qvBridge";

// Injected at document start into the top frame of our own pages only. The
// token ties messages to this script: a frame, or any other script that posts
// to the handler directly, does not know it.
constexpr const char* kBridgeScript = R"JS((() => {
  "use strict";
  const TOKEN = "@TOKEN@";
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qvBridge;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse, stringify = JSON.stringify;
  const listeners = new Map();
  const failure = (e) => new Error(e && typeof e === "object" && "message" in e ? String(e.message) : String(e));
  const invoke = (name, args) => {
    let message;
    try {
      message = {token: TOKEN, name: String(name), args: stringify(args === undefined || args === null ? {} : args)};
    } catch (e) {
      return Promise.reject(failure(e));
    }
    return post(message).then((text) => (typeof text === "string" ? parse(text) : null),
                              (e) => { throw failure(e); });
  };
  const listen = (event, handler) => {
    event = String(event);
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return invoke("event.listen", {event}).then(() => undefined, (e) => { set.delete(handler); throw e; });
  };
  const deliver = (text) => {
    let message;
    try { message = parse(text); } catch (e) { return; }
    const set = listeners.get(message.event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({event: message.event, payload: message.payload}); }
      catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const fixed = (value) => ({value, writable: false, configurable: false, enumerable: false});
  Object.defineProperty(window, "__bridge", fixed(Object.freeze({invoke, listen})));
  Object.defineProperty(window, "__bridgeDeliver", fixed(deliver));

  // Drag regions: from the pressed element upward, the first element with
  // data-drag-region decides; a clickable element without it stops the search.
  const CLICKABLE = "a,button,input,select,textarea,label,summary,[contenteditable]:not([contenteditable='false'])";
  const ROLES = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);
  const clickable = (el) => el.matches(CLICKABLE) || ROLES.has(el.getAttribute("role")) ||
      (el.hasAttribute("tabindex") && el.tabIndex >= 0);
  const dragging = (target) => {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const value = el.getAttribute("data-drag-region");
      if (value !== null) {
        if (value === "false") return false;
        if (value === "deep") return true;
        return el === target;
      }
      if (clickable(el)) return false;
    }
    return false;
  };
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !dragging(e.target)) return;
    e.preventDefault();
    if (e.detail === 2) invoke("window.toggle_maximize", {}).catch(() => {});
    else if (e.detail === 1) invoke("window.start_dragging", {}).catch(() => {});
  });
})();
)JS";

constexpr std::size_t kMaxQueuedEvents = 512;

std::string random_token() {
  std::random_device rd;
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += digits[rd() % 16];
  return token;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

struct GFreeString {
  gchar* p = nullptr;
  ~GFreeString() { g_free(p); }
  std::string str() const { return p ? std::string(p) : std::string(); }
};

class GtkShell;

struct Window {
  WindowId id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::string token;
  std::string url;  // the page it opened with, loaded again when it does not start
  bool ready = false;
  guint start_timer = 0;  // until the page first speaks
  int reloads = 0;        // since it last spoke
  std::deque<std::string> queue;  // scripts waiting for the page's first message
  std::set<std::string> listens;
  ClickThrough click_through = ClickThrough::Off;
  bool resizable = true;
  std::optional<std::vector<LogicalRect>> shape;  // none: the whole window
};

// What a signal handler is handed: the shell and the window's id, looked up
// again on every call, so a late signal of a destroyed window finds nothing.
struct WindowRef {
  GtkShell* shell;
  WindowId id;
};

void free_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

template <typename F>
auto guarded(const char* where, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    std::fprintf(stderr, "shell: %s failed with an exception\n", where);
    return decltype(f())();
  }
}

Result<double> number_arg(const Value& args, std::string_view key, std::string_view op) {
  const Value* v = args.find(key);
  if (v == nullptr || !v->is_number()) return Error("Invalid arguments for " + std::string(op) + ": " + std::string(key));
  return v->as_double();
}

Result<bool> bool_arg(const Value& args, std::string_view key, std::string_view op) {
  const Value* v = args.find(key);
  if (v == nullptr || !v->is_bool()) return Error("Invalid arguments for " + std::string(op) + ": " + std::string(key));
  return v->as_bool();
}

// Main thread. GTK keeps the text and, through gtk_clipboard_store, hands it
// to a clipboard manager so that it outlives the process.
Status set_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return Error("No clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  gtk_clipboard_store(clipboard);
  return {};
}

class GtkShell final : public Shell {
 public:
  GtkShell(const context::ApplicationContext& app, const GtkShellOptions& options)
      : m_app(app), m_options(with_environment(options)), m_base(context::page_base_url(app)) {}

  ~GtkShell() override {
    gtk::g_loop_ended = true;
    std::vector<GtkWidget*> windows;
    for (auto& [id, w] : m_windows) windows.push_back(w->window);
    for (GtkWidget* w : windows) gtk_widget_destroy(w);
    m_windows.clear();
    if (m_web_context) g_object_unref(m_web_context);
  }

  Status init() {
    m_web_context = webkit_web_context_new();
    if (!m_web_context) return Error("Could not create the web context");
    webkit_web_context_register_uri_scheme(m_web_context, std::string(context::kPageScheme).c_str(), &GtkShell::on_scheme,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(context::kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(context::kPageScheme).c_str());
    GdkScreen* screen = gdk_screen_get_default();
    if (screen) {
      report_compositing(screen);
      g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer self) {
                         static_cast<GtkShell*>(self)->report_compositing(s);
                       }), this);
    }
    return {};
  }

  // ---- Shell ---------------------------------------------------------------

  void set_dispatcher(CommandDispatcher dispatcher) override { m_dispatcher = std::move(dispatcher); }
  void set_operation_handler(std::string group, CommandDispatcher handler) override {
    m_groups[std::move(group)] = std::move(handler);
  }

  int run(std::function<Status()> setup) override {
    gtk::g_loop_ended = false;
    for (const context::WindowDeclaration& d : m_app.windows) {
      if (!d.create) continue;
      auto created = create_window(from_declaration(d));
      if (!created.ok()) {
        std::fprintf(stderr, "Could not create window %s: %s\n", d.label.c_str(), created.error().message().c_str());
        return 1;
      }
    }
    gtk::post([this, setup = std::move(setup)] {
      if (!setup) return;
      Status status = setup();
      if (!status.ok()) {
        std::fprintf(stderr, "Application setup failed: %s\n", status.error().message().c_str());
        exit(1);
      }
    });
    m_exit_requested = false;
    gtk_main();
    // Work posted from now on is dropped, and waiters are told.
    gtk::g_loop_ended = true;
    return m_exit_status;
  }

  void exit(int status) override {
    gtk::post([this, status] {
      m_exit_status = status;
      if (!m_exit_requested) {
        m_exit_requested = true;
        gtk_main_quit();
      }
    });
  }

  void post(std::function<void()> task) override { gtk::post(std::move(task)); }
  bool on_main_thread() const override { return gtk::on_main_thread(); }

  bool has_window(std::string_view label) const override {
    std::lock_guard lock(m_labels_mutex);
    return m_labels.find(label) != m_labels.end();
  }

  Status destroy_window(WindowId id) override {
    return gtk::run_on_main([&]() -> Status {
      auto it = m_windows.find(id);
      if (it == m_windows.end()) return Error("Window " + std::to_string(id) + " does not exist");
      gtk_widget_destroy(it->second->window);  // "destroy" forgets it
      return {};
    });
  }

  Result<PhysicalPoint> outer_position(std::string_view label) override {
    PhysicalPoint point;
    Status status = with_window(label, [&](Window& w) -> Status {
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      if (!gdk) return Error("Window " + w.label + " is not on screen");
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      int scale = gtk_widget_get_scale_factor(w.window);
      point = {frame.x * scale, frame.y * scale};
      return {};
    });
    if (!status.ok()) return std::move(status).error();
    return point;
  }

  Status set_outer_position(std::string_view label, PhysicalPoint position) override {
    return with_window(label, [&](Window& w) -> Status {
      int scale = gtk_widget_get_scale_factor(w.window);
      move(w, {position.x / scale, position.y / scale});
      return {};
    });
  }

  Result<double> scale_factor(std::string_view label) override {
    double scale = 1;
    Status status = with_window(label, [&](Window& w) -> Status {
      scale = gtk_widget_get_scale_factor(w.window);
      return {};
    });
    if (!status.ok()) return std::move(status).error();
    return scale;
  }

  Status write_clipboard_text(std::string_view text) override {
    std::string copy(text);
    return gtk::run_on_main([&]() -> Status { return set_clipboard_text(copy); });
  }

 protected:
  Result<WindowId> create_window_impl(const WindowOptions& options) override {
    WindowId id = 0;
    Status status = gtk::run_on_main([&]() -> Status {
      if (has_window(options.label)) return Error("A window labelled " + options.label + " already exists");
      id = ++m_next_id;
      return build_window(id, options);
    });
    if (!status.ok()) return std::move(status).error();
    return id;
  }

  Status window_op(std::string_view label, Op op) override {
    // Showing a shown window or hiding a hidden one does nothing in GTK, so
    // another thread need not wait for the main thread to find that out.
    if ((op == Op::Show || op == Op::Hide) &&
        changes_nothing(label, [op](const Placement& p) { return p.visible == (op == Op::Show); }))
      return {};
    return with_window(label, [&](Window& w) -> Status {
      switch (op) {
        case Op::Show:
          gtk_widget_show(w.window);
          return {};
        case Op::Hide:
          gtk_widget_hide(w.window);
          return {};
        case Op::Focus:
          gtk_window_present_with_time(GTK_WINDOW(w.window), gdk_x11_get_server_time(gtk_widget_get_window(w.window)));
          return {};
        case Op::RequestClose:
          gtk_window_close(GTK_WINDOW(w.window));
          return {};
        case Op::Destroy:
          gtk_widget_destroy(w.window);  // `w` is gone after this
          return {};
      }
      return {};
    });
  }

  Status set_position_impl(std::string_view label, LogicalPoint p) override {
    const Point to{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
    if (changes_nothing(label, [&](const Placement& placement) { return placement.moves_nothing(to); })) return {};
    return with_window(label, [&](Window& w) -> Status {
      move(w, to);
      return {};
    });
  }

  Status set_size_impl(std::string_view label, LogicalSize size) override {
    const Point to = whole(size);
    if (changes_nothing(label, [&](const Placement& placement) { return placement.sizes_nothing(to); })) return {};
    return with_window(label, [&](Window& w) -> Status {
      resize(w, size);
      return {};
    });
  }

  Status set_click_through_impl(std::string_view label, ClickThrough mode) override {
    return with_window(label, [&](Window& w) -> Status {
      w.click_through = mode;
      apply_input_shape(w);
      return {};
    });
  }

  Status set_focusable_impl(std::string_view label, Focusable mode) override {
    return with_window(label, [&](Window& w) -> Status {
      gtk_window_set_accept_focus(GTK_WINDOW(w.window), mode == Focusable::Yes);
      gtk_window_set_focus_on_map(GTK_WINDOW(w.window), mode == Focusable::Yes);
      return {};
    });
  }

  Status emit_impl(std::string_view label, std::string message) override {
    if (m_options.on_event && (label.empty() || has_window(label))) m_options.on_event(label, message);
    if (!label.empty()) return emit_one(label, std::move(message), Delivery::immediate);
    // Every window's grouped events go first, in the order sent.
    std::map<WindowId, std::vector<std::string>> before;
    {
      std::lock_guard lock(m_labels_mutex);
      for (auto& [id, waiting] : m_waiting) before[id] = waiting.take();
    }
    gtk::post([this, before = std::move(before), message = std::move(message)]() mutable {
      for (auto& [id, w] : m_windows) {
        std::vector<std::string> messages = std::move(before[id]);
        messages.push_back(message);
        deliver(*w, messages);
      }
    });
    return {};
  }

  Status emit_grouped_impl(std::string_view label, std::string message) override {
    if (m_options.on_event && has_window(label)) m_options.on_event(label, message);
    return emit_one(label, std::move(message), Delivery::grouped);
  }

  // Grouped events wait in m_waiting, so that the main loop wakes only to
  // hand them over; an immediate one takes those waiting before it along.
  Status emit_one(std::string_view label, std::string message, Delivery delivery) {
    WindowId id;
    std::vector<std::string> messages;
    enum { now, later, nothing } hand_over = now;
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(m_labels_mutex);
      auto it = m_labels.find(label);
      if (it == m_labels.end()) return Error("Window " + std::string(label) + " does not exist");
      id = it->second;
      Waiting& waiting = m_waiting[id];
      if (delivery == Delivery::immediate) {
        messages = waiting.take();
        messages.push_back(std::move(message));
      } else {
        waiting.messages.push_back(std::move(message));
        if (waiting.coming) {
          hand_over = nothing;
        } else {
          waiting.coming = true;
          const auto now_at = std::chrono::steady_clock::now();
          const auto due = waiting.handed_over + kGroupedDelay;
          if (now_at < due) {
            hand_over = later;
            wait = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(due - now_at));
          }
        }
      }
    }
    if (hand_over == nothing) return {};
    if (delivery == Delivery::immediate) {
      gtk::post([this, id, messages = std::move(messages)] {
        if (Window* w = find(id)) deliver(*w, messages);
      });
    } else if (hand_over == later) {
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), &GtkShell::on_grouped_due,
                         new WindowRef{this, id}, [](gpointer ref) { delete static_cast<WindowRef*>(ref); });
    } else {
      gtk::post([this, id] { hand_over_waiting(id); });
    }
    return {};
  }

  // Main thread: the grouped events of the window, handed over now.
  void hand_over_waiting(WindowId id) {
    std::vector<std::string> messages;
    {
      std::lock_guard lock(m_labels_mutex);
      auto waiting = m_waiting.find(id);
      if (waiting == m_waiting.end()) return;
      messages = waiting->second.take();
    }
    if (Window* w = find(id)) deliver(*w, messages);
  }

  static gboolean on_grouped_due(gpointer data) {
    guarded("handing over grouped events", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      ref->shell->hand_over_waiting(ref->id);
    });
    return G_SOURCE_REMOVE;
  }

 private:
  static WindowOptions from_declaration(const context::WindowDeclaration& d) {
    WindowOptions o;
    o.label = d.label;
    o.url = d.url;
    o.title = d.title;
    if (d.width > 0 && d.height > 0) o.size = LogicalSize{d.width, d.height};
    o.visible = d.visible;
    o.transparent = d.transparent;
    o.decorations = d.decorations;
    o.resizable = d.resizable;
    o.always_on_top = d.always_on_top;
    o.focused = d.focused;
    o.focusable = d.focusable;
    o.accept_first_mouse = d.accept_first_mouse;
    o.content_protected = d.content_protected;
    if (d.theme) o.theme = *d.theme == context::Theme::Dark ? WindowTheme::Dark : WindowTheme::Light;
    return o;
  }

  Window* find(WindowId id) {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second.get();
  }

  Window* find(std::string_view label) {
    WindowId id;
    {
      std::lock_guard lock(m_labels_mutex);
      auto it = m_labels.find(label);
      if (it == m_labels.end()) return nullptr;
      id = it->second;
    }
    return find(id);
  }

  // For gtk::describe_element.
 public:
  // Main thread. Evaluates `script` (an expression giving a string) in the
  // page of `label` and hands the string to `done`, later, on this thread.
  void evaluate_to_string(std::string_view label, const std::string& script,
                          std::function<void(Result<std::string>)> done) {
    Window* w = find(label);
    if (!w) {
      done(Error("Window " + std::string(label) + " does not exist"));
      return;
    }
    auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<std::string>)>> finish(
              static_cast<std::function<void(Result<std::string>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string why = error ? error->message : "no value";
            if (error) g_error_free(error);
            (*finish)(Error("The page's script failed: " + why));
            return;
          }
          GFreeString text{jsc_value_to_string(value)};
          g_object_unref(value);
          (*finish)(text.str());
        },
        pending);
  }

 private:
  template <typename F>
  Status with_window(std::string_view label, F&& f) {
    std::string name(label);
    return gtk::run_on_main([&]() -> Status {
      Window* w = find(name);
      if (!w) return Error("Window " + name + " does not exist");
      return f(*w);
    });
  }

  void report_compositing(GdkScreen* screen) {
    bool composited = gdk_screen_is_composited(screen);
    m_composited = composited;
    if (!composited && !m_said_not_composited) {
      m_said_not_composited = true;
      std::fputs("No compositing manager: transparent windows show black\n", stderr);
    }
  }

  Status build_window(WindowId id, const WindowOptions& o) {
    auto w = std::make_unique<Window>();
    w->id = id;
    w->label = o.label;
    w->token = random_token();
    w->resizable = o.resizable;
    w->window = new_toplevel(o);
    w->content = new_content_manager(id, w->token);
    w->view = new_view(w->content, o);
    g_object_unref(w->content);  // the view holds it
    connect_signals(*w);
    GtkWidget* frame = GTK_WIDGET(g_object_new(gtk::qv_view_frame_get_type(), nullptr));
    gtk_container_add(GTK_CONTAINER(frame), GTK_WIDGET(w->view));
    gtk_container_add(GTK_CONTAINER(w->window), frame);
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_show(frame);
    gtk_widget_realize(w->window);

    Window* raw = w.get();
    m_windows.emplace(id, std::move(w));
    {
      std::lock_guard lock(m_labels_mutex);
      m_labels[o.label] = id;
    }
    raw->url = m_base + o.url;
    m_load_queue.push_back(id);
    load_next();
    if (o.visible) gtk_widget_show(raw->window);
    return {};
  }

  // The options with what the environment overrides.
  static GtkShellOptions with_environment(GtkShellOptions options) {
    if (const char* text = std::getenv("QV_PAGE_START_TIMEOUT_MS")) {
      auto limit = gtk::page_start_limit_from(text);
      if (limit.ok()) {
        options.page_start_limit = *limit;
      } else {
        std::fprintf(stderr, "QV_PAGE_START_TIMEOUT_MS ignored: %s\n", limit.error().message().c_str());
      }
    }
    return options;
  }

  // ---- loading pages one at a time -------------------------------------------
  // The views share one web process. A page that starts loading there
  // before the first view's own load has begun can stay stuck for good: its
  // document committed (sometimes even finished) but its script never runs,
  // so it never speaks. Each page therefore loads only once the one before
  // it has finished. A page that still has not spoken after
  // m_options.page_start_limit, or whose web process ended, is loaded again
  // (a fresh load of a stuck page starts it).

  // Main thread. Starts the next waiting load unless one is under way.
  void load_next() {
    if (gtk::g_loop_ended) return;
    if (m_loading != 0 && find(m_loading)) return;
    m_loading = 0;
    while (!m_load_queue.empty()) {
      const WindowId id = m_load_queue.front();
      m_load_queue.pop_front();
      if (Window* w = find(id)) {
        m_loading = id;
        start_load(*w);
        return;
      }
    }
  }

  void start_load(Window& w) {
    stop_start_timer(w);
    w.start_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(m_options.page_start_limit.count()),
                                       &GtkShell::on_start_limit, new WindowRef{this, w.id},
                                       [](gpointer ref) { delete static_cast<WindowRef*>(ref); });
    webkit_web_view_load_uri(w.view, w.url.c_str());
  }

  static void stop_start_timer(Window& w) {
    if (w.start_timer != 0) g_source_remove(w.start_timer);
    w.start_timer = 0;
  }

  // The window's load is over (finished, failed, or the window is gone).
  void load_ended(WindowId id) {
    if (m_loading != id) return;
    m_loading = 0;
    load_next();
  }

  // Loads the window's page again, at once when no other page is loading.
  void reload(Window& w, const char* why) {
    constexpr int kMaxReloads = 3;
    if (w.reloads >= kMaxReloads) {
      std::fprintf(stderr, "The page of window %s %s; it was loaded again %d times, so it is left as it is\n",
                   w.label.c_str(), why, kMaxReloads);
      load_ended(w.id);
      return;
    }
    ++w.reloads;
    std::fprintf(stderr, "The page of window %s %s; loading it again\n", w.label.c_str(), why);
    if (m_loading == 0 || m_loading == w.id || !find(m_loading)) {
      m_loading = w.id;
      start_load(w);
    } else {
      m_load_queue.push_front(w.id);
    }
  }

  static gboolean on_start_limit(gpointer data) {
    guarded("a page that did not start", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      Window* w = ref->shell->find(ref->id);
      if (!w) return;
      w->start_timer = 0;  // this source ends here
      ref->shell->start_limit_passed(*w);
    });
    return G_SOURCE_REMOVE;
  }

  // Whether the page was loaded again.
  bool start_limit_passed(Window& w) {
    if (w.ready) return false;
    const std::string why = "did not start within " + std::to_string(m_options.page_start_limit.count()) + " ms";
    reload(w, why.c_str());
    return true;
  }

 public:
  // For gtk::pass_page_start_limit. Main thread.
  Result<bool> pass_start_limit(std::string_view label) {
    Window* w = find(label);
    if (!w) return Error("Window " + std::string(label) + " does not exist");
    stop_start_timer(*w);
    return start_limit_passed(*w);
  }

 private:

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    guarded("a page's web process ending", [&] {
      if (gtk::g_loop_ended) return;
      auto* ref = static_cast<WindowRef*>(data);
      Window* w = ref->shell->find(ref->id);
      if (!w) return;
      w->ready = false;
      ref->shell->reload(*w, reason == WEBKIT_WEB_PROCESS_CRASHED           ? "lost its web process (it crashed)"
                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "lost its web process (out of memory)"
                                                                                  : "lost its web process");
    });
  }

  // The top-level window with its title, size, look and focus behaviour.
  static GtkWidget* new_toplevel(const WindowOptions& o) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
    if (o.size) {
      gtk_window_set_default_size(GTK_WINDOW(win), static_cast<gint>(std::lround(o.size->width)),
                                  static_cast<gint>(std::lround(o.size->height)));
    }
    if (o.transparent) {
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
      if (visual) gtk_widget_set_visual(win, visual);
      gtk_widget_set_app_paintable(win, TRUE);
    }
    if (o.theme != WindowTheme::System) {
      // Also what pages see as prefers-color-scheme.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   o.theme == WindowTheme::Dark ? TRUE : FALSE, nullptr);
    }
    gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
    gtk_window_set_resizable(GTK_WINDOW(win), o.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(win), o.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), o.focusable && o.focused);
    return win;
  }

  // The window's own content manager: the bridge script with the window's
  // token, injected into our own pages' top frame only, and the handler
  // whose messages are known to come from this window.
  WebKitUserContentManager* new_content_manager(WindowId id, const std::string& token) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string pattern = m_base + "*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    std::string source = replace_all(kBridgeScript, "@TOKEN@", token);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect_data(content, "script-message-with-reply-received::qvBridge", G_CALLBACK(&GtkShell::on_message),
                          new WindowRef{this, id}, free_ref, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    return content;
  }

  WebKitWebView* new_view(WebKitUserContentManager* content, const WindowOptions& o) {
    // Views share one web process (related-view) to keep memory down; each
    // still has its own content manager, which is what identifies the window.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->view;
    GObject* object = related
        ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                             content, nullptr))
        : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context, "user-content-manager",
                                             content, nullptr));
    WebKitWebView* view = WEBKIT_WEB_VIEW(object);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, context::build_kind() == context::BuildKind::Development);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, m_options.console_to_stderr);
    if (o.transparent) {
      GdkRGBA clear = {0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
    }
    if (!o.resizable && o.size) {
      gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<gint>(std::lround(o.size->width)),
                                  static_cast<gint>(std::lround(o.size->height)));
    }
    return view;
  }

  // Each handler gets the window's id and looks the window up again.
  void connect_signals(const Window& w) {
    auto connect = [&](gpointer instance, const char* signal, GCallback cb) {
      g_signal_connect_data(instance, signal, cb, new WindowRef{this, w.id}, free_ref, GConnectFlags(0));
    };
    connect(w.view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy));
    connect(w.view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
              return nullptr;  // pages never open windows
            }));
    connect(w.view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed));
    connect(w.view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated));
    if (context::build_kind() == context::BuildKind::Shipped) {
      connect(w.view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                      WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }));
    }
    connect(w.window, "delete-event", G_CALLBACK(&GtkShell::on_delete));
    connect(w.window, "destroy", G_CALLBACK(&GtkShell::on_destroy));
    connect(w.window, "map-event", G_CALLBACK(&GtkShell::on_map));
    connect(w.window, "unmap-event", G_CALLBACK(&GtkShell::on_unmap));
    connect(w.window, "configure-event", G_CALLBACK(&GtkShell::on_configure));
    connect(w.window, "show", G_CALLBACK(&GtkShell::on_visibility));
    connect(w.window, "hide", G_CALLBACK(&GtkShell::on_visibility));
    connect(w.window, "notify::is-active", G_CALLBACK(&GtkShell::on_active));
  }

  // ---- requests that change nothing ----------------------------------------
  // The capture worker lays the overlay over its source on every frame, and
  // the follower every 200 ms: nearly always where it already lies. Moving a
  // window to where it is still costs a configure request, which the window
  // manager answers with a configure event that GTK and WebKit then work
  // through (each with X round trips of its own), and from another thread a
  // wait for the main thread. Such requests are answered here without any of
  // it. What tells them is kept per window: written on the main thread from
  // the window's own signals and the requests made, read under
  // m_labels_mutex from any thread.

  struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
  };

  struct Placement {
    bool visible = false;  // gtk_widget_get_visible
    bool mapped = false;   // between its map and unmap events
    Point position;        // as the last configure event had it (root, logical)
    Point size;            // width, height, likewise
    // The last move asked for while mapped, and where the first configure
    // event after it found the window.
    std::optional<Point> moved_to;
    std::optional<Point> settled_at;
    // The last size asked for while mapped, and how many times more it may
    // be asked for again when the window manager answers with another.
    std::optional<Point> sized_to;
    int size_retries = 0;

    // Moving there now would change nothing: the same move was asked for,
    // the window manager has answered it, and nothing moved the window
    // since (a move by the window manager or the user, a new mapping, shows
    // in the configure events, and the next request is carried out again).
    bool moves_nothing(Point to) const {
      return mapped && moved_to == to && settled_at && *settled_at == position;
    }
    // The same size was asked for and the window has it.
    bool sizes_nothing(Point to) const { return mapped && sized_to == to && size == to; }
    // A window that is mapped anew is placed and sized anew by the window manager.
    void forget_requests() {
      moved_to.reset();
      settled_at.reset();
      sized_to.reset();
      size_retries = 0;
    }
  };

  // How often a size the window manager answered with another is asked for
  // again before the window is left as it is.
  static constexpr int kSizeRetries = 3;

  static Point whole(LogicalSize size) {
    return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
  }

  // Any thread. Whether the window's placement says that the request would
  // change nothing; false for a window it does not know.
  template <typename Test>
  bool changes_nothing(std::string_view label, Test&& test) const {
    std::lock_guard lock(m_labels_mutex);
    auto id = m_labels.find(label);
    if (id == m_labels.end()) return false;
    auto placement = m_placements.find(id->second);
    return placement != m_placements.end() && test(placement->second);
  }

  // Main thread. Changes the window's placement record.
  template <typename Change>
  void placed(WindowId id, Change&& change) {
    std::lock_guard lock(m_labels_mutex);
    change(m_placements[id]);
  }

  void move(Window& w, Point to) {
    bool skip = false;
    placed(w.id, [&](Placement& p) {
      skip = p.moves_nothing(to);
      if (skip) return;
      // A move asked for while unmapped only sets where the window manager
      // is asked to place it; once mapped it is asked again.
      if (p.mapped) p.moved_to = to;
      else p.moved_to.reset();
      p.settled_at.reset();
    });
    if (!skip) gtk_window_move(GTK_WINDOW(w.window), to.x, to.y);
  }

  void resize(Window& w, LogicalSize size) {
    const Point to = whole(size);
    bool skip = false, mapped = false;
    placed(w.id, [&](Placement& p) {
      skip = p.sizes_nothing(to);
      if (skip) return;
      mapped = p.mapped;
      if (p.mapped) p.sized_to = to;
      else p.sized_to.reset();
      p.size_retries = kSizeRetries;
    });
    if (skip) return;
    // A window that cannot be resized takes the size its content asks for,
    // so the web view asks for exactly this size (its frame passes on no
    // larger one). GTK never makes such a window smaller than its default
    // size either, so that follows too.
    if (!w.resizable) {
      gtk_widget_set_size_request(GTK_WIDGET(w.view), to.x, to.y);
      gtk_window_set_default_size(GTK_WINDOW(w.window), to.x, to.y);
    }
    gtk_window_resize(GTK_WINDOW(w.window), to.x, to.y);
    // GTK asks the window manager only for a size other than the one it
    // asked for last, and knows nothing of the sizes asked for below or
    // made by the window manager or the user since: asking again for its
    // earlier size would change nothing. So a mapped window's request goes
    // to the window manager here as well. The size of the last configure
    // event cannot tell whether it is needed: on a busy machine the event
    // of the request before may not have come yet (a mini bar asked for
    // right after the main view kept the main view's size).
    if (mapped) ask_window_manager(w, to);
  }

  // Asks the window manager for the size at once. A window that cannot be
  // resized has its minimum and maximum at that size; GTK sets them as well
  // at its next layout, but a request that reached the window manager before
  // them would be held to the earlier size.
  static void ask_window_manager(Window& w, Point to) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return;
    if (!w.resizable) {
      GdkGeometry geometry{};
      geometry.min_width = geometry.max_width = to.x;
      geometry.min_height = geometry.max_height = to.y;
      gdk_window_set_geometry_hints(gdk, &geometry, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gdk_window_resize(gdk, to.x, to.y);
  }

  // A configure event of `id` with `size`. Where the window manager answered
  // the size asked for a window that cannot be resized with another, for
  // instance held to the size rules it knew before they changed, the size is
  // asked for again a few times (only such a window: the user may resize
  // any other). Those answers come after the window manager handled a
  // request (synthetic events); the server's own events may show a step on
  // the way.
  void ask_again_if_held(WindowId id, Point size, bool from_window_manager) {
    const Window* w = find(id);
    if (!w || w->resizable || !from_window_manager) return;
    std::optional<Point> again;
    placed(id, [&](Placement& p) {
      if (!p.mapped || !p.sized_to || *p.sized_to == size || p.size_retries <= 0) return;
      --p.size_retries;
      again = p.sized_to;
    });
    if (!again) return;
    // After GTK has handled this event and laid the window out.
    using Ask = std::pair<WindowRef, Point>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          guarded("asking for a window's size again", [&] {
            const auto* ask = static_cast<Ask*>(data);
            GtkShell* shell = ask->first.shell;
            bool still = false;
            shell->placed(ask->first.id, [&](Placement& p) {
              still = p.mapped && p.sized_to == ask->second && p.size != ask->second;
            });
            if (Window* w = shell->find(ask->first.id); w && still) ask_window_manager(*w, ask->second);
          });
          return G_SOURCE_REMOVE;
        },
        new Ask{WindowRef{this, id}, *again}, [](gpointer data) { delete static_cast<Ask*>(data); });
  }

  // A change of the window's size rules: the next size request is carried out.
  void forget_size(const Window& w) {
    placed(w.id, [](Placement& p) { p.sized_to.reset(); });
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    guarded("a configure event", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      ref->shell->placed(ref->id, [&](Placement& p) {
        p.position = {event->x, event->y};
        p.size = {event->width, event->height};
        if (p.moved_to && !p.settled_at) p.settled_at = p.position;
      });
      ref->shell->ask_again_if_held(ref->id, {event->width, event->height}, event->send_event != 0);
    });
    return FALSE;
  }

  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    guarded("unmapping a window", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      ref->shell->placed(ref->id, [](Placement& p) {
        p.mapped = false;
        p.forget_requests();
      });
    });
    return FALSE;
  }

  static void on_visibility(GtkWidget* widget, gpointer data) {
    guarded("showing or hiding a window", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      const bool visible = gtk_widget_get_visible(widget);
      ref->shell->placed(ref->id, [&](Placement& p) { p.visible = visible; });
    });
  }

  // Click-through is an empty input shape. GTK undoes a shape set before the
  // window is mapped, and under a window manager the window is reparented on
  // mapping, so the shape is set again on every "map-event".
  static void apply_input_shape(Window& w) {
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    if (!gdk) return;
    if (w.click_through == ClickThrough::On) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
  }

  // The events to the page in one script, in the order given: each
  // evaluation is a message to the web process and back, which costs both
  // processes far more than the few events it carries. Events for a page
  // that has not spoken yet wait for it.
  static void deliver(Window& w, const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    std::string script;
    for (const std::string& message : messages) {
      std::string one = "window.__bridgeDeliver(" + gtk::js_string_literal(message) + ")";
      if (!w.ready) {
        if (w.queue.size() >= kMaxQueuedEvents) w.queue.pop_front();
        w.queue.push_back(std::move(one));
        continue;
      }
      if (!script.empty()) script += ';';
      script += one;
    }
    evaluate(w, script);
  }

  static void evaluate(Window& w, const std::string& script) {
    if (script.empty()) return;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // A window event of the shell's own, built as every event is.
  void deliver_event(Window& w, std::string_view event, std::string_view payload_json) {
    auto message = event_message(event, payload_json);
    if (!message.ok()) return;
    std::vector<std::string> messages;
    {
      std::lock_guard lock(m_labels_mutex);
      if (auto waiting = m_waiting.find(w.id); waiting != m_waiting.end()) messages = waiting->second.take();
    }
    messages.push_back(std::move(*message));
    deliver(w, messages);
  }

  void mark_ready(Window& w) {
    if (w.ready) return;
    w.ready = true;
    w.reloads = 0;
    stop_start_timer(w);
    std::string script;
    for (const std::string& one : w.queue) {
      if (!script.empty()) script += ';';
      script += one;
    }
    w.queue.clear();
    evaluate(w, script);
  }

  // ---- serving pages -------------------------------------------------------

  static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
    guarded("serving a page", [&] { static_cast<GtkShell*>(data)->serve(request); });
  }

  void serve(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string origin_prefix = std::string(context::kPageOrigin) + "/";
    const context::Asset* asset = nullptr;
    std::string path;
    if (uri.rfind(origin_prefix, 0) == 0) {
      path = uri.substr(origin_prefix.size() - 1);
      path = path.substr(0, path.find_first_of("?#"));
      if (path == "/") path = "/index.html";
      asset = m_app.assets.find(path);
    }
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (asset->mime_type == "text/html") {
      std::string policy = context::page_policy(m_app, path);
      soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // ---- page signals --------------------------------------------------------

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    return guarded("deciding a navigation", [&]() -> gboolean {
      auto* ref = static_cast<WindowRef*>(data);
      if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const gchar* uri = webkit_uri_request_get_uri(request);
      if (uri && gtk::page_origin(uri, ref->shell->m_base) == context::PageOrigin::Own) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    });
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guarded("a page load", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      Window* w = ref->shell->find(ref->id);
      if (w && event == WEBKIT_LOAD_STARTED) {
        // A new document: its listeners and readiness start afresh.
        w->ready = false;
        w->listens.clear();
      }
      if (w && event == WEBKIT_LOAD_FINISHED) ref->shell->load_ended(ref->id);
    });
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    return guarded("a close request", [&]() -> gboolean {
      auto* ref = static_cast<WindowRef*>(data);
      Window* w = ref->shell->find(ref->id);
      if (!w || !w->listens.count("window.close_requested")) return FALSE;
      ref->shell->deliver_event(*w, "window.close_requested", "null");
      return TRUE;  // the page decides
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    guarded("destroying a window", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      GtkShell* shell = ref->shell;
      auto it = shell->m_windows.find(ref->id);
      if (it == shell->m_windows.end()) return;
      {
        std::lock_guard lock(shell->m_labels_mutex);
        auto label = shell->m_labels.find(it->second->label);
        if (label != shell->m_labels.end() && label->second == ref->id) shell->m_labels.erase(label);
        shell->m_placements.erase(ref->id);
        shell->m_waiting.erase(ref->id);
      }
      std::unique_ptr<Window> gone = std::move(it->second);
      shell->m_windows.erase(it);
      stop_start_timer(*gone);
      shell->load_ended(ref->id);
    });
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    guarded("mapping a window", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      ref->shell->placed(ref->id, [](Placement& p) {
        p.mapped = true;
        p.forget_requests();
      });
      if (Window* w = ref->shell->find(ref->id)) apply_input_shape(*w);
    });
    return FALSE;
  }

  static void on_active(GObject* object, GParamSpec*, gpointer data) {
    guarded("a focus change", [&] {
      auto* ref = static_cast<WindowRef*>(data);
      Window* w = ref->shell->find(ref->id);
      if (!w) return;
      ref->shell->deliver_event(*w, "window.focus_changed", gtk_window_is_active(GTK_WINDOW(object)) ? "true" : "false");
    });
  }

  // ---- messages from pages -----------------------------------------------

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    ~PendingReply() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    }
  };

  static void answer(const std::shared_ptr<PendingReply>& pending, const Result<std::string>& result) {
    if (result.ok()) {
      JSCValue* value = jsc_value_new_string(pending->js, result.value().c_str());
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(pending->reply, result.error().message().c_str());
    }
  }

  static Reply make_reply(std::string name, WebKitScriptMessageReply* reply, JSCValue* message) {
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
        [](PendingReply* p) {
          // WebKit objects are released on the main thread only.
          if (gtk::on_main_thread()) {
            delete p;
          } else {
            gtk::post([p] { delete p; });
          }
        });
    return Reply(std::move(name), [pending](Result<std::string> result) mutable {
      if (gtk::on_main_thread()) {
        answer(pending, result);
        pending.reset();
        return;
      }
      gtk::post([pending = std::move(pending), result = std::move(result)] { answer(pending, result); });
    });
  }

  static std::string string_property(JSCValue* object, const char* name, bool* ok) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::string out;
    if (v && jsc_value_is_string(v)) {
      GFreeString s{jsc_value_to_string(v)};
      out = s.str();
    } else {
      *ok = false;
    }
    if (v) g_object_unref(v);
    return out;
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    return guarded("a page message", [&]() -> gboolean {
      auto* ref = static_cast<WindowRef*>(data);
      bool ok = jsc_value_is_object(message);
      std::string token = ok ? string_property(message, "token", &ok) : "";
      bool named = ok;
      std::string name = ok ? string_property(message, "name", &named) : "";
      std::string args_text = ok ? string_property(message, "args", &ok) : "";
      Reply answer_to = make_reply(name, reply, message);
      Window* w = ref->shell->find(ref->id);
      if (!w) {
        answer_to.reject(context::refusal_text(name));
        return TRUE;
      }
      ref->shell->handle(*w, ok && named && token == w->token, std::move(name), args_text, std::move(answer_to));
      return TRUE;
    });
  }

  void handle(Window& w, bool from_bridge, std::string name, const std::string& args_text, Reply reply) {
    // Our own origin is what the view shows, checked here, and a message that
    // carries the bridge's token: only the top frame of our page has it.
    const gchar* uri = webkit_web_view_get_uri(w.view);
    context::PageOrigin origin = (from_bridge && uri) ? gtk::page_origin(uri, m_base) : context::PageOrigin::Foreign;
    context::Route route = context::route(m_app.access_table, name, w.label, origin);
    if (route == context::Route::Refuse) {
      reply.reject(context::refusal_text(name));
      return;
    }
    auto args = common::json::parse(args_text);
    if (!args.ok() || !args->is_object()) {
      reply.reject("Invalid arguments for " + name + ": expected an object");
    } else if (route == context::Route::Dispatch) {
      if (m_dispatcher) {
        m_dispatcher(CommandRequest{w.label, std::move(name), std::move(args).value()}, std::move(reply));
      } else {
        reply.reject(command_not_found_text(name));
      }
    } else {
      perform(w, name, *args, std::move(reply));
    }
    // The page has spoken: events held for it can go now. `w` may be gone
    // if the operation destroyed the window.
    if (Window* still = find(w.id)) mark_ready(*still);
  }

  void perform(Window& w, const std::string& name, const Value& args, Reply reply) {
    std::string group = name.substr(0, name.find('.'));
    auto handler = m_groups.find(group);
    if (handler != m_groups.end() && handler->second) {
      handler->second(CommandRequest{w.label, name, args}, std::move(reply));
      return;
    }
    Result<std::string> result = perform_builtin(w, name, args);
    if (result.ok()) {
      reply.resolve(std::move(result).value());
    } else {
      reply.reject(result.error().message());
    }
  }

  // ---- the platform operations the shell performs itself --------------------

  // One operation of a page: the window it came from, its name and arguments.
  struct Call {
    GtkShell& shell;
    Window& w;
    const std::string& name;
    const Value& args;
    GtkWindow* window() const { return GTK_WINDOW(w.window); }
    Error invalid(std::string_view what) const { return Error("Invalid arguments for " + name + ": " + std::string(what)); }
  };
  using Builtin = Result<std::string> (*)(const Call&);

  static Result<std::string> done() { return std::string("null"); }
  static Result<std::string> boolean(bool value) { return std::string(value ? "true" : "false"); }

  template <void (*Set)(GtkWindow*, gboolean)>
  static Result<std::string> set_flag(const Call& c) {
    QV_ASSIGN(bool value, bool_arg(c.args, "value", c.name));
    Set(c.window(), value);
    return done();
  }

  static Result<std::string> listen(const Call& c) {
    const Value* event = c.args.find("event");
    if (!event || !event->is_string() || event->as_string().empty()) return c.invalid("event");
    if (c.name == "event.listen") c.w.listens.insert(event->as_string());
    else c.w.listens.erase(event->as_string());
    return done();
  }

  static Result<std::string> set_resizable(const Call& c) {
    QV_ASSIGN(bool value, bool_arg(c.args, "value", c.name));
    c.w.resizable = value;
    gtk_window_set_resizable(c.window(), value);
    if (value) gtk_widget_set_size_request(GTK_WIDGET(c.w.view), -1, -1);
    c.shell.forget_size(c.w);
    return done();
  }

  static Result<std::string> set_size(const Call& c) {
    QV_ASSIGN(double width, number_arg(c.args, "width", c.name));
    QV_ASSIGN(double height, number_arg(c.args, "height", c.name));
    if (!(width > 0 && height > 0 && std::isfinite(width) && std::isfinite(height))) return c.invalid("size");
    c.shell.resize(c.w, {width, height});
    return done();
  }

  static Result<std::string> set_min_size(const Call& c) {
    const Value* size = c.args.find("size");
    c.shell.forget_size(c.w);
    if (size == nullptr || size->is_null()) {
      gtk_window_set_geometry_hints(c.window(), nullptr, nullptr, GdkWindowHints(0));
      return done();
    }
    if (!size->is_object()) return c.invalid("size");
    QV_ASSIGN(double width, number_arg(*size, "width", c.name));
    QV_ASSIGN(double height, number_arg(*size, "height", c.name));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<gint>(std::lround(width));
    geometry.min_height = static_cast<gint>(std::lround(height));
    gtk_window_set_geometry_hints(c.window(), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    return done();
  }

  static Result<std::string> start_dragging(const Call& c) {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(c.w.window)));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(c.window(), 1, x, y, gtk_get_current_event_time());
    return done();
  }

  // Physical pixels: the page area, or the whole frame with its decorations.
  static Result<std::string> size_of(const Call& c) {
    int scale = gtk_widget_get_scale_factor(c.w.window);
    gint width = 0, height = 0;
    if (c.name == "window.inner_size") {
      gtk_window_get_size(c.window(), &width, &height);
    } else if (GdkWindow* gdk = gtk_widget_get_window(c.w.window)) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    }
    return "{\"width\":" + std::to_string(width * scale) + ",\"height\":" + std::to_string(height * scale) + "}";
  }

  static Result<std::string> write_clipboard(const Call& c) {
    const Value* text = c.args.find("text");
    if (!text || !text->is_string()) return c.invalid("text");
    QV_TRY(set_clipboard_text(text->as_string()));
    return done();
  }

  static const std::map<std::string_view, Builtin>& builtins() {
    static const std::map<std::string_view, Builtin> table = {
        {"event.listen", &listen},
        {"event.unlisten", &listen},
        {"window.set_decorations", &set_flag<gtk_window_set_decorated>},
        {"window.set_always_on_top", &set_flag<gtk_window_set_keep_above>},
        {"window.set_resizable", &set_resizable},
        {"window.set_size", &set_size},
        {"window.set_min_size", &set_min_size},
        {"window.hide", [](const Call& c) {
           gtk_widget_hide(c.w.window);
           return done();
         }},
        {"window.minimize", [](const Call& c) {
           gtk_window_iconify(c.window());
           return done();
         }},
        {"window.toggle_maximize",
         [](const Call& c) {
           if (gtk_window_is_maximized(c.window())) gtk_window_unmaximize(c.window());
           else gtk_window_maximize(c.window());
           return done();
         }},
        {"window.start_dragging", &start_dragging},
        {"window.scale_factor",
         [](const Call& c) -> Result<std::string> {
           return common::json::format_double(gtk_widget_get_scale_factor(c.w.window));
         }},
        {"window.is_visible", [](const Call& c) { return boolean(gtk_widget_get_visible(c.w.window)); }},
        {"window.is_focused", [](const Call& c) { return boolean(gtk_window_is_active(c.window())); }},
        {"window.is_maximized", [](const Call& c) { return boolean(gtk_window_is_maximized(c.window())); }},
        {"window.is_decorated", [](const Call& c) { return boolean(gtk_window_get_decorated(c.window())); }},
        {"window.is_resizable", [](const Call& c) { return boolean(gtk_window_get_resizable(c.window())); }},
        {"window.title",
         [](const Call& c) -> Result<std::string> {
           const gchar* title = gtk_window_get_title(c.window());
           return common::json::quote(title ? title : "");
         }},
        {"window.inner_size", &size_of},
        {"window.outer_size", &size_of},
        {"clipboard.write_text", &write_clipboard},
        {"app.name", [](const Call& c) -> Result<std::string> { return common::json::quote(c.shell.m_app.package.name); }},
        {"app.version", [](const Call& c) -> Result<std::string> { return common::json::quote(c.shell.m_app.version); }},
        {"app.identifier",
         [](const Call& c) -> Result<std::string> { return common::json::quote(c.shell.m_app.identifier); }},
        {"app.shell_version",
         [](const Call&) -> Result<std::string> {
           return common::json::quote(std::to_string(webkit_get_major_version()) + "." +
                                      std::to_string(webkit_get_minor_version()) + "." +
                                      std::to_string(webkit_get_micro_version()));
         }},
        {"app.supports_multiple_windows", [](const Call&) { return boolean(true); }},
    };
    return table;
  }

  Result<std::string> perform_builtin(Window& w, const std::string& name, const Value& args) {
    auto builtin = builtins().find(name);
    if (builtin == builtins().end()) return Error("Command " + name + " not supported");
    return builtin->second(Call{*this, w, name, args});
  }

  // ---- shapes, for screens without a compositing manager -----------------
  // Without a compositing manager the transparent parts of a window are
  // drawn black, so a window that should only show a few labels is cut to
  // them. The shape is GTK's own (gtk_widget_shape_combine_region), which
  // GTK keeps across realizing and mapping, unlike a shape set on the
  // GdkWindow behind its back.

 public:
  bool composited() const override { return m_composited; }

  Result<LogicalSize> inner_size(std::string_view label) override {
    LogicalSize size;
    Status status = with_window(label, [&](Window& w) -> Status {
      gint width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
      size = {static_cast<double>(width), static_cast<double>(height)};
      return {};
    });
    if (!status.ok()) return std::move(status).error();
    return size;
  }

 protected:
  Status set_shape_impl(std::string_view label, const std::optional<std::vector<LogicalRect>>& rects) override {
    return with_window(label, [&](Window& w) -> Status {
      watch_compositing_for_shapes();
      if (w.shape == rects) return {};  // published views repeat; X need not hear it again
      w.shape = rects;
      apply_shape(w);
      return {};
    });
  }

 private:
  static void apply_shape(Window& w) {
    if (!w.shape) {
      gtk_widget_shape_combine_region(w.window, nullptr);
      return;
    }
    cairo_region_t* region = cairo_region_create();
    for (const LogicalRect& r : *w.shape) {
      // Whole pixels that cover the rectangle.
      const double left = std::floor(r.x), top = std::floor(r.y);
      cairo_rectangle_int_t pixels{static_cast<int>(left), static_cast<int>(top),
                                   static_cast<int>(std::ceil(r.x + r.width) - left),
                                   static_cast<int>(std::ceil(r.y + r.height) - top)};
      if (pixels.width > 0 && pixels.height > 0) cairo_region_union_rectangle(region, &pixels);
    }
    gtk_widget_shape_combine_region(w.window, region);
    cairo_region_destroy(region);
  }

  // Main thread. Once a compositing manager draws transparency, shapes only
  // cut labels off, so every shaped window is made whole again; the
  // application shapes it anew if the compositing manager goes away.
  void watch_compositing_for_shapes() {
    if (m_watching_shapes) return;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    m_watching_shapes = true;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* s, gpointer self) {
                       guarded("restoring shaped windows", [&] {
                         if (!gdk_screen_is_composited(s)) return;
                         for (auto& [id, w] : static_cast<GtkShell*>(self)->m_windows) {
                           if (!w->shape) continue;
                           w->shape.reset();
                           apply_shape(*w);
                         }
                       });
                     }), this);
  }

  std::atomic<bool> m_composited{true};
  bool m_watching_shapes = false;

  const context::ApplicationContext& m_app;
  GtkShellOptions m_options;
  std::string m_base;
  WebKitWebContext* m_web_context = nullptr;
  std::map<WindowId, std::unique_ptr<Window>> m_windows;  // main thread only
  mutable std::mutex m_labels_mutex;                       // the shell's own; no application lock
  std::map<std::string, WindowId, std::less<>> m_labels;
  std::map<WindowId, Placement> m_placements;  // under m_labels_mutex

  // Grouped events not handed over yet, per window: whether a hand-over is
  // coming, and when the last one was.
  struct Waiting {
    std::vector<std::string> messages;
    bool coming = false;
    std::chrono::steady_clock::time_point handed_over{};
    std::vector<std::string> take() {
      coming = false;
      handed_over = std::chrono::steady_clock::now();
      return std::exchange(messages, {});
    }
  };
  std::map<WindowId, Waiting> m_waiting;  // under m_labels_mutex
  WindowId m_next_id = 0;
  std::deque<WindowId> m_load_queue;  // main thread: windows whose page waits to load
  WindowId m_loading = 0;             // the window whose page is loading; 0: none
  CommandDispatcher m_dispatcher;
  std::map<std::string, CommandDispatcher> m_groups;
  int m_exit_status = 0;
  bool m_exit_requested = false;
  bool m_said_not_composited = false;
};

}  // namespace

namespace gtk {

Result<std::string> describe_element(Shell& shell, std::string_view label, std::string_view selector,
                                     std::chrono::milliseconds timeout) {
  auto* gtk_shell = dynamic_cast<GtkShell*>(&shell);
  if (!gtk_shell) return Error("Not the GTK shell");
  if (on_main_thread()) return Error("describe_element waits for the main thread");
  // Reads only: the selector goes in as a string literal.
  const std::string script =
      "(() => { const all = document.querySelectorAll(" + js_string_literal(selector) + ");"
      " const e = all[0]; if (!e) return JSON.stringify({found: false, count: 0});"
      " const r = e.getBoundingClientRect(); const s = getComputedStyle(e);"
      " return JSON.stringify({found: true, count: all.length, x: r.x, y: r.y, width: r.width, height: r.height,"
      " text: e.textContent, value: 'value' in e ? String(e.value) : null, disabled: !!e.disabled,"
      " classes: e.getAttribute('class') || '', focused: document.activeElement === e,"
      " visible: r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && !e.closest('[hidden]'),"
      " hit: (() => { const h = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
      " return !h ? '' : e.contains(h) ? 'self' : h.tagName + (h.id ? '#' + h.id : '') +"
      " (h.getAttribute('class') ? '.' + h.getAttribute('class') : ''); })()}); })()";
  auto answered = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answered->get_future();
  post([gtk_shell, label = std::string(label), script, answered] {
    gtk_shell->evaluate_to_string(label, script, [answered](Result<std::string> r) { answered->set_value(std::move(r)); });
  });
  if (future.wait_for(timeout) != std::future_status::ready) return Error("The page did not answer in time");
  return future.get();
}

Result<bool> pass_page_start_limit(Shell& shell, std::string_view label) {
  auto* gtk_shell = dynamic_cast<GtkShell*>(&shell);
  if (!gtk_shell) return Error("Not the GTK shell");
  if (!on_main_thread()) return Error("pass_page_start_limit runs on the main thread");
  return gtk_shell->pass_start_limit(label);
}

}  // namespace gtk

Result<std::unique_ptr<Shell>> create_gtk_shell(const context::ApplicationContext& app, const GtkShellOptions& options) {
  if (gtk::g_have_main) return Error("The desktop shell was already created in this process");
  // Keeps WebKitGTK's default DMA-BUF renderer although it costs about
  // 65 MB more for two windows than the shared-memory one
  // (WEBKIT_DISABLE_DMABUF_RENDERER=1). With the shared-memory renderer
  // (WebKitGTK 2.50) the web process paints each change over the pixels it
  // sent before without clearing them: on a transparent page what the page
  // removed stays on the screen, and a translucent label painted again
  // grows opaque. Clearing on the GTK side cannot help, the stale pixels
  // are in the frames WebKit hands over. A value the user set still holds.
  //
  // The web process paints with Skia on the CPU, on its main thread, into
  // those same DMA-BUF frames: our pages are a few labels and controls, and
  // painting them through OpenGL (llvmpipe where there is no GPU) cost the
  // web process about 55 MB more and more CPU time for each change. Values
  // the user set hold here too.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", FALSE);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return Error("Could not open the display (is DISPLAY set?)");
  gtk::g_main_thread = std::this_thread::get_id();
  gtk::g_have_main = true;
  auto shell = std::make_unique<GtkShell>(app, options);
  QV_TRY(shell->init());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace platform
