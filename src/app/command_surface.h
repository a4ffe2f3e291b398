#pragma once
// The command surface: the 31 named commands that pages invoke, how a name
// is matched, how the arguments are decoded and where a body runs, and the
// one reply of each command. The bodies are plugged in with
// CommandSurface::set; the surface itself knows nothing of the application
// state.
//
// A command message from a page goes through these steps, on the main thread
// unless said otherwise:
//   1. The name is matched byte for byte against the table. An unknown name,
//      or a command without a body, is not handled: the shell's dispatcher
//      answers "Command {name} not found" and nothing else happens.
//   2. The arguments are decoded in table order; the first that is missing
//      or of the wrong form ends the command with its argument error (the
//      body does not run). Keys not in the table are ignored; an argument
//      that may be null may also be left out.
//   3. Inline bodies are queued on the command thread, where they run one at
//      a time in the order received; task bodies are queued on the blocking
//      pool, where they may overlap each other and inline bodies.
//   4. The body's result is the reply: its JSON, or its error text.
// Every command message is answered exactly once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_thread.h"
#include "appearance/appearance.h"
#include "capture/capture.h"
#include "common/json.h"
#include "common/result.h"
#include "common/thread_pool.h"
#include "platform/shell.h"
#include "preferences/preferences.h"
#include "tracker/tracker.h"
#include "zone/zone.h"

namespace app {

enum class Command : std::uint8_t {
  Sources, Configure, GetStatus, SetDebugBoxes, SetShortcutRecording, OverlayReady, StartStop, ScanScreen,
  OpenReply, CloseReply, GetPreferences, SavePreferences, SelectRegion, PickerReady, CancelPicker, SaveRegion,
  AdjustZone, ZoneReady, SaveZone, ManualZone, ResetAuto, BeginUpdateInstall, CancelUpdateInstall, OpenPricing,
  OpenCaptureSettings, ClientError, AuthStart, AuthVerify, AuthLogout, AccountRefresh, TranslateReply,
};
inline constexpr std::size_t kCommandCount = 31;

// Where a body runs: on the command thread before the next inline command, or
// as a task on the blocking pool.
enum class Runs { Inline, Task };

// The JSON forms of the arguments, each with the C++ type that a body takes
// for it (see ArgumentType below).
enum class ArgumentKind : std::uint8_t {
  Text,            // string: std::string
  OptionalText,    // string or null, may be left out: std::optional<std::string>
  Boolean,         // true or false only: bool
  U32,             // unsigned 32-bit integer: std::uint32_t
  Mode,            // "chat" or "dialogue": tracker::Mode
  CaptureMode,     // "screen" or "region": the application's capture-mode enumeration
  DisplayStyle,    // "cover", "subtitle" or "below": appearance::DisplayStyle
  OptionalSource,  // capture::Source object or null, may be left out: std::optional<capture::Source>
  Glossary,        // object of string values: std::map<std::string, std::string>
  Preferences,     // preferences::Preferences
  Region,          // capture::Region
  Zone,            // zone::Zone
};

constexpr bool allows_null(ArgumentKind kind) {
  return kind == ArgumentKind::OptionalText || kind == ArgumentKind::OptionalSource;
}

struct Argument {
  std::string_view key;
  ArgumentKind kind = ArgumentKind::Text;
};

struct CommandSpec {
  Command id;
  std::string_view name;
  Runs runs;
  std::array<Argument, 8> arguments{};
  std::size_t argument_count = 0;
};

namespace detail {
template <typename... A>
constexpr CommandSpec command(Command id, std::string_view name, Runs runs, A... arguments) {
  return CommandSpec{id, name, runs, {arguments...}, sizeof...(A)};
}
}  // namespace detail

// The table, in the order of Command.
inline constexpr std::array<CommandSpec, kCommandCount> kCommands = [] {
  using detail::command;
  using K = ArgumentKind;
  using C = Command;
  constexpr Runs I = Runs::Inline;
  constexpr Runs T = Runs::Task;
  return std::array<CommandSpec, kCommandCount>{
      command(C::Sources, "sources", I),
      command(C::Configure, "configure", I, Argument{"target", K::Text}, Argument{"sourceLanguage", K::OptionalText},
              Argument{"mode", K::Mode}, Argument{"captureMode", K::CaptureMode},
              Argument{"displayStyle", K::DisplayStyle}, Argument{"wholeWindow", K::Boolean},
              Argument{"source", K::OptionalSource}, Argument{"glossary", K::Glossary}),
      command(C::GetStatus, "get_status", I),
      command(C::SetDebugBoxes, "set_debug_boxes", I, Argument{"enabled", K::Boolean}),
      command(C::SetShortcutRecording, "set_shortcut_recording", I, Argument{"recording", K::Boolean}),
      command(C::OverlayReady, "overlay_ready", I),
      command(C::StartStop, "start_stop", I),
      command(C::ScanScreen, "scan_screen", I),
      command(C::OpenReply, "open_reply", I),
      command(C::CloseReply, "close_reply", I, Argument{"copied", K::Boolean}),
      command(C::GetPreferences, "get_preferences", I),
      command(C::SavePreferences, "save_preferences", I, Argument{"preferences", K::Preferences}),
      command(C::SelectRegion, "select_region", T, Argument{"monitor", K::U32}),
      command(C::PickerReady, "picker_ready", I),
      command(C::CancelPicker, "cancel_picker", I),
      command(C::SaveRegion, "save_region", I, Argument{"region", K::Region}),
      command(C::AdjustZone, "adjust_zone", T),
      command(C::ZoneReady, "zone_ready", I),
      command(C::SaveZone, "save_zone", I, Argument{"zone", K::Zone}),
      command(C::ManualZone, "manual_zone", I),
      command(C::ResetAuto, "reset_auto", I),
      command(C::BeginUpdateInstall, "begin_update_install", I),
      command(C::CancelUpdateInstall, "cancel_update_install", I),
      command(C::OpenPricing, "open_pricing", I),
      command(C::OpenCaptureSettings, "open_capture_settings", I),
      command(C::ClientError, "client_error", I, Argument{"stage", K::Text}),
      command(C::AuthStart, "auth_start", T, Argument{"email", K::Text}),
      command(C::AuthVerify, "auth_verify", T, Argument{"email", K::Text}, Argument{"code", K::Text}),
      command(C::AuthLogout, "auth_logout", T, Argument{"everywhere", K::Boolean}),
      command(C::AccountRefresh, "account_refresh", T),
      command(C::TranslateReply, "translate_reply", T, Argument{"text", K::Text}),
  };
}();

constexpr const CommandSpec& spec(Command command) { return kCommands[static_cast<std::size_t>(command)]; }

// The command with exactly this name (bytes, case and length), if any.
std::optional<Command> match(std::string_view name);

// "command {name} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// ---- argument types ---------------------------------------------------------

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <ArgumentKind K>
struct ArgumentType;
template <> struct ArgumentType<ArgumentKind::Text> { using type = std::string; };
template <> struct ArgumentType<ArgumentKind::OptionalText> { using type = std::optional<std::string>; };
template <> struct ArgumentType<ArgumentKind::Boolean> { using type = bool; };
template <> struct ArgumentType<ArgumentKind::U32> { using type = std::uint32_t; };
template <> struct ArgumentType<ArgumentKind::Mode> { using type = tracker::Mode; };
template <> struct ArgumentType<ArgumentKind::DisplayStyle> { using type = appearance::DisplayStyle; };
template <> struct ArgumentType<ArgumentKind::OptionalSource> { using type = std::optional<capture::Source>; };
template <> struct ArgumentType<ArgumentKind::Glossary> { using type = std::map<std::string, std::string>; };
template <> struct ArgumentType<ArgumentKind::Preferences> { using type = preferences::Preferences; };
template <> struct ArgumentType<ArgumentKind::Region> { using type = capture::Region; };
template <> struct ArgumentType<ArgumentKind::Zone> { using type = zone::Zone; };

// Whether a body may take an argument of `kind` as T. The capture mode's
// enumeration belongs to the application state, so any enumeration with its
// own decode() serves there.
template <typename T, ArgumentKind K>
constexpr bool takes() {
  if constexpr (K == ArgumentKind::CaptureMode) {
    return std::is_enum_v<T>;
  } else {
    return std::is_same_v<T, typename ArgumentType<K>::type>;
  }
}

// The parameters and result of a body: a lambda or function object with one
// const call operator, or a function pointer.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> {
  using result = R;
  using arguments = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using arguments = std::tuple<std::decay_t<A>...>;
};

template <typename R>
struct is_result : std::false_type {};
template <typename T>
struct is_result<common::Result<T>> : std::true_type {};

template <Command C, typename Args, std::size_t... I>
constexpr bool arguments_fit(std::index_sequence<I...>) {
  return (takes<std::tuple_element_t<I, Args>, spec(C).arguments[I].kind>() && ...);
}

template <typename T>
common::Status decode_argument(const common::json::Value& args, std::string_view command, const Argument& argument,
                               T& out) {
  const common::json::Value* v = args.is_object() ? args.find(argument.key) : nullptr;
  if (v == nullptr) {
    if constexpr (is_optional<T>::value) {
      out.reset();
      return {};
    } else {
      return common::Error(missing_key_text(command, argument.key));
    }
  }
  using common::json::decode;
  common::Status status = decode(*v, out);
  if (!status.ok()) return status.error().wrap(invalid_args_text(command, argument.key, status.error().message()));
  return {};
}

template <Command C, typename Args, std::size_t... I>
common::Status decode_arguments(const common::json::Value& args, Args& out, std::index_sequence<I...>) {
  common::Status status;
  // In table order; the first failure ends the decoding.
  ((status.ok() ? (void)(status = decode_argument(args, spec(C).name, spec(C).arguments[I], std::get<I>(out)))
                : (void)0),
   ...);
  return status;
}

inline void answer(platform::Reply& reply, common::Status status) {
  if (status.ok()) {
    reply.resolve("null");
  } else {
    reply.reject(status.error().message());
  }
}
template <typename T>
void answer(platform::Reply& reply, common::Result<T> result) {
  if (result.ok()) {
    reply.resolve(common::json::to_json(result.value()));
  } else {
    reply.reject(result.error().message());
  }
}
}  // namespace detail

// ---- the surface --------------------------------------------------------------

class CommandSurface {
 public:
  enum class Handled { Yes, No };

  // Both must outlive the surface and every command it has queued.
  CommandSurface(CommandThread& command_thread, common::ThreadPool& blocking_pool)
      : m_command_thread(command_thread), m_blocking_pool(blocking_pool) {}

  // Plugs in the body of command C, replacing an earlier one. Before the
  // first dispatch, on one thread.
  //
  // The body's parameters are the command's arguments in table order, taken
  // by value or by const reference, with the types of ArgumentKind (checked
  // when this compiles). It returns common::Status for a command whose result
  // is null, or common::Result<T> for a T that common::json can write (bool,
  // std::string, a record with its write()). An error's message is the
  // reply's error text as it is: a body that reports through the state's
  // failure path does so itself before it returns. Task bodies run on pool
  // threads, possibly several at once, so the body is called as const.
  template <Command C, typename Body>
  void set(Body body);

  bool has_body(Command command) const { return static_cast<bool>(m_entries[index(command)]); }
  // The commands still without a body, in table order.
  std::vector<Command> missing() const;

  // Any thread, normally the main thread (it never blocks). Handles the
  // command message or tells that it did not: a name that matches no command
  // or one without a body. When it is handled, `reply` has been taken (and
  // is answered at once or later, from another thread); when it is not,
  // `reply` is left to the caller.
  Handled dispatch(const platform::CommandRequest& request, platform::Reply& reply) const;

  // The dispatcher to install in the shell: dispatch, and "Command {name}
  // not found" for what it does not handle. The surface must outlive it.
  platform::CommandDispatcher invoke_handler() const;

 private:
  // A decoded command ready to run: runs the body and answers.
  using Job = std::function<void(platform::Reply&)>;
  // Decodes the arguments of a message into its job, or gives the argument error.
  using Prepare = std::function<common::Result<Job>(const common::json::Value& args)>;

  static constexpr std::size_t index(Command command) { return static_cast<std::size_t>(command); }

  CommandThread& m_command_thread;
  common::ThreadPool& m_blocking_pool;
  std::array<Prepare, kCommandCount> m_entries;
};

template <Command C, typename Body>
void CommandSurface::set(Body body) {
  using Args = typename detail::Signature<Body>::arguments;
  using Result = typename detail::Signature<Body>::result;
  constexpr std::size_t count = std::tuple_size_v<Args>;
  static_assert(count == spec(C).argument_count, "the body must take exactly the command's arguments");
  static_assert(detail::arguments_fit<C, Args>(std::make_index_sequence<count>()),
                "a parameter of the body does not have the type of its argument");
  static_assert(std::is_same_v<Result, common::Status> || detail::is_result<Result>::value,
                "a body returns common::Status or common::Result<T>");
  auto shared = std::make_shared<const Body>(std::move(body));
  m_entries[index(C)] = [shared](const common::json::Value& args) -> common::Result<Job> {
    Args decoded{};
    QV_TRY(detail::decode_arguments<C>(args, decoded, std::make_index_sequence<count>()));
    return Job([shared, decoded = std::move(decoded)](platform::Reply& reply) {
      try {
        detail::answer(reply, std::apply(*shared, decoded));
      } catch (...) {
        // A body must not throw; should one do so, its page still gets one
        // answer and the thread lives on.
        reply.reject("Command " + std::string(spec(C).name) + " failed");
      }
    });
  };
}

}  // namespace app
