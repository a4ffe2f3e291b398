// The Debian package of this build as a user gets it: made by CPack from the
// build folder, unpacked with dpkg-deb into a scratch root (no container, and
// the machine's dpkg database is never touched), its control fields and its
// files checked, and the installed program started from the scratch root
// under Xvfb with openbox and xcompmgr, on a private session bus with
// gnome-keyring, where a stand-in panel clicks its tray's Quit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "integration/app_process/app_process.h"
#include "ocr/client.h"
#include "platform/linux/screen_x11.h"
#include "support/fake_http_server.h"
#include "support/main_loop.h"
#include "support/status_notifier.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_process::AppProcess;

constexpr const char* kId = "com.kestrup.orvelin";

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  return text;
}

std::set<std::string> split_list(const std::string& field) {
  std::set<std::string> out;
  std::stringstream in(field);
  for (std::string item; std::getline(in, item, ',');)
    if (!trimmed(item).empty()) out.insert(trimmed(item));
  return out;
}

// "Key: value" lines (the control fields, a desktop entry's "Key=value").
std::map<std::string, std::string> fields(const std::string& text, char separator) {
  std::map<std::string, std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(separator);
    if (at != std::string::npos && !line.empty() && line[0] != ' ') out[line.substr(0, at)] = trimmed(line.substr(at + 1));
  }
  return out;
}

// The packages that scripts/packages.txt marks with `word`.
std::set<std::string> listed_as(const std::string& word) {
  std::set<std::string> out;
  std::stringstream in(read_whole(QV_PACKAGE_LIST));
  for (std::string line; std::getline(in, line);) {
    std::stringstream words(line.substr(0, line.find('#')));
    std::string name, mark;
    if (words >> name >> mark && mark == word) out.insert(name);
  }
  return out;
}

struct World {
  std::optional<app_process::Desktop> desktop;
  std::unique_ptr<support::FakeHttpServer> service;
  std::unique_ptr<support::TempDir> dir;
  fs::path deb;
  fs::path root;
  std::map<std::string, std::string> control;
};
World& world() {
  static World w;
  return w;
}

common::Result<std::string> run(std::vector<std::string> argv) {
  return support::run_output(*world().desktop->session, std::move(argv));
}

// The packages named by dpkg-shlibdeps for what `binaries` link, without
// their versions.
common::Result<std::set<std::string>> shared_library_packages(const std::vector<fs::path>& binaries) {
  // dpkg-shlibdeps runs in a source tree: a folder with debian/control.
  const fs::path tree = world().dir->path() / "shlibdeps";
  fs::create_directories(tree / "debian");
  std::ofstream(tree / "debian" / "control").flush();
  std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec dpkg-shlibdeps -O \"$@\" 2>/dev/null", tree.string()};
  for (const auto& b : binaries) argv.push_back(b.string());
  QV_ASSIGN(std::string out, run(std::move(argv)));
  const std::string prefix = "shlibs:Depends=";
  if (out.rfind(prefix, 0) != 0) return common::Error("dpkg-shlibdeps said: " + out);
  std::set<std::string> names;
  for (const std::string& item : split_list(trimmed(out.substr(prefix.size())))) names.insert(item.substr(0, item.find(' ')));
  return names;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto desktop = app_process::Desktop::start();
    ASSERT_TRUE(desktop.ok()) << desktop.error().chain();
    world().desktop = std::move(desktop).value();
    auto service = support::FakeHttpServer::start();
    ASSERT_TRUE(service.ok()) << service.error().chain();
    world().service = std::move(service).value();
    world().dir = std::make_unique<support::TempDir>();

    // The package, as `cpack -G DEB` in the build folder makes it.
    const fs::path out = world().dir->path() / "out";
    auto made = run({QV_CPACK, "-G", "DEB", "--config", QV_CPACK_CONFIG, "-B", out.string()});
    ASSERT_TRUE(made.ok()) << made.error().message();
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".deb") world().deb = e.path();
    ASSERT_FALSE(world().deb.empty()) << "no .deb made:\n" << *made;

    world().root = world().dir->path() / "root";
    auto unpacked = run({"dpkg-deb", "-x", world().deb.string(), world().root.string()});
    ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
    auto control = run({"dpkg-deb", "-f", world().deb.string()});
    ASSERT_TRUE(control.ok()) << control.error().message();
    world().control = fields(*control, ':');
  }
  void TearDown() override { world() = World{}; }
};

TEST(Package, ItsControlFieldsNameTheRuntimePackagesOfTheList) {
  const auto& control = world().control;
  EXPECT_EQ(control.at("Package"), "quindaveral");
  EXPECT_EQ(control.at("Version"), "0.1.1");
  auto architecture = run({"dpkg", "--print-architecture"});
  ASSERT_TRUE(architecture.ok());
  EXPECT_EQ(control.at("Architecture"), trimmed(*architecture));
  EXPECT_EQ(world().deb.filename().string(), "quindaveral_0.1.1_" + trimmed(*architecture) + ".deb");
  EXPECT_FALSE(control.at("Maintainer").empty());
  EXPECT_FALSE(control.at("Description").empty());

  const auto depends = split_list(control.at("Depends"));
  EXPECT_EQ(depends, listed_as("depends"));
  EXPECT_EQ(split_list(control.at("Recommends")), listed_as("recommends"));
  // Build and test tools are never asked of a user.
  for (const char* tool : {"cmake", "libgtk-3-dev", "xvfb", "googletest", "chromium", "nodejs", "openbox"})
    EXPECT_EQ(depends.count(tool), 0u) << tool;
}

TEST(Package, WhatTheApplicationUsesAtRunTimeComesFromItsDependencies) {
  // The files the application or its helper open or run, and the field that
  // must name the package they belong to.
  struct Case {
    const char* file;
    const char* field;
  };
  const Case cases[] = {
      {"/usr/bin/xdg-open", "Depends"},  // opening addresses in the browser
      // making the certificate bundle that libcurl reads
      {"/usr/sbin/update-ca-certificates", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/eng.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/kor.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/jpn.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/jpn_vert.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/chi_sim.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/chi_sim_vert.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/chi_tra.traineddata", "Depends"},
      {"/usr/share/tesseract-ocr/5/tessdata/chi_tra_vert.traineddata", "Depends"},
      // a Secret Service for the sign-in credential; any other one serves too
      {"/usr/bin/gnome-keyring-daemon", "Recommends"},
      // the overlay's Korean, Japanese and Chinese translations
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Recommends"},
  };
  for (const Case& c : cases) {
    auto owner = run({"dpkg-query", "-S", c.file});
    ASSERT_TRUE(owner.ok()) << c.file << " belongs to no package here";
    // "package[:arch]: path"
    std::string name = owner->substr(0, owner->find(':'));
    const auto listed = split_list(world().control.at(c.field));
    EXPECT_EQ(listed.count(name), 1u) << c.file << " comes from " << name << ", which " << c.field << " does not name";
  }
}

TEST(Package, HoldsTheApplicationItsDesktopEntryIconsAndNoticesAndNothingElse) {
  const fs::path& root = world().root;
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) continue;
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    files.insert(fs::relative(e.path(), root).string());
  }
  const std::string icons = "usr/share/icons/hicolor/";
  const std::string id = kId;
  const std::set<std::string> expected = {
      "usr/bin/quindaveral",
      "usr/share/applications/" + id + ".desktop",
      icons + "32x32/apps/" + id + ".png",
      icons + "48x48/apps/" + id + ".png",
      icons + "128x128/apps/" + id + ".png",
      icons + "256x256/apps/" + id + ".png",
      icons + "scalable/apps/" + id + ".svg",
      "usr/share/doc/quindaveral/copyright",
      "usr/share/doc/quindaveral/changelog.gz",
      "usr/share/doc/quindaveral/recognition-models-NOTICE.txt",
      "usr/share/man/man1/quindaveral.1.gz",
  };
  EXPECT_EQ(files, expected);
  EXPECT_EQ(fs::status(root / "usr/bin/quindaveral").permissions() & fs::perms::mask, fs::perms(0755));

  // The desktop entry passes the freedesktop checks and points at what the
  // package installs.
  const fs::path entry = root / ("usr/share/applications/" + id + ".desktop");
  auto valid = run({"desktop-file-validate", entry.string()});
  ASSERT_TRUE(valid.ok()) << valid.error().message();
  EXPECT_EQ(*valid, "");
  const auto desktop = fields(read_whole(entry), '=');
  EXPECT_EQ(desktop.at("Exec"), "/usr/bin/quindaveral");
  EXPECT_EQ(desktop.at("Icon"), id);
  EXPECT_EQ(desktop.at("Name"), "Quindaveral");

  // Each PNG is as large as its folder says.
  for (int size : {32, 48, 128, 256}) {
    const std::string png =
        read_whole(root / (icons + std::to_string(size) + "x" + std::to_string(size) + "/apps/" + id + ".png"));
    ASSERT_GE(png.size(), 24u) << size;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << size;
    auto be32 = [&](std::size_t at) {
      return std::uint32_t(std::uint8_t(png[at])) << 24 | std::uint32_t(std::uint8_t(png[at + 1])) << 16 |
             std::uint32_t(std::uint8_t(png[at + 2])) << 8 | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), std::uint32_t(size));
    EXPECT_EQ(be32(20), std::uint32_t(size));
  }
  EXPECT_EQ(read_whole(root / (icons + "scalable/apps/" + id + ".svg")).rfind("<svg", 0), 0u);

  // The notice is what the helper inside the executable prints.
  auto notice = run({QV_HELPER, "--notice"});
  ASSERT_TRUE(notice.ok()) << notice.error().message();
  EXPECT_EQ(read_whole(root / "usr/share/doc/quindaveral/recognition-models-NOTICE.txt"), *notice);
  EXPECT_EQ(read_whole(root / "usr/share/doc/quindaveral/copyright")
                .rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0),
            0u);

  // Nothing of the build or of the tests: no paths of this tree (debugging
  // information, also that of the embedded helper), no test hook.
  for (const std::string& file : files) {
    const std::string bytes = read_whole(root / file);
    for (const std::string& needle : {std::string(QV_SOURCE_DIR) + "/", std::string(QV_BUILD_DIR) + "/",
                                     std::string("QV_TEST_HOOK"), std::string("quindaveral_under_test")})
      EXPECT_EQ(bytes.find(needle), std::string::npos) << file << " holds \"" << needle << "\"";
  }
}

TEST(Package, LintianLeavesNoErrorAndTheChangelogAndManualPageAreOfThisVersion) {
  // Every line of lintian's, and its exit status, whatever that is.
  auto report = run({"sh", "-c", "lintian --fail-on error \"$0\" 2>&1; echo \"lintian exited with $?\"",
                     world().deb.string()});
  ASSERT_TRUE(report.ok()) << report.error().message();
  std::vector<std::string> errors, others;
  std::stringstream lines(*report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E: ", 0) == 0) {
      errors.push_back(line);
    } else if (line.size() > 2 && line[1] == ':' && std::string("WIPX").find(line[0]) != std::string::npos) {
      others.push_back(line);
    }
  }
  EXPECT_TRUE(errors.empty()) << *report;
  EXPECT_NE(report->find("lintian exited with 0\n"), std::string::npos) << *report;
  // What is left is only told.
  for (const std::string& line : others) std::printf("lintian: %s\n", line.c_str());

  // The changelog reads as Debian's, and its latest entry is this version.
  const fs::path plain = world().dir->path() / "changelog";
  auto unpacked = run({"sh", "-c", "gzip -dc \"$0\" > \"$1\"",
                       (world().root / "usr/share/doc/quindaveral/changelog.gz").string(), plain.string()});
  ASSERT_TRUE(unpacked.ok()) << unpacked.error().message();
  auto version = run({"dpkg-parsechangelog", "-l", plain.string(), "-S", "Version"});
  ASSERT_TRUE(version.ok()) << version.error().message() << "\n" << read_whole(plain);
  EXPECT_EQ(trimmed(*version), world().control.at("Version"));

  // The manual page tells of every variable that the program reads and of
  // the files it keeps.
  auto page = run({"sh", "-c", "LC_ALL=C MANWIDTH=100 man -l \"$0\"",
                   (world().root / "usr/share/man/man1/quindaveral.1.gz").string()});
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_NE(page->find("Quindaveral " + world().control.at("Version")), std::string::npos) << *page;
  for (const char* named : {"DISPLAY", "QUINDAVERAL_API", "GROQ_API_KEY", "GEMINI_API_KEY", "OV_SHOW_IN_SCREENSHOTS",
                            "XDG_CONFIG_HOME", "settings.json", "zones.json", "auto-areas.json", "vision-ocr"})
    EXPECT_NE(page->find(named), std::string::npos) << named << " is not in the manual page";
}

TEST(Package, CmakeInstallLaysOutTheSameFilesUnderAnyPrefix) {
  const fs::path prefix = world().dir->path() / "prefix" / "opt" / "quindaveral";
  auto installed = run({QV_CMAKE, "--install", QV_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  std::set<std::string> under_prefix, in_package;
  for (const auto& e : fs::recursive_directory_iterator(prefix))
    if (!e.is_directory()) under_prefix.insert(fs::relative(e.path(), prefix).string());
  for (const auto& e : fs::recursive_directory_iterator(world().root / "usr"))
    if (!e.is_directory()) in_package.insert(fs::relative(e.path(), world().root / "usr").string());
  EXPECT_EQ(under_prefix, in_package);
  // The desktop entry starts the executable of this prefix.
  const auto desktop = fields(read_whole(prefix / "share/applications" / (std::string(kId) + ".desktop")), '=');
  EXPECT_EQ(desktop.at("Exec"), (prefix / "bin/quindaveral").string());
}

TEST(Package, TheInstalledProgramStartsFromTheScratchRootAndQuitsFromTheTray) {
  support::arm_catch_all_timer(300);
  auto panel = support::StatusNotifierWatcher::start();
  ASSERT_TRUE(support::pump_until([&] { return panel->owned(); }, 10s));

  support::TempDir home;
  const fs::path config = home.path() / "config";
  // Nothing leaves the machine: the service is a loopback stand-in.
  app_process::Launch launch = world().desktop->launch(home.path(), world().service->base_url());
  launch.executable = world().root / "usr/bin/quindaveral";
  launch.env.emplace_back("LANGUAGE", "en");
  auto started = AppProcess::start(launch);
  ASSERT_TRUE(started.ok()) << started.error().message();
  AppProcess& app = **started;

  // Its control window appears.
  std::string window;
  AppProcess::wait_until(
      [&] {
        auto found = run({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid()), "--name", "^Quindaveral$"});
        if (found.ok()) window = trimmed(*found);
        return !window.empty() || app.wait_exit(0ms).has_value();
      },
      90s);
  ASSERT_FALSE(window.empty()) << "no control window:\n" << app.standard_error();
  ASSERT_EQ(window.find('\n'), std::string::npos) << "one control window: " << window;

  // The window belongs to the desktop entry: its class is the entry's
  // StartupWMClass (how a panel finds the entry's name and icon).
  auto wm_class = run({"xprop", "-id", window, "WM_CLASS"});
  ASSERT_TRUE(wm_class.ok()) << wm_class.error().message();
  const auto desktop = fields(read_whole(world().root / ("usr/share/applications/" + std::string(kId) + ".desktop")), '=');
  EXPECT_NE(wm_class->find(", \"" + desktop.at("StartupWMClass") + "\""), std::string::npos)
      << *wm_class << " against StartupWMClass=" << desktop.at("StartupWMClass");

  // Its page has loaded from the embedded front end: the window shows the
  // sign-in of a fresh installation, as recognised in a capture of it.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (world().dir->path() / "test-config").c_str(), 1), 0);
  auto screen = platform::X11Screen::create({});
  ASSERT_TRUE(screen.ok()) << screen.error().message();
  auto reader = ocr::NativeOcr::create();
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  std::string seen;
  const bool signed_out_page = AppProcess::wait_until(
      [&] {
        auto picture = (*screen)->capture_window(static_cast<std::uint32_t>(std::stoul(window)));
        if (!picture.ok()) return false;
        auto lines = reader->recognize({picture->width, picture->height, picture->pixels});
        if (!lines.ok()) return false;
        seen.clear();
        std::string letters;
        for (const auto& line : *lines) seen += line.text + "\n";
        // The recogniser may leave out a space.
        for (char c : seen)
          if (!std::isspace(static_cast<unsigned char>(c))) letters += c;
        return letters.find("Signin") != std::string::npos && letters.find("Sendcode") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(signed_out_page) << "the control window reads:\n" << seen;

  // Quit from the tray, as a panel clicks it; the process ends with 0.
  ASSERT_TRUE(support::pump_until([&] { return !panel->items().empty(); }, 30s)) << "the tray icon never registered";
  common::Status clicked = common::Error("not clicked");
  support::pump_until([&] { return (clicked = support::StatusNotifierWatcher::click(panel->items().back(), "Quit")).ok(); },
                      10s);
  ASSERT_TRUE(clicked.ok()) << clicked.error().message();
  auto status = app.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "still running after Quit";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(app.stderr_lines_equal("Orvelin operation failed"), 0u) << app.standard_error();

  // The installed program put its helper into the configuration folder, and
  // what both link comes from the package's Depends.
  const fs::path helper = config / kId / "vision-ocr";
  ASSERT_TRUE(fs::exists(helper)) << "the helper was not installed:\n" << app.standard_error();
  auto linked = shared_library_packages({launch.executable, helper});
  ASSERT_TRUE(linked.ok()) << linked.error().message();
  const auto depends = split_list(world().control.at("Depends"));
  for (const std::string& name : *linked) EXPECT_EQ(depends.count(name), 1u) << name << " is linked but not in Depends";
  support::arm_catch_all_timer(0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Environment);
  return RUN_ALL_TESTS();
}
