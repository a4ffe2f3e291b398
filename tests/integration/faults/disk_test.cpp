// A full disk under the running application: its configuration folder is a
// small tmpfs (in a private mount namespace of the application), filled up
// once the recognition helper is installed there. Saving the settings, a
// zone, the reset of the learned areas and the capture worker's writing of
// learned areas each fail with a message; the old files stay as they were,
// byte for byte, and nothing is left half written. Once there is room
// again, the next save works.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "world.h"

namespace {

using namespace faults;

const std::string kSettings =
    R"({"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],"font_size":24.0,"opacity":0.5,"indicator":false})";
const std::string kZones = "{\n  \"OtherGame\": {\n    \"x\": 0.0,\n    \"y\": 0.5,\n    \"width\": 1.0,\n    \"height\": 0.5\n  }\n}";
const std::string kAreas = R"({"OtherGame":[{"zone":{"x":0.1,"y":0.7,"width":0.8,"height":0.2},"changes":5}]})";
const char* const kSaveSettingsFailed = "Could not save settings: shortcut may be in use or settings file unavailable";

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes `path` until the file system has no room left; whether it filled up.
bool fill(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 16, 'x');
  bool full = false;
  for (std::size_t size = block.size(); size > 0 && !full;) {
    const ssize_t n = ::write(fd, block.data(), size);
    if (n < 0 && errno == ENOSPC) {
      if (size == 1) full = true;
      size /= 2;  // the last pages' worth in smaller pieces
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return full;
}

class FullDisk : public faults::Test {
 protected:
  void SetUp() override {
    faults::Test::SetUp();
    const bool root = ::geteuid() == 0;
    // What the wrapper below does, tried on a folder of its own: a private
    // mount namespace and a tmpfs in it (no CAP_SYS_ADMIN, or user
    // namespaces switched off, and neither is possible).
    fs::create_directories(home() / "probe");
    const std::string probe = std::string(root ? "unshare -m" : "unshare -Urm") +
                              " sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\"' '" + (home() / "probe").string() +
                              "' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (needs root or user namespaces): "
                      "the full configuration folder is not tested";
    // The tmpfs holds the installed helper and 1 MiB more.
    const auto helper_bytes = fs::file_size(QV_HELPER_FILE);
    const std::string size = std::to_string(helper_bytes / 1024 + 1024) + "k";
    fs::create_directories(config_folder());
    fs::create_directories(seed());
    std::ofstream(seed() / "settings.json") << kSettings;
    std::ofstream(seed() / "zones.json") << kZones;
    std::ofstream(seed() / "auto-areas.json") << kAreas;
    // Mounted over the configuration folder, seeded with the old files, then
    // the application. Without root the application runs in a further user
    // namespace as the same user, so that the bus and the X server see who
    // they expect.
    std::string script =
        "set -e; folder=$1; seed=$2; size=$3; shift 3; mount -t tmpfs -o size=\"$size\" tmpfs \"$folder\"; "
        "cp \"$seed\"/* \"$folder\"/; exec ";
    if (!root)
      script += "unshare -U --map-user=" + std::to_string(::geteuid()) + " --map-group=" + std::to_string(::getegid()) + " ";
    script += "\"$@\"";
    wrapper = {"unshare", root ? "-m" : "-Urm", "sh", "-c", script, "sh", config_folder().string(), seed().string(), size};
  }

  fs::path seed() const { return home() / "seed"; }
  // The configuration folder as the application sees it.
  fs::path inside(AppProcess& app) const {
    return fs::path("/proc/" + std::to_string(app.pid()) + "/root") / config_folder().relative_path();
  }
  std::vector<std::string> listing(AppProcess& app) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inside(app))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void expect_old_files(AppProcess& app, const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(read_whole(inside(app) / "settings.json"), kSettings);
    EXPECT_EQ(read_whole(inside(app) / "zones.json"), kZones);
    EXPECT_EQ(read_whole(inside(app) / "auto-areas.json"), kAreas);
    EXPECT_EQ(listing(app), (std::vector<std::string>{"auto-areas.json", "filler", "settings.json", "vision-ocr",
                                                      "zones.json"}))
        << "a temporary file was left behind";
  }

  std::vector<std::string> wrapper;
};

TEST_F(FullDisk, SavesFailWithAMessageAndTheOldFilesStayWhole) {
  auto window = text_window("Meet at the north gate");
  ASSERT_TRUE(window);
  auto app = start({.env = {}, .wrapper = wrapper, .bus = {}});
  ASSERT_TRUE(app);
  // The old settings were read; the helper is installed and runs.
  auto preferences = app->call("settings", "get_preferences");
  ASSERT_TRUE(preferences.ok());
  ASSERT_EQ(preferences->find("font_size")->as_double(), 24.0) << app->standard_error();
  ASSERT_TRUE(AppProcess::wait_until([&] { return helper(*app).has_value(); })) << app->standard_error();
  ASSERT_TRUE(fill(inside(*app) / "filler")) << "the configuration folder did not fill up";
  sign_in(*app);

  // Settings: the command's one text; the old ones stay in use.
  auto saved = app->call("settings", "save_preferences",
                         R"({"preferences":{"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],)"
                         R"("font_size":30.0,"opacity":0.9,"indicator":true}})");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), kSaveSettingsFailed);
  EXPECT_EQ(app->call("settings", "get_preferences")->find("font_size")->as_double(), 24.0);
  EXPECT_TRUE(app->payloads("", "preferences").empty());

  // A zone and the reset of learned areas: the file system's message, as the
  // status's last error.
  const std::string source = R"({"kind":"window","id":)" + std::to_string(window->painter.id) + "}";
  ASSERT_TRUE(app->call("settings", "configure",
                        R"({"target":"ko","sourceLanguage":"en","mode":"chat","captureMode":"screen",)"
                        R"("displayStyle":"cover","wholeWindow":false,"glossary":{},"source":)" + source + "}")
                  .ok());
  const std::string no_space = ": No space left on device";
  ASSERT_TRUE(app->call("settings", "adjust_zone").ok());
  ASSERT_TRUE(app->has_window("zone-editor"));
  auto zone = app->call("zone-editor", "save_zone", R"({"zone":{"x":0.0,"y":0.0,"width":1.0,"height":0.5}})");
  ASSERT_FALSE(zone.ok());
  EXPECT_EQ(zone.error().message(), "cannot write " + (config_folder() / "zones.json.tmp").string() + no_space);
  EXPECT_EQ(last_error(*app), zone.error().message());
  EXPECT_FALSE(app->call("settings", "manual_zone")->as_bool());
  auto reset = app->call("zone-editor", "reset_auto");
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().message(), zone.error().message());
  expect_old_files(*app, "after the commands");

  // Live translation over the window, learning its text areas: the first
  // frame's writing of them fails, reported once; nothing is translated
  // while the learned areas cannot be kept.
  const std::size_t failures = failure_lines(*app);
  const std::size_t statuses = status_events(*app);
  ASSERT_TRUE(app->call("settings", "start_stop").ok());
  const std::string areas_error = "cannot write " + (config_folder() / "auto-areas.tmp").string() + no_space;
  ASSERT_TRUE(AppProcess::wait_until([&] { return last_error(*app) == areas_error; }))
      << last_error(*app).value_or("no error") << "\n" << app->standard_error();
  // Frames go on failing meanwhile, without another report or a label.
  EXPECT_FALSE(AppProcess::wait_until(
      [&] { return app->stderr_lines_equal(kFailedLine) > failures + 1 || wait_for_label(*app, "(ko)", 0, 1ms); },
      1500ms));
  EXPECT_EQ(failure_lines(*app), failures + 1) << app->standard_error();
  EXPECT_EQ(error_history(*app, statuses), (std::vector<std::string>{reset.error().message(), areas_error}));
  EXPECT_FALSE(overlay_shown());
  expect_old_files(*app, "while translating");

  // Room again: the learned areas are written beside the other source's,
  // translation goes on, and the settings save.
  fs::remove(inside(*app) / "filler");
  EXPECT_TRUE(wait_for_label(*app, "(ko) Meet at the north gate")) << app->standard_error();
  EXPECT_TRUE(AppProcess::wait_until([&] { return !last_error(*app).has_value(); }));
  const std::string areas = read_whole(inside(*app) / "auto-areas.json");
  EXPECT_EQ(areas.rfind(R"({"OtherGame":[{"zone":{"x":0.1,"y":0.7,"width":0.8,"height":0.2},"changes":5}],"TextGame":[)", 0), 0u)
      << areas;
  EXPECT_TRUE(app->call("settings", "save_preferences",
                        R"({"preferences":{"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],)"
                        R"("font_size":30.0,"opacity":0.9,"indicator":true}})")
                  .ok());
  EXPECT_EQ(read_whole(inside(*app) / "settings.json"),
            R"({"shortcuts":["Alt+Shift+T","Alt+Shift+S","Alt+Shift+R"],"font_size":30.0,"opacity":0.9,"indicator":true})");
  EXPECT_EQ(read_whole(inside(*app) / "zones.json"), kZones);
}

}  // namespace

int main(int argc, char** argv) { return faults::run_all(argc, argv); }
