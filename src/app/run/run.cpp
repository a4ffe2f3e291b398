#include "app/run.h"

#include <curl/curl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/command_surface.h"
#include "app/command_thread.h"
#include "app/capture_worker.h"
#include "app/commands.h"
#include "app/startup.h"
#include "common/thread_pool.h"
#include "platform/linux/http_curl.h"
#include "platform/linux/opener_xdg.h"
#include "platform/linux/screen_x11.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/linux/shell_gtk.h"
#include "platform/linux/shortcuts_x11.h"
#include "platform/linux/tray_ayatana.h"
#include "platform/linux/updater_linux.h"
#include "server/client.h"

namespace app {

namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;
// Command tasks wait on the service or the screen; a few run at once.
constexpr std::size_t kBlockingThreads = 4;

[[noreturn]] void stop(const std::string& message, int status = 1) {
  std::string line = message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(status);
}

// Building the context walks the whole embedded front end, deeply enough
// that it gets a thread with a large stack of its own.
context::ApplicationContext build_context_on_large_stack() {
  struct Work {
    std::optional<common::Result<context::ApplicationContext>> built;
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "build-context");
        auto* w = static_cast<Work*>(data);
        try {
          w->built.emplace(context::build_context(context::embedded_assets()));
        } catch (...) {
        }
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (created != 0) stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!work.built || !work.built->ok()) {
    stop("Building the application context failed" +
             (work.built ? ": " + work.built->error().message() : std::string()),
         101);
  }
  return std::move(*work.built).value();
}

// The shell cannot start without an X display; say so in one line before
// GTK says anything less clear.
std::unique_ptr<platform::Shell> make_shell(const context::ApplicationContext& context, const RunOptions& options) {
  constexpr const char* kNeedsX11 = "Quindaveral needs an X11 session";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') stop(std::string(kNeedsX11) + ": DISPLAY is not set");
  platform::GtkShellOptions shell_options;
  shell_options.on_event = options.on_event;
  auto shell = platform::create_gtk_shell(context, shell_options);
  if (!shell.ok()) stop(std::string(kNeedsX11) + ": could not open the X display " + display);
  return std::move(shell).value();
}

// The self-updater behind the shell's "updater" and "process" operations,
// from the context's "updater" settings (their endpoint set above).
void register_updater(platform::Shell& shell, const context::ApplicationContext& context) {
  common::Status registered = platform::linux_impl::register_updater(shell, context);
  if (!registered.ok()) stop(registered.error().message());
}

template <typename T>
std::unique_ptr<T> made(common::Result<std::unique_ptr<T>> result) {
  if (!result.ok()) stop("error running quellot: " + result.error().message());
  return std::move(result).value();
}

}  // namespace

common::Result<std::string> checked_update_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return common::Error("Invalid QUINDAVERAL_UPDATE_URL: out of memory");
  const std::string owned(text);
  if (CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); parsed != CURLUE_OK)
    return common::Error(std::string("Invalid QUINDAVERAL_UPDATE_URL: ") + curl_url_strerror(parsed));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || std::string_view(scheme) != "https") {
    curl_free(scheme);
    return common::Error("Update endpoint must use HTTPS");
  }
  curl_free(scheme);
  char* normalised = nullptr;
  if (CURLUcode got = curl_url_get(url.get(), CURLUPART_URL, &normalised, 0); got != CURLUE_OK)
    return common::Error(std::string("Invalid QUINDAVERAL_UPDATE_URL: ") + curl_url_strerror(got));
  std::string out(normalised);
  curl_free(normalised);
  return out;
}

void run(const RunOptions& options) {
  auto update_url = checked_update_url(context::update_manifest_url());
  if (!update_url.ok()) stop(update_url.error().message());

  context::ApplicationContext context = build_context_on_large_stack();
  auto updater = context.plugins.find("updater");
  if (updater == context.plugins.end()) stop("Updater config missing");
  {
    common::json::Value endpoints = common::json::Value::array();
    endpoints.push(*update_url);
    updater->second.set("endpoints", std::move(endpoints));
  }

  // The main thread turns the loop and every window call; it never waits
  // for a lock of the state, which other threads hold while they wait for it.
  forbid_state_locks_on_this_thread();
  std::unique_ptr<platform::Shell> shell = make_shell(context, options);
  register_updater(*shell, context);

  server::ServerClient::Dependencies dependencies;
  dependencies.make_http = platform::linux_impl::make_http;
  dependencies.secrets = platform::linux_impl::make_secret_store();
  auto server = server::ServerClient::create(std::move(dependencies));
  if (!server.ok()) stop("Server client initialization failed: " + server.error().message());

  common::Clock& clock = common::system_clock();
  State state(provider_keys_from_environment(), std::move(server).value(), clock);
  // Our windows are left out of our own display pictures unless they are to
  // be shown in screenshots; the overlay's options follow the same switch.
  platform::X11ScreenOptions screen_options;
  screen_options.include_own_windows = show_in_screenshots(std::getenv(kShowInScreenshots));
  std::unique_ptr<platform::X11Screen> screen = made(platform::X11Screen::create(screen_options));
  ThreadTimer thread_timer(clock);
  Timer& timer = options.timer ? *options.timer : thread_timer;
  capture::VisibilityCache visibility(clock);
  const App app{state, *shell, *screen, clock, timer, visibility};

  std::unique_ptr<platform::Opener> opener = platform::create_xdg_opener();
  std::unique_ptr<platform::Shortcuts> shortcuts = made(platform::create_x11_shortcuts());
  std::unique_ptr<platform::Tray> tray = made(platform::create_ayatana_tray());
  const Desktop desktop{*shortcuts, *opener, platform::linux_impl::make_http};

  // Inline commands, tray actions and shortcut presses take their turns on
  // the command thread; tasks wait on the blocking pool.
  CommandThread command_thread;
  common::ThreadPool blocking_pool(kBlockingThreads);
  CommandSurface surface(command_thread, blocking_pool);
  install_commands(surface, app, desktop);
  const platform::CommandDispatcher application = surface.invoke_handler();
  if (options.on_command) {
    shell->set_dispatcher([seen = options.on_command, application](platform::CommandRequest request,
                                                                   platform::Reply reply) {
      seen(request);
      application(std::move(request), std::move(reply));
    });
  } else {
    shell->set_dispatcher(application);
  }

  shortcuts->set_handler([&app, &command_thread](const platform::Accelerator& pressed, platform::KeyState key_state) {
    command_thread.post([&app, pressed, key_state] { handle_shortcut(app, pressed, key_state); });
  });

  // Started by the start-up step; they live as long as this call, which is
  // as long as the process.
  std::unique_ptr<TranslationPool> translation_pool;
  std::optional<BackgroundThread> follower;
  std::optional<BackgroundThread> capture_worker;
  const context::RgbaImage& icon = context.default_window_icon;
  const Setup setup{*tray, platform::TrayImage{icon.width, icon.height, icon.rgba},
                    [&app, &command_thread](const std::string& id) {
                      command_thread.post([&app, id] { handle_tray_menu(app, id); });
                    },
                    [&] {
                      translation_pool =
                          start_pool(app, std::make_shared<BackendMaker>(platform::linux_impl::make_http));
                      follower.emplace(start_follower(app));
                      capture_worker.emplace(start_worker(app));
                    }};

  if (options.attach) {
    const Attached attached{*shell, context, [&context, application](platform::CommandRequest request,
                                                                     platform::Reply reply) {
                              const context::Route route = context::route(
                                  context.access_table, request.name, request.window, context::PageOrigin::Own);
                              if (route == context::Route::Dispatch) {
                                application(std::move(request), std::move(reply));
                              } else {
                                reply.reject(context::refusal_text(request.name));
                              }
                            }};
    options.attach(attached);
  }

  const int status = shell->run([&]() -> common::Status {
    // Start-up takes the state's locks, so it runs on the command thread;
    // the loop goes on meanwhile and carries out its window requests.
    command_thread.post([&] {
      common::Status ready = setup_app(app, desktop, setup);
      if (!ready.ok()) {
        std::fprintf(stderr, "Application setup failed: %s\n", ready.error().message().c_str());
        shell->exit(1);
      }
    });
    return {};
  });
  // The long-lived threads never end; the process does, with the loop.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace app
