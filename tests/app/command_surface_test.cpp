/*
 * Sends named messages with JSON arguments through a CommandSurface and checks what comes back,
 * which thread did the work and what happens on bad input. The fixture installs bodies that record
 * their decoded arguments as text, so one string compares both the decoding and the reply. A
 * message goes from dispatch to the command thread or the pool, runs its body there, and returns
 * through a platform::Reply that the helpers count and wait for. A table of commands drives the
 * broad checks, while later tests swap in their own bodies and use gates to hold a thread at a
 * known point. Objects that bodies or replies refer to must outlive the threads that run them,
 * which fixes the declaration order in several places.
 */
#include "app/command_surface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "context/permissions.h"

namespace {

using app::Command;
using app::CommandSurface;
using common::json::Value;

// The capture mode's enumeration lives with the application state; any
// enumeration with its own decode() stands in for it here.
enum class CaptureMode { screen, region };
// Found by argument-dependent lookup, since the enumeration and this function share a namespace.
// The two names, in this order, also end up in the error text that ArgumentErrors expects:
// "expected `screen` or `region`".
common::Status decode(const Value& v, CaptureMode& out) {
  return common::json::decode_enum(v, out, {{"screen", CaptureMode::screen}, {"region", CaptureMode::region}});
}

// ---- describing decoded arguments -----------------------------------------------

std::string describe(const std::string& s) { return s; }
// A string literal would pick this overload, because pointer to bool is a standard conversion and
// beats the one to std::string. Pass text as std::string.
std::string describe(bool b) { return b ? "true" : "false"; }
std::string describe(std::uint32_t n) { return std::to_string(n); }
// Anything other than chat prints as "dialogue", so a further enumerator would need a branch of
// its own to be told apart in the expected strings.
std::string describe(tracker::Mode m) { return m == tracker::Mode::chat ? "chat" : "dialogue"; }
std::string describe(CaptureMode m) { return m == CaptureMode::screen ? "screen" : "region"; }
std::string describe(appearance::DisplayStyle s) { return std::string(appearance::to_string(s)); }
// The kind goes in front because a display and a window can share a number: display 3 gives
// "display:3", window 7 gives "window:7".
std::string describe(const capture::Source& s) {
  return (s.kind == capture::SourceKind::Display ? "display:" : "window:") + std::to_string(s.id);
}
// std::map iterates in key order, so the text does not depend on the order of the keys in the
// message. A size above 1 means something already follows the opening brace, hence a comma:
// {HP=1,MP=2}. An empty map gives "{}".
std::string describe(const std::map<std::string, std::string>& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += (out.size() > 1 ? "," : "") + k + "=" + v;
  return out + "}";
}
// Prints the complete record, so values the reader filled in for absent fields show up in the
// expected strings too.
std::string describe(const preferences::Preferences& p) { return preferences::to_json(p); }
// Monitor, origin and size use different separators so that swapped fields are visible: monitor 2
// at 10,20 sized 300 by 40 gives "2:10,20,300x40".
std::string describe(const capture::Region& r) {
  return std::to_string(r.monitor) + ":" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
         std::to_string(r.width) + "x" + std::to_string(r.height);
}
std::string describe(const zone::Zone& z) { return common::json::to_json(z); }
// The inner call sees the overloads declared above this template, plus those that
// argument-dependent lookup finds. An overload for a type from another namespace must therefore
// stand above this point to work inside an optional.
template <typename T>
std::string describe(const std::optional<T>& v) {
  return v ? describe(*v) : "none";
}

// What every test body does: it notes its call and the thread it ran on, and
// answers with the name and its decoded arguments.
struct Calls {
  // The thread is kept beside the text because the same body is expected on different threads
  // depending on how its command runs.
  struct Call {
    std::string text;
    std::thread::id thread;
  };
  // Guards calls: bodies append from the command thread and from pool workers while the test
  // thread reads.
  std::mutex mutex;
  std::vector<Call> calls;

  template <typename... A>
  common::Result<std::string> note(std::string_view name, const A&... arguments) {
    std::string text(name);
    text += "(";
    // The fold below works through the arguments from left to right: it adds a separator, then the
    // described value, then clears this flag. The first argument gets no comma and later ones do;
    // with no arguments the fold does nothing and "name()" remains.
    bool first = true;
    ((text += (first ? "" : ","), text += describe(arguments), first = false), ...);
    text += ")";
    std::lock_guard lock(mutex);
    // The id is taken here, inside the body's own call, so it names the thread that ran the body
    // and not the one that dispatched the message.
    calls.push_back({text, std::this_thread::get_id()});
    return text;
  }
  // Returns a copy made under the lock, so a caller can look through it while bodies go on
  // recording.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// Each body holds the Calls object by reference, so it must outlive any thread that may still run
// one of them. The parameter list of each lambda spells out the types its command's arguments are
// decoded into, and the tests that follow depend on every command having a body here.
void set_recording_bodies(CommandSurface& s, Calls& c) {
  using C = Command;
  using R = common::Result<std::string>;
  using Text = const std::string&;
  s.set<C::Sources>([&c]() -> R { return c.note("sources"); });
  // The parameters stand in the order in which the arguments are read, which decides which error
  // is reported first. The two std::optional ones accept an absent key or null; for the others an
  // absent key is an error.
  s.set<C::Configure>([&c](Text target, const std::optional<std::string>& source_language, tracker::Mode mode,
                           CaptureMode capture_mode, appearance::DisplayStyle style, bool whole_window,
                           const std::optional<capture::Source>& source,
                           const std::map<std::string, std::string>& glossary) -> R {
    return c.note("configure", target, source_language, mode, capture_mode, style, whole_window, source, glossary);
  });
  s.set<C::GetStatus>([&c]() -> R { return c.note("get_status"); });
  s.set<C::SetDebugBoxes>([&c](bool enabled) -> R { return c.note("set_debug_boxes", enabled); });
  s.set<C::SetShortcutRecording>([&c](bool recording) -> R { return c.note("set_shortcut_recording", recording); });
  s.set<C::OverlayReady>([&c]() -> R { return c.note("overlay_ready"); });
  s.set<C::StartStop>([&c]() -> R { return c.note("start_stop"); });
  s.set<C::ScanScreen>([&c]() -> R { return c.note("scan_screen"); });
  s.set<C::OpenReply>([&c]() -> R { return c.note("open_reply"); });
  s.set<C::CloseReply>([&c](bool copied) -> R { return c.note("close_reply", copied); });
  s.set<C::GetPreferences>([&c]() -> R { return c.note("get_preferences"); });
  s.set<C::SavePreferences>(
      [&c](const preferences::Preferences& p) -> R { return c.note("save_preferences", p); });
  s.set<C::SelectRegion>([&c](std::uint32_t monitor) -> R { return c.note("select_region", monitor); });
  s.set<C::PickerReady>([&c]() -> R { return c.note("picker_ready"); });
  s.set<C::CancelPicker>([&c]() -> R { return c.note("cancel_picker"); });
  s.set<C::SaveRegion>([&c](const capture::Region& region) -> R { return c.note("save_region", region); });
  s.set<C::AdjustZone>([&c]() -> R { return c.note("adjust_zone"); });
  s.set<C::ZoneReady>([&c]() -> R { return c.note("zone_ready"); });
  // Takes its argument by value, as TranslateReply does below, while other bodies take const
  // references; set accepts both forms.
  s.set<C::SaveZone>([&c](zone::Zone z) -> R { return c.note("save_zone", z); });
  s.set<C::ManualZone>([&c]() -> R { return c.note("manual_zone"); });
  s.set<C::ResetAuto>([&c]() -> R { return c.note("reset_auto"); });
  s.set<C::BeginUpdateInstall>([&c]() -> R { return c.note("begin_update_install"); });
  s.set<C::CancelUpdateInstall>([&c]() -> R { return c.note("cancel_update_install"); });
  s.set<C::OpenPricing>([&c]() -> R { return c.note("open_pricing"); });
  s.set<C::OpenCaptureSettings>([&c]() -> R { return c.note("open_capture_settings"); });
  s.set<C::ClientError>([&c](Text stage) -> R { return c.note("client_error", stage); });
  s.set<C::AuthStart>([&c](Text email) -> R { return c.note("auth_start", email); });
  s.set<C::AuthVerify>([&c](Text email, Text code) -> R { return c.note("auth_verify", email, code); });
  s.set<C::AuthLogout>([&c](bool everywhere) -> R { return c.note("auth_logout", everywhere); });
  s.set<C::AccountRefresh>([&c]() -> R { return c.note("account_refresh"); });
  s.set<C::TranslateReply>([&c](std::string text) -> R { return c.note("translate_reply", text); });
}

// ---- calling the surface as the shell does ------------------------------------------

struct Outcome {
  // False means dispatch refused the message, in which case answers stays 0 and reply stays empty.
  bool handled = false;
  // Read after the queues have been drained, so a second answer to the same message shows up as 2.
  int answers = 0;
  // Also empty when a handled message got no answer in time, so tests check it before looking
  // inside.
  std::optional<common::Result<std::string>> reply;
};

// googletest builds a new fixture for each test, so a body replaced in one test does not leak into
// another. Tests either go through call(), which waits for the answer, or dispatch directly when
// they need several messages under way at once.
class Surface : public ::testing::Test {
 protected:
  Surface() { set_recording_bodies(surface, calls); }

  // Dispatches one message and waits for its reply (a catch-all wait, so a
  // missing reply fails instead of hanging).
  Outcome call(std::string name, std::string_view args_json) {
    // Text that does not parse records a failure and goes on with a null value, because reading
    // the value of a failed parse is not an option.
    auto args = common::json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    return call_with(std::move(name), args.ok() ? *args : Value());
  }
  // The counter and the promise live in a shared_ptr held by the reply's callback as well. If the
  // wait below gives up, an answer that comes later still has valid memory to write to.
  Outcome call_with(std::string name, Value args) {
    auto state = std::make_shared<std::pair<std::atomic<int>, std::promise<common::Result<std::string>>>>();
    platform::Reply reply(name, [state](common::Result<std::string> r) {
      // Only the first answer fulfils the promise, since a second set_value would throw
      // std::future_error. Later answers are merely counted.
      if (state->first.fetch_add(1) == 0) state->second.set_value(std::move(r));
    });
    auto got = state->second.get_future();
    Outcome out;
    // The name is copied because the messages below still use it, while the arguments are moved.
    // "settings" serves as the sending window for every call made this way.
    out.handled = surface.dispatch({"settings", name, std::move(args)}, reply) == CommandSurface::Handled::Yes;
    if (!out.handled) {
      // Whoever dispatches has to be able to answer a refused message itself, which is impossible
      // if the surface has already used up the reply.
      EXPECT_FALSE(reply.answered()) << name << ": an unhandled message keeps its reply";
      return out;
    }
    EXPECT_TRUE(reply.answered()) << name << ": a handled message takes its reply";
    // Ten seconds is a limit for failure and not a delay: the wait ends as soon as the answer
    // arrives.
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no reply";
      return out;
    }
    out.reply = got.get();
    // The first answer does not prove there is no second. Letting the queues move on before
    // reading the counter gives a duplicate the chance to be counted.
    drain();
    out.answers = state->first.load();
    return out;
  }
  // Waits until everything queued so far on both threads has run.
  void drain() {
    // The promises are locals captured by reference, so both waits must finish before this
    // returns. For the same reason, do not call it while a gate holds the command thread: the
    // marker posted there would wait behind the held body.
    std::promise<void> inline_done, task_done;
    commands.post([&] { inline_done.set_value(); });
    pool.submit([&] { task_done.set_value(); });
    inline_done.get_future().wait();
    task_done.get_future().wait();
  }

  Calls calls;  // first made, last gone: queued bodies may still note calls
  // Members are destroyed in reverse order, so the surface goes first, then the pool, then this
  // thread, and the call record last. The surface is built from references to the thread and the
  // pool and so has to follow them.
  app::CommandThread commands;
  // More than one worker is needed. One test holds a task on the pool and then uses call(), whose
  // drain submits a marker to the same pool; with a single worker that marker would be stuck
  // behind the held task.
  common::ThreadPool pool{3};
  CommandSurface surface{commands, pool};
};

// ---- the table ---------------------------------------------------------------------

struct Walk {
  const char* name;
  // Inline is checked as "ran on the command thread", Task as "ran on neither the command thread
  // nor the test thread".
  app::Runs runs;
  const char* args;      // a valid argument object, with a key the command does not know
  const char* decoded;   // what the body received
  // Each key is removed in turn from the valid arguments, and the command must then fail without
  // running its body.
  std::vector<const char*> required;  // the keys that must be present
  // Each key is tried twice, once removed and once set to null, and must reach the body as an
  // empty optional both times.
  std::vector<const char*> nullable;  // the keys that may be left out or null
};

// The list is built on first use and lives until the program ends, so references to its rows stay
// valid. Names are later compared as sets, so the order of the rows carries no meaning.
const std::vector<Walk>& walk() {
  using app::Runs;
  // Some rows test more than the name. select_region uses 4294967295, the largest 32-bit unsigned
  // value. save_preferences sends only an opacity and an unknown "theme", and expects the other
  // fields to come back with default values. translate_reply keeps its outer spaces and inner
  // quotes, so a reader that trimmed the text would fail.
  static const std::vector<Walk> table = {
      {"sources", Runs::Inline, R"({"x":1})", "sources()", {}, {}},
      {"configure", Runs::Inline,
       R"({"target":"ko","sourceLanguage":"ja","mode":"dialogue","captureMode":"region","displayStyle":"below",)"
       R"("wholeWindow":true,"source":{"kind":"window","id":7},"glossary":{"HP":"체력","MP":"마나"},"extra":[1]})",
       "configure(ko,ja,dialogue,region,below,true,window:7,{HP=체력,MP=마나})",
       {"target", "mode", "captureMode", "displayStyle", "wholeWindow", "glossary"},
       {"sourceLanguage", "source"}},
      {"get_status", Runs::Inline, R"({"x":1})", "get_status()", {}, {}},
      {"set_debug_boxes", Runs::Inline, R"({"enabled":true,"x":1})", "set_debug_boxes(true)", {"enabled"}, {}},
      {"set_shortcut_recording", Runs::Inline, R"({"recording":false,"x":1})", "set_shortcut_recording(false)",
       {"recording"}, {}},
      {"overlay_ready", Runs::Inline, R"({"x":1})", "overlay_ready()", {}, {}},
      {"start_stop", Runs::Inline, R"({"x":1})", "start_stop()", {}, {}},
      {"scan_screen", Runs::Inline, R"({"x":1})", "scan_screen()", {}, {}},
      {"open_reply", Runs::Inline, R"({"x":1})", "open_reply()", {}, {}},
      {"close_reply", Runs::Inline, R"({"copied":true,"x":1})", "close_reply(true)", {"copied"}, {}},
      {"get_preferences", Runs::Inline, R"({"x":1})", "get_preferences()", {}, {}},
      {"save_preferences", Runs::Inline, R"({"preferences":{"opacity":0.5,"theme":"x"},"x":1})",
       R"(save_preferences({"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],"font_size":20.0,)"
       R"("opacity":0.5,"indicator":true}))",
       {"preferences"}, {}},
      {"select_region", Runs::Task, R"({"monitor":4294967295,"x":1})", "select_region(4294967295)", {"monitor"}, {}},
      {"picker_ready", Runs::Inline, R"({"x":1})", "picker_ready()", {}, {}},
      {"cancel_picker", Runs::Inline, R"({"x":1})", "cancel_picker()", {}, {}},
      {"save_region", Runs::Inline, R"({"region":{"monitor":2,"x":10,"y":20,"width":300,"height":40},"x":1})",
       "save_region(2:10,20,300x40)", {"region"}, {}},
      {"adjust_zone", Runs::Task, R"({"x":1})", "adjust_zone()", {}, {}},
      {"zone_ready", Runs::Inline, R"({"x":1})", "zone_ready()", {}, {}},
      {"save_zone", Runs::Inline, R"({"zone":{"x":0.1,"y":0.6,"width":0.8,"height":0.4},"x":1})",
       R"(save_zone({"x":0.1,"y":0.6,"width":0.8,"height":0.4}))", {"zone"}, {}},
      {"manual_zone", Runs::Inline, R"({"x":1})", "manual_zone()", {}, {}},
      {"reset_auto", Runs::Inline, R"({"x":1})", "reset_auto()", {}, {}},
      {"begin_update_install", Runs::Inline, R"({"x":1})", "begin_update_install()", {}, {}},
      {"cancel_update_install", Runs::Inline, R"({"x":1})", "cancel_update_install()", {}, {}},
      {"open_pricing", Runs::Inline, R"({"x":1})", "open_pricing()", {}, {}},
      {"open_capture_settings", Runs::Inline, R"({"x":1})", "open_capture_settings()", {}, {}},
      {"client_error", Runs::Inline, R"({"stage":"picker-init","x":1})", "client_error(picker-init)", {"stage"}, {}},
      {"auth_start", Runs::Task, R"({"email":"a@b.c","x":1})", "auth_start(a@b.c)", {"email"}, {}},
      {"auth_verify", Runs::Task, R"({"email":"a@b.c","code":"123456","x":1})", "auth_verify(a@b.c,123456)",
       {"email", "code"}, {}},
      {"auth_logout", Runs::Task, R"({"everywhere":false,"x":1})", "auth_logout(false)", {"everywhere"}, {}},
      {"account_refresh", Runs::Task, R"({"x":1})", "account_refresh()", {}, {}},
      {"translate_reply", Runs::Task, R"({"text":"  안녕 \"x\"  ","x":1})", "translate_reply(  안녕 \"x\"  )",
       {"text"}, {}},
  };
  return table;
}

// Takes the object by value, so the caller's valid arguments stay intact for the next key. Every
// member with that key goes, which leaves no duplicate behind to satisfy the command.
Value without(Value object, std::string_view key) {
  auto& members = object.members();
  std::erase_if(members, [&](const auto& m) { return m.first == key; });
  return object;
}
// Changes its own copy as well. A key that is present but null is a different case from an absent
// one: a required boolean reports a wrong type for the first and a missing key for the second.
Value with_null(Value object, std::string_view key) {
  object.set(std::string(key), Value());
  return object;
}

// Sends each row's valid message first, then variants of it with single keys removed or nulled,
// and finally compares the names used here with two other lists of commands.
TEST_F(Surface, EveryCommandByNameWithItsArgumentsAndWhereItRuns) {
  // The fixed number makes a command added or dropped elsewhere show up here, so it changes
  // together with the table.
  ASSERT_EQ(walk().size(), 31u);
  std::set<std::string> names;
  for (const Walk& w : walk()) {
    names.insert(w.name);
    auto out = call(w.name, w.args);
    ASSERT_TRUE(out.handled) << w.name;
    ASSERT_TRUE(out.reply && out.reply->ok()) << w.name;
    // The first star opens the optional and the second the Result. The body returned a string and
    // replies carry JSON, so the expected text is the quoted form.
    EXPECT_EQ(**out.reply, common::json::quote(w.decoded)) << w.name;
    EXPECT_EQ(out.answers, 1) << w.name;
    // The last entry belongs to this row, because call() has waited for the answer and nothing
    // else is being dispatched.
    auto seen = calls.taken();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().text, w.decoded);
    if (w.runs == app::Runs::Inline) {
      EXPECT_EQ(seen.back().thread, commands.id()) << w.name << " runs on the command thread";
    } else {
      EXPECT_NE(seen.back().thread, commands.id()) << w.name << " runs on the blocking pool";
      // Also rules out the test's own thread, which would mean that dispatch had run the body
      // itself before returning.
      EXPECT_NE(seen.back().thread, std::this_thread::get_id()) << w.name;
    }

    // The parse result is opened without a check because call() has already parsed the same text
    // for this row.
    auto valid = *common::json::parse(w.args);
    for (const char* key : w.required) {
      // The count is compared again after the failing call. An error reply alone would not show
      // that the body was skipped.
      const std::size_t before = calls.taken().size();
      auto missing = call_with(w.name, without(valid, key));
      ASSERT_TRUE(missing.reply && !missing.reply->ok()) << w.name << " without " << key;
      EXPECT_EQ(missing.reply->error().message(),
                std::string("command ") + w.name + " missing required key " + key);
      EXPECT_EQ(calls.taken().size(), before) << w.name << " ran without " << key;
    }
    for (const char* key : w.nullable) {
      for (const Value& args : {without(valid, key), with_null(valid, key)}) {
        auto out = call_with(w.name, args);
        ASSERT_TRUE(out.reply && out.reply->ok()) << w.name << " " << key;
        // Searching for ",none," works because both nullable arguments of configure sit between
        // others. Without sourceLanguage the text begins "configure(ko,none,dialogue". A nullable
        // argument in first or last place would need another check.
        EXPECT_NE(calls.taken().back().text.find(",none,"), std::string::npos) << calls.taken().back().text;
      }
    }
  }
  // The set drops repeats, so a row listed twice in place of another command makes this fall below
  // 31.
  EXPECT_EQ(names.size(), 31u);
  // The surface's names are exactly the commands of the permission table.
  std::set<std::string> table_names, granted;
  // Three lists have to agree: the rows above, kCommands and the commands of the standard
  // permission table. Comparing whole sets catches a missing name as well as an extra one.
  for (const app::CommandSpec& c : app::kCommands) table_names.emplace(c.name);
  const auto permissions = context::PermissionTable::standard();
  for (const auto& [name, grant] : permissions.commands()) granted.insert(name);
  EXPECT_EQ(table_names, names);
  EXPECT_EQ(granted, names);
  EXPECT_TRUE(surface.missing().empty());
}

// Tries near misses of real names: other case, added spaces, a missing or added character, a
// hyphen, a non-ASCII ending. None may be trimmed, folded or completed to a command.
TEST_F(Surface, NamesMatchByteForByte) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes: "get_status\0"s has 11 characters, whereas a plain
  // literal would end at the zero and become the real name. These entries catch a comparison that
  // stops at the first zero byte.
  for (const std::string& name :
       {"Sources"s, "sources "s, " sources"s, "source"s, ""s, "SOURCES"s, "get-status"s, "getstatus"s, "get_status\n"s,
        "get_status\0"s, "get_statu\xC5\x9B"s, "set_shortcut_recording_"s, "et_shortcut_recording"s,
        "select_regio"s, "sources\0x"s, "window.hide"s}) {
    auto out = call(name, "{}");
    EXPECT_FALSE(out.handled) << name;
  }
  EXPECT_TRUE(calls.taken().empty()) << "no body ran";
  // The shell's dispatcher answers what is not handled.
  std::optional<common::Result<std::string>> answer;
  // The answer is stored in a local and checked on the next statement with no wait, so the handler
  // has to reply to an unknown command before it returns.
  surface.invoke_handler()({"toast", "Sources", Value::object()},
                           platform::Reply("Sources", [&](common::Result<std::string> r) { answer = std::move(r); }));
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().message(), "Command Sources not found");
}

// Uses a bare surface instead of the fixture, because the fixture gives every command a body and
// leaves nothing missing.
TEST(SurfaceBodies, ACommandWithoutABodyIsNotFound) {
  app::CommandThread commands;
  common::ThreadPool pool{1};
  CommandSurface surface{commands, pool};
  EXPECT_EQ(surface.missing().size(), 31u);
  // Setting one body must lower the missing count by exactly one, from 31 to 30.
  surface.set<Command::GetStatus>([] { return common::Result<bool>(true); });
  EXPECT_EQ(surface.missing().size(), 30u);
  EXPECT_TRUE(surface.has_body(Command::GetStatus));
  std::vector<std::string> answers;
  auto sink = [&](common::Result<std::string> r) { answers.push_back(r.ok() ? *r : "error: " + r.error().message()); };
  auto shell = surface.invoke_handler();
  // "sources" is a real command name that has no body here. The sender gets the same kind of
  // answer as for an unknown name, and gets it before the call returns, as the plain vector read
  // below requires.
  shell({"settings", "sources", Value::object()}, platform::Reply("sources", sink));
  EXPECT_EQ(answers, (std::vector<std::string>{"error: Command sources not found"}));
}

// Each case must be handled, fail with the expected text, be answered once and leave the recorded
// calls empty.
TEST_F(Surface, ArgumentErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;  // the reply starts with it; the reader may add where the value stands
  };
  // A valid "configure" with one argument replaced.
  const Value configure_base = *common::json::parse(
      R"({"target":"ko","sourceLanguage":null,"mode":"chat","captureMode":"screen","displayStyle":"cover",)"
      R"("wholeWindow":false,"source":null,"glossary":{}})");
  // Copies the base, puts one value in place and returns the JSON text. The value is itself JSON,
  // so a string needs its own quotes inside the raw literal: R"("zone")" is the string zone, while
  // 5 is a number.
  auto configure = [&](std::string key, std::string_view value) {
    Value args = configure_base;
    args.set(std::move(key), *common::json::parse(value));
    return common::json::to_string(args);
  };
  // Has a bad mode and no target. The expected error names target, because arguments are read in
  // order and reading stops at the first failure.
  const std::string target_bad_mode = R"({"mode":"x"})";
  // The cases below refer to these strings by index and keep pointers to their characters. The
  // array must therefore stay alive for the whole loop, and an entry inserted in the middle shifts
  // the indexes after it; appending at the end does not.
  const std::string configure_cases[] = {
      configure("target", "5"),
      configure("sourceLanguage", "7"),
      configure("mode", R"("zone")"),
      configure("mode", R"("Chat")"),
      configure("mode", R"({"chat":1})"),
      configure("mode", R"({"chat":null,"dialogue":null})"),
      configure("captureMode", R"("window")"),
      configure("displayStyle", R"("Cover")"),
      configure("wholeWindow", R"("true")"),
      configure("wholeWindow", "1"),
      configure("wholeWindow", "null"),
      configure("source", R"("window")"),
      configure("source", R"({"kind":"screen","id":1})"),
      configure("source", R"({"kind":"window","id":-1})"),
      configure("glossary", R"({"HP":1})"),
      configure("glossary", "null"),
      configure("glossary", R"(["HP"])"),
  };
  // The numbers sit at the edges of the rule: 4294967296 is one past the 32-bit maximum, -1 is one
  // below zero, and 1.0 is refused for being written as floating point although its value is
  // whole. A gap inside a record reads "missing field", while an absent argument reads "missing
  // required key". A repeated field inside a zone or preferences record is an error, unlike a
  // repeated argument, where the later one counts.
  const Case cases[] = {
      // the first failing argument in table order
      {"configure", "{}", "command configure missing required key target"},
      {"configure", target_bad_mode.c_str(), "command configure missing required key target"},
      {"configure", R"({"target":"ko","mode":"x","captureMode":"window"})",
       "invalid args `mode` for command `configure`: unknown variant `x`, expected `chat` or `dialogue`"},
      {"configure", configure_cases[0].c_str(),
       "invalid args `target` for command `configure`: invalid type: integer `5`, expected a string"},
      {"configure", configure_cases[1].c_str(),
       "invalid args `sourceLanguage` for command `configure`: invalid type: integer `7`, expected a string"},
      {"configure", configure_cases[2].c_str(),
       "invalid args `mode` for command `configure`: unknown variant `zone`, expected `chat` or `dialogue`"},
      {"configure", configure_cases[3].c_str(),
       "invalid args `mode` for command `configure`: unknown variant `Chat`, expected `chat` or `dialogue`"},
      {"configure", configure_cases[4].c_str(), "invalid args `mode` for command `configure`: invalid type: map"},
      {"configure", configure_cases[5].c_str(), "invalid args `mode` for command `configure`: invalid type: map"},
      {"configure", configure_cases[6].c_str(),
       "invalid args `captureMode` for command `configure`: unknown variant `window`, expected `screen` or `region`"},
      {"configure", configure_cases[7].c_str(),
       "invalid args `displayStyle` for command `configure`: unknown variant `Cover`, expected one of `cover`, "
       "`subtitle`, `below`"},
      {"configure", configure_cases[8].c_str(),
       "invalid args `wholeWindow` for command `configure`: invalid type: string \"true\", expected a boolean"},
      {"configure", configure_cases[9].c_str(),
       "invalid args `wholeWindow` for command `configure`: invalid type: integer `1`, expected a boolean"},
      {"configure", configure_cases[10].c_str(),
       "invalid args `wholeWindow` for command `configure`: invalid type: null, expected a boolean"},
      {"configure", configure_cases[11].c_str(),
       "invalid args `source` for command `configure`: invalid type: string \"window\""},
      {"configure", configure_cases[12].c_str(),
       "invalid args `source` for command `configure`: unknown variant `screen`, expected `display` or `window`"},
      {"configure", configure_cases[13].c_str(),
       "invalid args `source` for command `configure`: invalid value: integer `-1`, expected u32"},
      {"configure", configure_cases[14].c_str(),
       "invalid args `glossary` for command `configure`: invalid type: integer `1`, expected a string"},
      {"configure", configure_cases[15].c_str(),
       "invalid args `glossary` for command `configure`: invalid type: null, expected a map"},
      {"configure", configure_cases[16].c_str(),
       "invalid args `glossary` for command `configure`: invalid type: sequence, expected a map"},
      // unsigned 32-bit integers
      {"select_region", R"({"monitor":4294967296})",
       "invalid args `monitor` for command `select_region`: invalid value: integer `4294967296`, expected u32"},
      {"select_region", R"({"monitor":-1})",
       "invalid args `monitor` for command `select_region`: invalid value: integer `-1`, expected u32"},
      {"select_region", R"({"monitor":18446744073709551615})",
       "invalid args `monitor` for command `select_region`: invalid value: integer `18446744073709551615`, "
       "expected u32"},
      {"select_region", R"({"monitor":1.5})",
       "invalid args `monitor` for command `select_region`: invalid type: floating point `1.5`, expected u32"},
      {"select_region", R"({"monitor":1.0})",
       "invalid args `monitor` for command `select_region`: invalid type: floating point `1.0`, expected u32"},
      {"select_region", R"({"monitor":"1"})",
       "invalid args `monitor` for command `select_region`: invalid type: string \"1\", expected u32"},
      {"select_region", R"({"monitor":null})",
       "invalid args `monitor` for command `select_region`: invalid type: null, expected u32"},
      {"save_region", R"({"region":{"monitor":1,"x":-5,"y":0,"width":10,"height":10}})",
       "invalid args `region` for command `save_region`: invalid value: integer `-5`, expected u32"},
      {"save_region", R"({"region":{"monitor":1,"x":0,"y":0,"width":10}})",
       "invalid args `region` for command `save_region`: missing field `height`"},
      // strict booleans
      {"set_debug_boxes", R"({"enabled":1})",
       "invalid args `enabled` for command `set_debug_boxes`: invalid type: integer `1`, expected a boolean"},
      {"set_debug_boxes", R"({"enabled":"false"})",
       "invalid args `enabled` for command `set_debug_boxes`: invalid type: string \"false\", expected a boolean"},
      {"set_shortcut_recording", R"({"recording":0})",
       "invalid args `recording` for command `set_shortcut_recording`: invalid type: integer `0`, expected a boolean"},
      {"close_reply", R"({"copied":null})",
       "invalid args `copied` for command `close_reply`: invalid type: null, expected a boolean"},
      {"auth_logout", R"({"everywhere":[]})",
       "invalid args `everywhere` for command `auth_logout`: invalid type: sequence, expected a boolean"},
      // texts
      {"client_error", R"({"stage":5})",
       "invalid args `stage` for command `client_error`: invalid type: integer `5`, expected a string"},
      {"auth_verify", R"({"email":"a@b.c","code":123456})",
       "invalid args `code` for command `auth_verify`: invalid type: integer `123456`, expected a string"},
      {"auth_verify", R"({"code":"1"})", "command auth_verify missing required key email"},
      {"translate_reply", R"({"text":null})",
       "invalid args `text` for command `translate_reply`: invalid type: null, expected a string"},
      {"auth_start", R"({"Email":"a@b.c"})", "command auth_start missing required key email"},
      // records
      {"save_zone", R"({"zone":"0.1,0.2,0.3,0.4"})",
       "invalid args `zone` for command `save_zone`: invalid type: string \"0.1,0.2,0.3,0.4\""},
      {"save_zone", R"({"zone":{"x":0.1,"y":0.1,"width":0.5,"height":0.5,"x":0.2}})",
       "invalid args `zone` for command `save_zone`: duplicate field `x`"},
      {"save_preferences", R"({"preferences":"defaults"})",
       "invalid args `preferences` for command `save_preferences`: invalid type: string \"defaults\""},
      {"save_preferences", R"({"preferences":{"font_size":20,"font_size":21}})",
       "invalid args `preferences` for command `save_preferences`: duplicate field `font_size`"},
      {"save_preferences", R"({"preferences":{"shortcuts":["Alt+Shift+T","Alt+Shift+S"]}})",
       "invalid args `preferences` for command `save_preferences`: invalid length 2, expected an array of length 3"},
      {"save_preferences", R"({"preferences":{"indicator":"yes"}})",
       "invalid args `preferences` for command `save_preferences`: invalid type: string \"yes\", expected a boolean"},
      {"save_preferences", R"({"preferences":null})",
       "invalid args `preferences` for command `save_preferences`: invalid type: null"},
  };
  for (const Case& c : cases) {
    auto out = call(c.name, c.args);
    ASSERT_TRUE(out.handled) << c.name;
    ASSERT_TRUE(out.reply) << c.name << " " << c.args;
    // The streamed text is evaluated only when the assertion fails, and then the reply holds a
    // value that can be printed.
    ASSERT_FALSE(out.reply->ok()) << c.name << " " << c.args << " gave " << **out.reply;
    const std::string& message = out.reply->error().message();
    // rfind with position 0 can match only at the start, which makes this a prefix test without a
    // search through the rest.
    EXPECT_EQ(message.rfind(c.error, 0), 0u) << c.args << "\n  got " << message << "\n want " << c.error;
    // Whatever follows the reader's message is where the value stands.
    const std::string rest = message.substr(std::min(message.size(), std::string_view(c.error).size()));
    // Two endings are accepted: the "expected" part, which some cases such as "invalid type: map"
    // leave out, and a position starting with " at line ". Any other tail counts as a changed
    // message.
    if (!rest.empty() && rest.rfind(", expected", 0) != 0 && rest.rfind(" at line ", 0) != 0)
      ADD_FAILURE() << c.args << ": " << message;
    EXPECT_EQ(out.answers, 1);
  }
  // Checked once after the loop, since a call recorded by any case stays in the list. front() is
  // reached only on failure, when the list is not empty.
  EXPECT_TRUE(calls.taken().empty()) << calls.taken().front().text;
}

// The counterpart of ArgumentErrors: unusual but valid spellings, each compared with the decoded
// text that the recording body returns.
TEST_F(Surface, AcceptedArgumentForms) {
  struct Case {
    const char* name;
    const char* args;
    const char* decoded;
  };
  // Records may also be written as arrays, read in field order: [1,2,3,4,5] is monitor 1, x 2, y
  // 3, width 4, height 5. A preferences array may stop early, so [["A","B","C"],14] sets the
  // shortcuts and font size and leaves opacity at 0.82 and the indicator on. Whole numbers in a
  // zone become floating point and print as 0.0 and 1.0.
  const Case cases[] = {
      // the one-member object form of a unit variant
      {"configure",
       R"({"target":"en","mode":{"chat":null},"captureMode":{"screen":null},"displayStyle":{"subtitle":null},)"
       R"("wholeWindow":false,"glossary":{}})",
       "configure(en,none,chat,screen,subtitle,false,none,{})"},
      // the later of two equal keys counts
      {"configure",
       R"({"target":"x","target":"zh-TW","sourceLanguage":"auto","mode":"chat","captureMode":"screen",)"
       R"("displayStyle":"cover","wholeWindow":true,"source":["display",3],"glossary":{"a":"1","a":"2"}})",
       "configure(zh-TW,auto,chat,screen,cover,true,display:3,{a=2})"},
      {"select_region", R"({"monitor":0})", "select_region(0)"},
      {"save_zone", R"({"zone":[0,0,1,1]})", R"(save_zone({"x":0.0,"y":0.0,"width":1.0,"height":1.0}))"},
      {"save_region", R"({"region":[1,2,3,4,5]})", "save_region(1:2,3,4x5)"},
      // reading does not validate: the body decides
      {"save_preferences", R"({"preferences":{"font_size":50,"shortcuts":["T","T","T"]}})",
       R"(save_preferences({"shortcuts":["T","T","T"],"font_size":50.0,"opacity":0.82,"indicator":true}))"},
      {"save_preferences", R"({"preferences":[["A","B","C"],14]})",
       R"(save_preferences({"shortcuts":["A","B","C"],"font_size":14.0,"opacity":0.82,"indicator":true}))"},
      {"translate_reply", R"({"text":""})", "translate_reply()"},
  };
  for (const Case& c : cases) {
    auto out = call(c.name, c.args);
    ASSERT_TRUE(out.reply && out.reply->ok()) << c.args << ": " << out.reply->error().message();
    EXPECT_EQ(**out.reply, common::json::quote(c.decoded)) << c.args;
  }
  // Arguments that are no object: commands without arguments still run,
  // others miss their first key.
  auto bare = call_with("get_status", Value());
  ASSERT_TRUE(bare.reply && bare.reply->ok());
  auto keyed = call_with("client_error", Value::array());
  ASSERT_TRUE(keyed.reply && !keyed.reply->ok());
  EXPECT_EQ(keyed.reply->error().message(), "command client_error missing required key stage");
}

// Replaces the recording bodies with ones of various return types and checks the exact JSON text
// of each reply. An error travels as its bare message, without JSON quoting.
TEST_F(Surface, RepliesCarryTheBodysResultAsJsonOrItsErrorText) {
  using C = Command;
  // Setting a body again replaces the one the fixture installed, and the new one may return
  // another type. False is a successful result here and must not be taken for a failure.
  surface.set<C::StartStop>([] { return common::Result<bool>(false); });
  surface.set<C::ManualZone>([] { return common::Result<bool>(true); });
  // A successful Status has no value to carry, so its reply is the JSON text null.
  surface.set<C::OverlayReady>([] { return common::Status(); });
  surface.set<C::ScanScreen>([] { return common::Status(common::Error("Start translating first")); });
  surface.set<C::GetPreferences>([] { return common::Result<preferences::Preferences>(preferences::Preferences::defaults()); });
  surface.set<C::Sources>([] {
    return common::Result<std::vector<capture::SourceChoice>>(std::vector<capture::SourceChoice>{
        {capture::Source::display(1), "Display 1", false}, {capture::Source::window(42), "Game — Chat", true}});
  });
  // The added quotes and newline need escaping in JSON, so a reply passed on raw would differ from
  // the expected text. The same body also gives an error for empty input, which covers both
  // outcomes of one command.
  surface.set<C::TranslateReply>([](const std::string& text) {
    if (text.empty()) return common::Result<std::string>(common::Error("translation_paused"));
    return common::Result<std::string>("\"" + text + "\"\n");
  });
  // The exception must not escape the command thread. The sender sees a fixed text with the
  // command's name, and "boom" does not appear in it. The return type is spelled out because a
  // lambda that only throws would otherwise be deduced as void.
  surface.set<C::OpenPricing>([]() -> common::Status { throw std::runtime_error("boom"); });
  struct Case {
    const char* name;
    const char* args;
    const char* resolved;  // "" when the reply is an error
    const char* error;
  };
  const Case cases[] = {
      {"start_stop", "{}", "false", ""},
      {"manual_zone", "{}", "true", ""},
      {"overlay_ready", "{}", "null", ""},
      {"scan_screen", "{}", "", "Start translating first"},
      {"get_preferences", "{}",
       R"({"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],"font_size":20.0,"opacity":0.82,"indicator":true})",
       ""},
      {"sources", "{}",
       R"([{"source":{"kind":"display","id":1},"label":"Display 1","suggested":false},)"
       R"({"source":{"kind":"window","id":42},"label":"Game — Chat","suggested":true}])",
       ""},
      {"translate_reply", R"({"text":"안녕"})", R"("\"안녕\"\n")", ""},
      {"translate_reply", R"({"text":""})", "", "translation_paused"},
      {"open_pricing", "{}", "", "Command open_pricing failed"},
  };
  for (const Case& c : cases) {
    auto out = call(c.name, c.args);
    ASSERT_TRUE(out.reply) << c.name;
    EXPECT_EQ(out.answers, 1) << c.name;
    if (*c.resolved) {
      ASSERT_TRUE(out.reply->ok()) << c.name << ": " << out.reply->error().message();
      EXPECT_EQ(**out.reply, c.resolved) << c.name;
    } else {
      ASSERT_FALSE(out.reply->ok()) << c.name;
      EXPECT_EQ(out.reply->error().message(), c.error) << c.name;
    }
  }
}

// A gate that a body waits on until the test opens it.
class Gate {
 public:
  // The flag stays set once opened, so a body that arrives at wait() later passes straight
  // through. There is no way to shut the gate again.
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // False if the gate stayed shut for the catch-all time.
  bool wait() {
    std::unique_lock lock(m_mutex);
    // The condition is tested before sleeping and after each wake-up, so neither an early open()
    // nor a spurious wake-up gives a wrong result.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
};

// Replies of messages dispatched without waiting.
struct Replies {
  std::mutex mutex;
  std::condition_variable changed;
  // Kept in order of arrival, as "name=json" or "name=error:message". Several tests rely on that
  // order.
  std::vector<std::string> seen;
  // The callback keeps a pointer to this object, so it must outlive every reply it has made. The
  // name is captured by copy, since the answer comes after this function has returned.
  platform::Reply make(std::string name) {
    return platform::Reply(name, [this, name](common::Result<std::string> r) {
      std::lock_guard lock(mutex);
      seen.push_back(name + "=" + (r.ok() ? *r : "error:" + r.error().message()));
      changed.notify_all();
    });
  }
  // Returns once at least this many replies are in, and false after ten seconds. Surplus replies
  // do not make it fail, so a test that cares about the exact number compares the size itself.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() >= count; });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Holds the command thread with one message, queues 200 more behind it, then lets go and checks
// their order and that no two bodies overlapped.
TEST_F(Surface, InlineBodiesRunOneAtATimeInTheOrderReceived) {
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::mutex order_mutex;
  std::vector<std::string> order;
  auto body = [&](const std::string& stage) {
    // fetch_add returns the value before the increment, so anything but 0 means another body is
    // between this line and the matching fetch_sub.
    if (running.fetch_add(1) != 0) ++overlaps;
    {
      std::lock_guard lock(order_mutex);
      order.push_back(stage);
    }
    // Gives other threads a chance to run while this body still counts as running, which makes an
    // overlap more likely to be seen.
    std::this_thread::yield();
    running.fetch_sub(1);
    return common::Status();
  };
  surface.set<Command::ClientError>(body);
  Gate first_gate;
  surface.set<Command::GetStatus>([&] {
    first_gate.wait();  // holds the command thread while more arrive
    return common::Result<bool>(true);
  });
  Replies replies;
  platform::Reply first = replies.make("get_status");
  // Must be dispatched before the loop, so that the messages that follow pile up behind the held
  // body instead of running as they come.
  ASSERT_EQ(surface.dispatch({"settings", "get_status", Value::object()}, first), CommandSurface::Handled::Yes);
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    Value args = Value::object();
    // The number travels as text because the command expects a string; it is what shows the order
    // of execution afterwards.
    args.set("stage", std::to_string(i));
    platform::Reply reply = replies.make("client_error");
    // Dispatch never waits for a body: the command thread is still held.
    ASSERT_EQ(surface.dispatch({"settings", "client_error", args}, reply), CommandSurface::Handled::Yes);
  }
  // With the command thread held by the first message, an answer here would mean that a later body
  // had overtaken it.
  EXPECT_TRUE(replies.taken().empty());
  first_gate.open();
  // One reply for the held message and 200 for the queued ones, 201 in total.
  ASSERT_TRUE(replies.wait_for(kCount + 1));
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(std::to_string(i));
  // order is read without its mutex. A reply carries its body's result and so comes after the
  // append, and the wait above has already seen all 201 replies.
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(replies.taken().front(), "get_status=true");
  // Lets both threads run on before the second count, since wait_for would have accepted more
  // replies than asked for.
  drain();
  EXPECT_EQ(replies.taken().size(), static_cast<std::size_t>(kCount + 1)) << "one reply each";
}

// Holds a pool task while an inline command runs, then holds an inline command while a task runs,
// to show that neither side waits for the other.
TEST_F(Surface, TasksRunOnThePoolBesideTheCommandThread) {
  Gate task_gate, inline_gate;
  // Tells the test that the task has started and on which thread. It can be fulfilled once, so
  // this body is meant to run a single time.
  std::promise<std::thread::id> task_thread;
  surface.set<Command::TranslateReply>([&](const std::string& text) {
    task_thread.set_value(std::this_thread::get_id());
    // A gate that is not opened in time turns into an error reply, which makes the comparison
    // below fail instead of blocking the pool for good.
    if (!task_gate.wait()) return common::Result<std::string>(common::Error("gate"));
    return common::Result<std::string>(text);
  });
  surface.set<Command::ZoneReady>([&] {
    if (!inline_gate.wait()) return common::Status(common::Error("gate"));
    return common::Status();
  });
  Replies replies;
  // A task held on the pool does not hold up inline commands...
  platform::Reply task = replies.make("translate_reply");
  Value args = Value::object();
  args.set("text", "hi");
  ASSERT_EQ(surface.dispatch({"reply", "translate_reply", args}, task), CommandSurface::Handled::Yes);
  auto thread = task_thread.get_future();
  // Waiting for the task to start matters: without it get_status could finish before the task was
  // running, and the test would show nothing about the two side by side.
  ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(thread.get(), commands.id());
  // Besides the reply this needs a free worker for the drain inside call(), which the pool has
  // while one task is held.
  auto status = call("get_status", "{}");
  ASSERT_TRUE(status.reply && status.reply->ok());
  EXPECT_EQ(calls.taken().back().thread, commands.id());
  EXPECT_TRUE(replies.taken().empty()) << "the task is still held";

  // ...and an inline command held on the command thread does not hold up tasks.
  platform::Reply held = replies.make("zone_ready");
  // From here until inline_gate opens the command thread is occupied. The steps in between use
  // dispatch and wait_for, because call() would drain and get stuck on that thread.
  ASSERT_EQ(surface.dispatch({"zone-editor", "zone_ready", Value::object()}, held), CommandSurface::Handled::Yes);
  task_gate.open();
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken(), (std::vector<std::string>{R"(translate_reply="hi")"}));
  platform::Reply refresh = replies.make("account_refresh");
  ASSERT_EQ(surface.dispatch({"settings", "account_refresh", Value::object()}, refresh), CommandSurface::Handled::Yes);
  ASSERT_TRUE(replies.wait_for(2));
  // The raw string needs the delimiter x because its text contains a closing parenthesis followed
  // by a quote, which would end a plain R"( ) literal too early.
  EXPECT_EQ(replies.taken().back(), R"x(account_refresh="account_refresh()")x") << "zone_ready is still held";
  inline_gate.open();
  ASSERT_TRUE(replies.wait_for(3));
  EXPECT_EQ(replies.taken().back(), "zone_ready=null");
}

// Leaves the inner block while messages may still be queued, and expects each of them to be
// answered by the time the block has ended.
TEST(SurfaceLifetime, QueuedCommandsAreAnsweredWhenTheThreadsStop) {
  // Declared outside the block because answers can still arrive while the thread and the pool are
  // being destroyed.
  Replies replies;
  {
    // Comes first in the block so that it is destroyed last: the body waiting on it runs on a
    // thread that stops later than the surface is destroyed.
    Gate gate;
    app::CommandThread commands;
    common::ThreadPool pool{1};
    CommandSurface surface{commands, pool};
    surface.set<Command::OverlayReady>([&] {
      gate.wait();
      return common::Status();
    });
    surface.set<Command::PickerReady>([] { return common::Status(); });
    // The first message occupies the command thread, which leaves the two picker_ready messages in
    // its queue. The same name is sent twice to show that equal messages are not merged.
    for (const char* name : {"overlay_ready", "picker_ready", "picker_ready"}) {
      platform::Reply reply = replies.make(name);
      ASSERT_EQ(surface.dispatch({"overlay", name, Value::object()}, reply), CommandSurface::Handled::Yes);
    }
    gate.open();
    // The thread and the pool stop here (in reverse order of their making),
    // after running what was queued.
  }
  // Read without wait_for, because leaving the block has already waited for the queued work. The
  // order is that of dispatch, and each message has one answer.
  EXPECT_EQ(replies.taken(),
            (std::vector<std::string>{"overlay_ready=null", "picker_ready=null", "picker_ready=null"}));
}

}  // namespace
