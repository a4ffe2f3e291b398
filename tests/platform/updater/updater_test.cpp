// The self-updater against a loopback HTTPS server whose certificate is made
// at run time and trusted only here, with an update-signing key pair made by
// the test. A copy of a small test program stands in for the installed
// application; another small program is the new version.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "context/assets.h"
#include "context/context.h"
#include "fakes/fake_shell.h"
#include "platform/linux/minisign.h"
#include "platform/linux/updater_linux.h"
#include "support/child.h"
#include "support/fake_http_server.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"
#include "support/tls_certificate.h"

namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using namespace std::chrono_literals;
using platform::linux_impl::UpdaterOptions;
using support::FakeHttpServer;
using support::FakeReply;
using support::MinisignKey;
using support::SignatureForm;
using support::release_comment;

// A file that is missing, unreadable or empty comes back as the empty string, so a caller can't
// tell these cases apart. SetUp treats an empty result as a failure for both programs, and a test
// that reads a report gets "" if its child wrote none, which then fails the search for the
// expected text.
std::string read_whole(const fs::path& path) {
  auto text = common::read_file(path);
  if (!text.ok() || !text->has_value()) return {};
  return **text;
}

// An empty part is found in any text, so an expected message checked with this must not be empty
// or the check proves nothing.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One build of the manifest, as written into "platforms".
struct Entry {
  std::string url;
  std::string signature;
  std::uint64_t size = 0;
};

// Writes one manifest with at most one build. Without an entry "platforms" is still written, as an
// empty object. The date and the notes are fixed here and are expected back word for word as the
// offer's date and body, so changing them means changing those expectations too, including the
// JSON text in the shell test.
std::string manifest_json(const std::string& version, const std::string& platform, const std::optional<Entry>& entry) {
  json::Writer w;
  w.begin_object();
  w.key("version").value(version);
  w.key("date").value("2025-06-01T12:00:00Z");
  w.key("notes").value("Faster");
  w.key("platforms").begin_object();
  if (entry) {
    w.key(platform).begin_object();
    w.key("url").value(entry->url);
    w.key("signature").value(entry->signature);
    w.key("size").value(entry->size);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return w.str();
}

// Fixture for the whole path of an update. The test certificate and the bytes of both programs are
// shared by the suite, while the folder, server and signing key are new for each test. A test
// usually publishes a manifest with offer(), publishes the program with serve_download(), and then
// calls check() and download_and_install() on one updater, in that order, because the install
// works on what the last check offered.
class UpdaterTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. Nothing can be asserted about a single test
  // here, so a certificate that was not made or a program that could not be read is only noticed
  // in SetUp, which then fails each test.
  static void SetUpTestSuite() {
    s_certificate = new support::TestCertificate();
    s_installed_bytes = read_whole(QV_UPDATER_STAND_IN);
    s_new_bytes = read_whole(QV_UPDATER_NEW_VERSION);
  }
  static void TearDownTestSuite() {
    delete s_certificate;
    s_certificate = nullptr;
  }

  // A fatal failure in SetUp makes gtest skip the test body, so the bodies can rely on a running
  // server and on an installed program with known bytes.
  void SetUp() override {
    ASSERT_TRUE(s_certificate->made()) << "openssl could not make a test certificate";
    ASSERT_FALSE(s_installed_bytes.empty());
    ASSERT_FALSE(s_new_bytes.empty());
    // Were the two programs identical, comparing bytes could not tell a finished install from one
    // that changed nothing, and tests of both kinds would pass for the wrong reason.
    ASSERT_NE(s_installed_bytes, s_new_bytes);
    auto started = FakeHttpServer::start(s_certificate->files());
    ASSERT_TRUE(started.ok()) << started.error().message();
    m_server = std::move(started).value();
    fs::create_directory(m_dir / "app");
    // The program gets a folder of its own, and the helper's second path, "t", lies outside it. A
    // listing of "app" after an install therefore shows just the program and whatever the updater
    // left behind.
    ASSERT_TRUE(common::write_file_atomic(installed(), m_dir / "t", s_installed_bytes, fs::perms(0755)).ok());
  }

  fs::path installed() const { return m_dir / "app" / "Quindaveral"; }
  std::string manifest_url() const { return m_server->base_url() + "/latest.json"; }
  std::string download_url() const { return m_server->base_url() + "/download/Quindaveral-0.2.0"; }

  // A working set of options for the loopback server. Tests of bad or unusual settings start from
  // this and change one field, so a refusal can be put down to that field. The certificate
  // authority has to be given because the server's certificate comes from the test itself, and the
  // first argument is the program's own path, as in any argv.
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.endpoint = manifest_url();
    o.public_key = m_key.public_key_base64();
    o.current_version = "0.1.1";
    o.executable = installed();
    o.arguments = {installed().string(), "--from-test"};
    o.ca_file = s_certificate->authority();
    return o;
  }

  // Each call builds a separate updater, which knows nothing of a check made through another one.
  // A test must therefore keep the returned pointer and use it for both check and install. Null is
  // returned after the failure has been recorded.
  std::shared_ptr<platform::Updater> updater() {
    auto made = platform::linux_impl::make_updater(options());
    EXPECT_TRUE(made.ok()) << made.error().chain();
    return made.ok() ? *made : nullptr;
  }

  // A signature of `bytes` (the new program by default) by the test's key,
  // its trusted comment naming `version` as a release's does.
  std::string signed_for(const std::string& version, SignatureForm form = SignatureForm::Prehashed,
                         const std::string& bytes = s_new_bytes) const {
    // The default for the bytes is evaluated at each call, so it is the program read by
    // SetUpTestSuite and not the empty string the static starts with. Passing other bytes gives a
    // well-formed signature with a good trusted comment that fails only against the downloaded
    // program.
    return m_key.sign(bytes, {.form = form, .trusted_comment = release_comment(version)});
  }

  // The manifest offers `version` with the new program, signed as given
  // (by default for that version).
  void offer(const std::string& version = "0.2.0", std::optional<std::string> signature = std::nullopt,
             std::optional<std::uint64_t> size = std::nullopt) {
    // The size defaults to that of the new program even when a test serves a different body, which
    // is how the tests on short and long downloads get their mismatch.
    Entry entry{download_url(), signature.value_or(signed_for(version)), size.value_or(s_new_bytes.size())};
    // A later reply for the same path takes the place of the earlier one, so a test can call
    // offer() again to change what the next check of the same updater sees.
    m_server->reply("/latest.json", {.body = manifest_json(version, std::string(platform::linux_impl::kUpdatePlatform), entry)});
  }
  void serve_download(std::string bytes) {
    m_server->reply("/download/Quindaveral-0.2.0", {.content_type = "application/octet-stream", .body = std::move(bytes)});
  }

  // The installed program is the one from before, with its mode, and
  // nothing else was left in its folder.
  void expect_untouched(const std::string& context) {
    // These are non-fatal checks, so one call reports changed bytes, a changed mode and leftover
    // files together. The context names the table case, as the same call runs once per case in a
    // loop.
    EXPECT_EQ(read_whole(installed()), s_installed_bytes) << context;
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::mask, fs::perms(0755)) << context;
    // Directory order is unspecified, so the names go into a set. A temporary file left by a
    // failed install would show up as a second name.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir / "app")) names.insert(e.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"Quindaveral"}) << context;
  }

  static support::TestCertificate* s_certificate;
  static std::string s_installed_bytes;
  static std::string s_new_bytes;

  support::TempDir m_dir;
  std::unique_ptr<FakeHttpServer> m_server;
  // gtest makes a new fixture object for each test, so each test signs with its own key, and a
  // signature from one test would not verify in another.
  MinisignKey m_key = MinisignKey::generate();
};

support::TestCertificate* UpdaterTest::s_certificate = nullptr;
std::string UpdaterTest::s_installed_bytes;
std::string UpdaterTest::s_new_bytes;

// ---- checking ----------------------------------------------------------------

TEST_F(UpdaterTest, ANewerVersionIsOfferedFromTheManifest) {
  // Besides the offer, this fixes what the server sees: one GET that accepts JSON and names the
  // running version, 0.1.1, in its User-Agent, not the offered 0.2.0.
  offer();
  auto u = updater();
  auto offered = u->check(15s);
  ASSERT_TRUE(offered.ok()) << offered.error().chain();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.2.0");
  EXPECT_EQ((*offered)->current_version, "0.1.1");
  EXPECT_EQ((*offered)->date, "2025-06-01T12:00:00Z");
  EXPECT_EQ((*offered)->body, "Faster");
  auto requests = m_server->requests("/latest.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quindaveral/0.1.1");
  EXPECT_EQ(m_server->count("/download/Quindaveral-0.2.0"), 0u) << "a check downloads nothing";
}

TEST_F(UpdaterTest, OnlyAVersionOfHigherPrecedenceIsOffered) {
  struct Case {
    std::string version;
    bool offered;
  };
  // The order is that of semantic versioning. A pre-release comes before its release, so
  // 0.1.1-rc.1 is older than the running 0.1.1 while 0.1.2-rc.1 is newer. Build metadata does not
  // count, so 0.1.1+build.5 equals 0.1.1 and is not offered.
  const Case cases[] = {
      {"0.1.1", false}, {"0.1.0", false},      {"0.0.9", false},  {"0.1.1-rc.1", false},
      {"0.1.1+build.5", false}, {"0.1.2-rc.1", true}, {"0.1.2", true}, {"1.0.0", true},
  };
  auto u = updater();
  for (const Case& c : cases) {
    offer(c.version);
    auto offered = u->check(15s);
    ASSERT_TRUE(offered.ok()) << c.version << ": " << offered.error().chain();
    EXPECT_EQ(offered->has_value(), c.offered) << c.version;
  }
  // Nothing offered: nothing to install.
  offer("0.1.0");
  // The loop ended with 1.0.0 being offered to this same updater. The check that finds only 0.1.0
  // succeeds, but it must also drop that older offer, or the install below would go on with 1.0.0.
  ASSERT_TRUE(u->check(15s).ok());
  auto installed = u->download_and_install(30s);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().message(), "No update to install: check for an update first");
  expect_untouched("after a check without an offer");
}

TEST_F(UpdaterTest, AManifestWithNothingForThisPlatformOffersNothing) {
  Entry entry{download_url(), signed_for("0.2.0"), s_new_bytes.size()};
  // The entry is good in every field and differs only in the platform it is filed under. A
  // manifest without a build for this platform is a normal answer without an offer, not a failed
  // check.
  m_server->reply("/latest.json", {.body = manifest_json("0.2.0", "macos-aarch64", entry)});
  auto offered = updater()->check(15s);
  ASSERT_TRUE(offered.ok()) << offered.error().chain();
  EXPECT_FALSE(offered->has_value());
}

TEST_F(UpdaterTest, AnythingUnreadableFailsTheCheckWithItsReason) {
  const std::string platform(platform::linux_impl::kUpdatePlatform);
  const MinisignKey other = MinisignKey::generate();
  const Entry good{download_url(), signed_for("0.2.0"), s_new_bytes.size()};
  // Copies the good entry and spoils one part of it, so each case that uses this has a single
  // reason to be refused. The good entry stays as it was for the next case.
  auto with = [&](std::function<void(Entry&)> change) {
    Entry e = good;
    change(e);
    return manifest_json("0.2.0", platform, e);
  };
  struct Case {
    const char* name;
    FakeReply reply;
    std::string message;
  };
  // Each message is looked for anywhere in the error chain, since the reason can sit below a
  // general message. The two size cases lie just outside the accepted range: 0, and (1 << 30) + 1
  // = 1073741825, one byte more than 1 GiB. The other key that borrows our key id passes the
  // comparison of ids and is caught by verifying the trusted comment, while the same key under its
  // own id is refused with both ids in the message.
  const std::vector<Case> cases = {
      {"not JSON", {.body = "<html>moved</html>"}, "Update manifest is not valid"},
      {"not an object", {.body = "[\"0.2.0\"]"}, "the manifest is not a JSON object"},
      {"no version", {.body = R"({"platforms":{}})"}, "missing field `version`"},
      {"a version that is no version", {.body = R"({"version":"v0.2","platforms":{}})"}, "invalid semantic version"},
      {"no platforms", {.body = R"({"version":"0.2.0"})"}, "missing field `platforms`"},
      {"no size", {.body = R"({"version":"0.2.0","platforms":{")" + platform + R"(":{"url":"https://x/y","signature":"s"}}})"},
       "missing field `size`"},
      {"a download over plain HTTP", {.body = with([](Entry& e) { e.url = "http://127.0.0.1/Quindaveral"; })},
       "the download address must use HTTPS"},
      {"a size of 0", {.body = with([](Entry& e) { e.size = 0; })}, "is out of range"},
      {"a size over 1 GiB", {.body = with([](Entry& e) { e.size = (1ull << 30) + 1; })}, "is out of range"},
      {"a signature that is no minisign signature", {.body = with([](Entry& e) { e.signature = "RWQ=="; })},
       "Invalid update signature"},
      {"another key claiming our key id",
       {.body = with([&](Entry& e) {
          e.signature = other.with_key_id_of(m_key).sign(s_new_bytes, {.trusted_comment = release_comment("0.2.0")});
        })},
       "Update signature's trusted comment does not verify"},
      {"a signature of another key",
       {.body = with([&](Entry& e) { e.signature = other.sign(s_new_bytes, {.trusted_comment = release_comment("0.2.0")}); })},
       "Update manifest is signed with another key (key id " + platform::minisign::key_id_text(other.key_id()) +
           ", expected " + platform::minisign::key_id_text(m_key.key_id()) + ")"},
      {"a server error", {.status = 500, .body = "{}"}, "Update check failed: 500 Internal Server Error"},
      {"no manifest there", {.status = 404, .body = "{}"}, "Update check failed: 404 Not Found"},
  };
  auto u = updater();
  for (const Case& c : cases) {
    // A good check first: a failed one must forget what it offered.
    offer();
    ASSERT_TRUE(u->check(15s).ok()) << c.name;
    m_server->reply("/latest.json", c.reply);
    auto checked = u->check(15s);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_TRUE(contains(checked.error().chain(), c.message)) << c.name << ": " << checked.error().chain();
    EXPECT_FALSE(u->download_and_install(30s).ok()) << c.name;
  }
  // A check that failed but kept the earlier good offer would make the install ask for the
  // download. The count of 0 over all cases shows that no install got that far.
  EXPECT_EQ(m_server->count("/download/Quindaveral-0.2.0"), 0u);
  expect_untouched("after unreadable manifests");
}

TEST_F(UpdaterTest, OnlyASignatureForTheOfferedVersionIsOffered) {
  // The manifest offers 0.2.0 to 0.1.1; the signature is good, but its
  // trusted comment says what it was signed for.
  std::vector<std::string> lines;
  {
    const std::string sig = signed_for("0.2.0");
    // Splits the signature text into its four lines: untrusted comment, signature, trusted comment
    // and the signature over the trusted comment. The text must end with a newline. Without one,
    // find would return npos for the last line, and npos + 1 wraps to 0, so the loop would start
    // again from the beginning.
    for (std::size_t start = 0; start < sig.size();) {
      std::size_t end = sig.find('\n', start);
      lines.push_back(sig.substr(start, end - start));
      start = end + 1;
    }
  }
  // The signature of a 0.2.0 build with its comment rewritten afterwards.
  const std::string rewritten = lines[0] + "\n" + lines[1] + "\ntrusted comment: version:0.2.0 file:Quindaveral\n" +
                                lines[3] + "\n";
  struct Case {
    std::string comment;  // what the key signed
    std::string message;  // "": offered
  };
  // The version in the trusted comment must equal the offered one as text, so 0.2.0+build.7 is
  // refused for 0.2.0 although the two have equal precedence. It must stand as a field of its own,
  // separated by a space or a tab: release-version:0.2.0 does not count. A version that is not
  // newer than 0.1.1 gets the message about the running version, even though it differs from the
  // offered one as well.
  const std::vector<Case> cases = {
      {"version:0.2.0", ""},
      {"version:0.2.0 file:Quindaveral-linux-x86_64", ""},
      {"timestamp:1700000000\tversion:0.2.0\tfile:Quindaveral", ""},
      {"version:0.3.0", "Update signature is for version 0.3.0, but the manifest offers 0.2.0"},
      {"version:0.2.0+build.7", "Update signature is for version 0.2.0+build.7, but the manifest offers 0.2.0"},
      {"version:0.2.0-rc.1", "Update signature is for version 0.2.0-rc.1, but the manifest offers 0.2.0"},
      {"version:0.1.0 file:Quindaveral", "Update signature is for version 0.1.0, not newer than the running 0.1.1"},
      {"version:0.1.1", "Update signature is for version 0.1.1, not newer than the running 0.1.1"},
      {"timestamp:1700000000\tfile:Quindaveral\thashed",
       "Update signature's trusted comment names no version (it needs version:<version>)"},
      {"release-version:0.2.0", "Update signature's trusted comment names no version"},
      {"version:0.2.0 version:0.2.0", "Update signature's trusted comment names more than one version"},
      {"version:v0.2", "Update signature's trusted comment names an invalid version \"v0.2\""},
      {"version:", "Update signature's trusted comment names an invalid version \"\""},
  };
  auto u = updater();
  for (const Case& c : cases) {
    offer("0.2.0", m_key.sign(s_new_bytes, {.trusted_comment = c.comment}));
    auto checked = u->check(15s);
    if (c.message.empty()) {
      ASSERT_TRUE(checked.ok()) << c.comment << ": " << checked.error().chain();
      EXPECT_TRUE(checked->has_value()) << c.comment;
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.comment;
    // rfind with position 0 can match only at the start, so this tests for a prefix. That lets a
    // case leave out the end of a message, as the one for release-version does.
    EXPECT_EQ(checked.error().message().rfind(c.message, 0), 0u) << c.comment << ": " << checked.error().chain();
    auto installed_now = u->download_and_install(30s);
    ASSERT_FALSE(installed_now.ok()) << c.comment;
    EXPECT_EQ(installed_now.error().message(), "No update to install: check for an update first") << c.comment;
  }
  // lines[3] still signs the comment as it was first written, so the new text fails verification
  // even though the version it names is the offered one. The comment is thus verified during the
  // check, before any download.
  offer("0.2.0", rewritten);
  auto checked = u->check(15s);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "Update signature's trusted comment does not verify");
  EXPECT_EQ(m_server->count("/download/Quindaveral-0.2.0"), 0u) << "nothing refused was downloaded";
  expect_untouched("after signatures for other versions");
}

TEST_F(UpdaterTest, ACheckOrADownloadThatTakesTooLongFailsAsATimeOut) {
  m_server->reply("/latest.json", {.body = "{}", .delay_ms = 5000ms});
  auto u = updater();
  // The server holds its answer for 5 s, far beyond the 300 ms allowed, so the check has to give
  // up by itself. The message stays the general one, and that time ran out is read from the HTTP
  // error inside the chain.
  auto checked = u->check(300ms);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "Update check failed");
  ASSERT_NE(checked.error().find_http(), nullptr);
  EXPECT_TRUE(checked.error().find_http()->timeout);

  offer();
  const std::size_t n = s_new_bytes.size();
  // The first half arrives at once and the second is held for 5 s, so time runs out in the middle
  // of the body, after data has come in. This shows that the limit covers the whole transfer and
  // not just the wait for an answer.
  m_server->reply("/download/Quindaveral-0.2.0", {.content_type = "application/octet-stream",
                                                  .chunks = {{s_new_bytes.substr(0, n / 2)},
                                                             {s_new_bytes.substr(n / 2), 5000ms}}});
  ASSERT_TRUE(u->check(15s).ok());
  auto installed_now = u->download_and_install(300ms);
  ASSERT_FALSE(installed_now.ok());
  EXPECT_EQ(installed_now.error().message(), "Update download failed");
  ASSERT_NE(installed_now.error().find_http(), nullptr) << installed_now.error().chain();
  EXPECT_TRUE(installed_now.error().find_http()->timeout) << installed_now.error().chain();
  expect_untouched("after a download that took too long");
}

TEST_F(UpdaterTest, OptionsThatCannotWorkAreRefused) {
  struct Case {
    const char* name;
    std::function<void(UpdaterOptions&)> change;
    std::string message;
  };
  const Case cases[] = {
      {"plain HTTP", [](UpdaterOptions& o) { o.endpoint = "http://downloads.quindaveral.com/latest.json"; },
       "Update endpoint must use HTTPS"},
      {"no host", [](UpdaterOptions& o) { o.endpoint = "https:///latest.json"; }, "Update endpoint must use HTTPS"},
      {"a key that is no key", [](UpdaterOptions& o) { o.public_key = "RWQ"; }, "Invalid update public key"},
      {"a version that is no version", [](UpdaterOptions& o) { o.current_version = "0.1"; }, "Invalid running version"},
  };
  for (const Case& c : cases) {
    UpdaterOptions o = options();
    c.change(o);
    auto made = platform::linux_impl::make_updater(o);
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_TRUE(contains(made.error().chain(), c.message)) << c.name << ": " << made.error().chain();
  }
  UpdaterOptions upper = options();
  upper.endpoint = "HTTPS://127.0.0.1/latest.json";
  EXPECT_TRUE(platform::linux_impl::make_updater(upper).ok()) << "the scheme's letter case does not matter";
}

// ---- installing ----------------------------------------------------------------

TEST_F(UpdaterTest, AVerifiedUpdateReplacesTheExecutableInBothSignatureForms) {
  for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Plain}) {
    // The old program is written again in each round because the round before replaced it. The
    // mode is 0750, not the 0755 of SetUp, so an install that gave each new file a fixed 0755
    // would be noticed.
    ASSERT_TRUE(common::write_file_atomic(installed(), m_dir / "t", s_installed_bytes, fs::perms(0750)).ok());
    offer("0.2.0", signed_for("0.2.0", form));
    serve_download(s_new_bytes);
    auto u = updater();
    ASSERT_TRUE(u->check(15s).ok());
    auto installed_now = u->download_and_install(60s);
    ASSERT_TRUE(installed_now.ok()) << installed_now.error().chain();
    EXPECT_EQ(read_whole(installed()), s_new_bytes);
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::mask, fs::perms(0750)) << "the mode stays";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir / "app")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Quindaveral"});
  }
}

TEST_F(UpdaterTest, EveryFailedInstallLeavesTheProgramUntouched) {
  std::string tampered = s_new_bytes;
  // Flips one bit in the middle. The length stays as announced, so the size checks pass and the
  // signature is the only thing that can reveal the change.
  tampered[tampered.size() / 2] ^= 0x20;
  const std::size_t n = s_new_bytes.size();
  const std::string good = signed_for("0.2.0");

  struct Case {
    const char* name;
    std::string signature;  // for the manifest
    FakeReply download;
    std::string message;
  };
  // Each case passes the check and fails in the install, as the manifest can't show that the body
  // will be wrong. When the server announces a length that is too large, the message can give it:
  // for n = 1000 it says 1005 bytes, not 1000. Sent in chunks without a length, the body can only
  // be called more than 1000 bytes. The redirect is reported as a failure and not followed.
  const std::vector<Case> cases = {
      {"a signature of other bytes", signed_for("0.2.0", SignatureForm::Prehashed, "something else"),
       {.body = s_new_bytes}, "Update signature does not verify"},
      {"a changed download", good, {.body = tampered}, "Update signature does not verify"},
      {"a changed download, legacy signature", signed_for("0.2.0", SignatureForm::Plain), {.body = tampered},
       "Update signature does not verify"},
      {"a download cut off mid-way", good,
       {.chunks = {{s_new_bytes.substr(0, n / 2)}}, .end = support::StreamEnd::Drop}, "Update download failed"},
      {"a shorter body than announced", good, {.body = s_new_bytes.substr(0, n - 100)},
       "Update download is incomplete: " + std::to_string(n - 100) + " of " + std::to_string(n) + " bytes"},
      {"a longer body than announced", good, {.body = s_new_bytes + "extra"},
       "Update download is larger than the manifest says: " + std::to_string(n + 5) + " bytes, not " +
           std::to_string(n)},
      {"a longer body than announced, sent without a length", good,
       {.chunks = {{s_new_bytes.substr(0, n / 2)}, {s_new_bytes.substr(n / 2)}, {"extra"}}},
       "Update download is larger than the manifest says: more than " + std::to_string(n) + " bytes"},
      {"no file there", good, {.status = 404, .body = "gone"}, "Update download failed: 404 Not Found"},
      {"a redirect elsewhere", good, {.status = 302, .headers = {{"Location", "https://127.0.0.1:1/elsewhere"}}},
       "Update download failed: 302 Found"},
  };
  for (const Case& c : cases) {
    offer("0.2.0", c.signature);
    FakeReply download = c.download;
    download.content_type = "application/octet-stream";
    m_server->reply("/download/Quindaveral-0.2.0", download);
    auto u = updater();
    auto checked = u->check(15s);
    // The bad signature or download must not show yet. If the check failed here, the install below
    // would be refused for want of an offer and the case would test nothing.
    ASSERT_TRUE(checked.ok() && checked->has_value()) << c.name;
    auto installed_now = u->download_and_install(30s);
    ASSERT_FALSE(installed_now.ok()) << c.name;
    EXPECT_TRUE(contains(installed_now.error().chain(), c.message)) << c.name << ": " << installed_now.error().chain();
    expect_untouched(c.name);
  }
}

TEST_F(UpdaterTest, AWriteThatFailsMidwayLeavesTheProgramUntouched) {
  offer();
  serve_download(s_new_bytes);
  auto u = updater();
  ASSERT_TRUE(u->check(15s).ok());
  // A file-size limit below the new program's size makes the write fail
  // part of the way through, as a disk that fills up does.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // The default action of SIGXFSZ ends the process, which here would be the whole test program.
  // Ignored, it lets the write return an error that the updater can report.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit keeps its old value, so the process may raise
  // the soft one again afterwards without privileges. The limit applies to the fake server in this
  // process too, but sockets are not regular files, so it can still send the body.
  small.rlim_cur = s_new_bytes.size() / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only looked at once the limit and the signal are back as they were. A failed
  // ASSERT returns from the test at once and would leave the small limit in force for later tests.
  // The limit goes back before the signal, so no write in between can hit it with the default
  // action restored.
  auto installed_now = u->download_and_install(30s);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(installed_now.ok());
  EXPECT_TRUE(contains(installed_now.error().chain(), "Could not install the update: cannot write")) << installed_now.error().chain();
  expect_untouched("after a failed write");
}

TEST_F(UpdaterTest, WhatLiesAtTheTemporaryPathDoesNotRedirectTheWrite) {
  // This is the path the updater itself uses for the new file: a dot, the program's name and
  // ".update", in the program's folder. If that name changes, the planted files lie in the wrong
  // place and the test no longer proves anything.
  const fs::path temporary = m_dir / "app" / ".Quindaveral.update";
  const fs::path victim = m_dir / "victim";
  const std::string victim_bytes = "someone else's file\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool victim_exists;  // after planting, and so after the install
  };
  // In the second case the link points to nothing, so opening it for creation would make the
  // victim. The file in the last case is twice as long as the new program and has mode 0777, so
  // reusing it without truncating would leave a tail, and keeping its mode would show as well.
  const Case cases[] = {
      {"a symbolic link to a file", [&] { fs::create_symlink(victim, temporary); }, true},
      {"a symbolic link to a file not there yet", [&] { fs::create_symlink(victim, temporary); }, false},
      {"a hard link to a file", [&] { fs::create_hard_link(victim, temporary); }, true},
      {"a longer file left by an install that died", [&] {
         ASSERT_TRUE(common::write_file_atomic(temporary, m_dir / "t", s_new_bytes + s_new_bytes, fs::perms(0777)).ok());
       }, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(common::write_file_atomic(installed(), m_dir / "t", s_installed_bytes, fs::perms(0755)).ok());
    // An earlier case may have left the victim there, and the second and fourth need it absent.
    // Removing a file that does not exist is not an error.
    fs::remove(victim);
    if (c.victim_exists) {
      ASSERT_TRUE(common::write_file_atomic(victim, m_dir / "t", victim_bytes).ok());
    }
    c.plant();
    offer();
    serve_download(s_new_bytes);
    auto u = updater();
    ASSERT_TRUE(u->check(15s).ok()) << c.name;
    auto installed_now = u->download_and_install(30s);
    ASSERT_TRUE(installed_now.ok()) << c.name << ": " << installed_now.error().chain();
    // symlink_status looks at the path itself, whereas status would follow a link and report the
    // file behind it. With the link count of 1 below, this shows that the program is a new file of
    // its own: had the planted hard link been moved into place, the count would be 2.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installed()))) << c.name << ": not a link";
    EXPECT_EQ(fs::hard_link_count(installed()), 1u) << c.name;
    EXPECT_EQ(read_whole(installed()), s_new_bytes) << c.name;
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::mask, fs::perms(0755)) << c.name;
    // A dangling link counts as absent when the path is passed to exists() directly, because that
    // follows it. Going through symlink_status finds the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary))) << c.name;
    if (c.victim_exists) {
      EXPECT_TRUE(read_whole(victim) == victim_bytes) << c.name << ": the file behind the link was written";
    } else {
      EXPECT_FALSE(fs::exists(victim)) << c.name;
    }
  }
}

TEST_F(UpdaterTest, ANewExecutableNeverGetsTheSetUserOrGroupIdBit) {
  struct Case {
    fs::perms before;
    fs::perms after;
  };
  // The leading octal digit holds the special bits: 4 for set-user-ID, 2 for set-group-ID and 1
  // for sticky. The last case has all three, and all are gone afterwards, while the nine ordinary
  // permission bits are kept.
  const Case cases[] = {
      {fs::perms(04755), fs::perms(0755)},
      {fs::perms(02750), fs::perms(0750)},
      {fs::perms(07711), fs::perms(0711)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(common::write_file_atomic(installed(), m_dir / "t", s_installed_bytes, c.before).ok());
    // A file system or a helper that dropped the bits at this point would let the test pass
    // without having shown anything. perms::mask covers 07777, so the special bits take part in
    // both comparisons.
    ASSERT_EQ(fs::status(installed()).permissions() & fs::perms::mask, c.before) << "the old file has its bits";
    offer();
    serve_download(s_new_bytes);
    auto u = updater();
    ASSERT_TRUE(u->check(15s).ok());
    auto installed_now = u->download_and_install(30s);
    ASSERT_TRUE(installed_now.ok()) << installed_now.error().chain();
    EXPECT_EQ(read_whole(installed()), s_new_bytes);
    EXPECT_EQ(fs::status(installed()).permissions() & fs::perms::mask, c.after)
        << std::oct << static_cast<unsigned>(c.before);
  }
}

TEST_F(UpdaterTest, ADownloadFarLargerThanAnnouncedIsNeitherHeldNorWritten) {
  // The server sends the announced bytes and then 256 MiB more, without a
  // length. The stand-in installs with a file-size limit of exactly the
  // announced size (a write beyond it fails) and reports its peak memory.
  const std::size_t n = s_new_bytes.size();
  offer();
  // The extra data is a 1 MiB block repeated 256 times. Together with the missing length, this
  // means that the updater can notice the excess only while it is receiving.
  m_server->reply("/download/Quindaveral-0.2.0",
                  {.content_type = "application/octet-stream",
                   .chunks = {{s_new_bytes}, {.data = std::string(1 << 20, 'x'), .repeat = 256}}});
  const fs::path report = m_dir / "report.txt";
  const std::string script = "\"$1\" --manifest \"$2\" --ca \"$3\" --key \"$4\" --file-limit \"$5\" 2>\"$6\"; "
                             "echo \"exit $?\" >>\"$6\"";
  common::SpawnOptions spawn;
  // The "sh" after the script becomes $0, so the installed program is $1 and the report is $6. The
  // order has to match the numbers in the script.
  spawn.argv = {"sh", "-c", script, "sh", installed().string(), manifest_url(), s_certificate->authority(),
                m_key.public_key_base64(), std::to_string(n), report.string()};
  auto child = support::spawn_tied(spawn);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  const std::string text = read_whole(report);
  // The file-size limit equals the announced size, so writing one byte more would fail with a
  // write error instead. Finding this message therefore shows that the excess was noticed before
  // it was written.
  EXPECT_TRUE(contains(text, "Update download is larger than the manifest says: more than " + std::to_string(n) +
                                 " bytes\n")) << text;
  EXPECT_TRUE(contains(text, "exit 4\n")) << text;
  const auto at = text.find("peak memory: ");
  ASSERT_NE(at, std::string::npos) << text;
  // Skips the 13 characters of "peak memory: ". atol stops at the space before the unit and gives
  // 0 when no digits follow, which the check for a value above 0 catches.
  const long peak_kib = std::atol(text.c_str() + at + 13);
  // Its code and libraries take some tens of MiB; holding the body would
  // take more than 256.
  EXPECT_GT(peak_kib, 0) << text;
  // The value is in KiB, so the bound is 96 * 1024 = 98304 KiB, or 96 MiB. That lies between the
  // ordinary footprint and the 256 MiB that a held body would add.
  EXPECT_LT(peak_kib, 96 * 1024) << text;
  expect_untouched("after a download far larger than announced");
}

TEST_F(UpdaterTest, AFullDiskIsRefusedBeforeTheDownload) {
  // A private mount namespace with a small file system for the installed
  // program; the stand-in checks and installs there and reports.
  if (std::system("unshare -Urm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
  offer();
  serve_download(s_new_bytes);
  const fs::path small = m_dir / "small";
  fs::create_directory(small);
  const fs::path report = m_dir / "report.txt";
  // Room for the installed program and 1 MiB more, far less than the update needs.
  const std::string size = std::to_string(s_installed_bytes.size() / 1024 + 1024) + "k";
  // The mount exists only inside the namespace and is gone when the shell ends, so the comparison
  // and the listing have to run in the script, and the report lies outside the small file system.
  // If the mount or the copy fails, the chain stops there and that command's status is written as
  // the exit line instead of 4.
  const std::string script =
      "mount -t tmpfs -o size=" + size + " tmpfs \"$1\" && cp \"$2\" \"$1/Quindaveral\" && "
      "\"$1/Quindaveral\" --manifest \"$3\" --ca \"$4\" --key \"$5\" 2>\"$6\"; echo \"exit $?\" >>\"$6\"; "
      "cmp -s \"$2\" \"$1/Quindaveral\" && echo untouched >>\"$6\"; ls -A \"$1\" >>\"$6\"";
  common::SpawnOptions spawn;
  spawn.argv = {"unshare", "-Urm", "sh", "-c", script, "sh", small.string(), QV_UPDATER_STAND_IN, manifest_url(),
                s_certificate->authority(), m_key.public_key_base64(), report.string()};
  auto child = support::spawn_tied(spawn);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ(child->wait(), 0);
  const std::string text = read_whole(report);
  EXPECT_TRUE(contains(text, "Not enough disk space for the update")) << text;
  // Three facts in one piece of text: the install failed, cmp found the program equal to the
  // original, and the listing, which includes names starting with a dot, shows no other file. The
  // order follows that of the commands in the script.
  EXPECT_TRUE(contains(text, "exit 4\nuntouched\nQuindaveral\n")) << text;
  EXPECT_EQ(m_server->count("/download/Quindaveral-0.2.0"), 0u) << "nothing was downloaded";
}

TEST_F(UpdaterTest, AnExecutableThatThePackageManagerInstalledIsNotReplaced) {
  offer();
  serve_download(s_new_bytes);
  struct Case {
    const char* executable;
    const char* message;  // the start of the error
    std::size_t downloads;
  };
  // Folders that do not exist: should the refusal ever fail, the write
  // fails too and nothing lands in the machine's /usr.
  const Case cases[] = {
      {"/usr/qv-updater-test-absent/bin/quindaveral",
       "Quindaveral is installed in /usr/qv-updater-test-absent/bin by the system's package manager: install the new "
       "version's package instead",
       0},
      {"/usr/lib/qv-updater-test-absent/Quindaveral",
       "Quindaveral is installed in /usr/lib/qv-updater-test-absent by the system's package manager", 0},
      // /usr/local is the administrator's own: updated like any folder
      // (here the new file cannot be made, so nothing is downloaded).
      {"/usr/local/qv-updater-test-absent/Quindaveral",
       "Could not install the update: cannot create /usr/local/qv-updater-test-absent/.Quindaveral.update", 0},
  };
  for (const Case& c : cases) {
    UpdaterOptions o = options();
    o.executable = c.executable;
    auto made = platform::linux_impl::make_updater(o);
    ASSERT_TRUE(made.ok()) << made.error().chain();
    auto checked = (*made)->check(15s);
    ASSERT_TRUE(checked.ok() && checked->has_value()) << c.executable;
    // The server's count runs on over all cases, so the requests of one case are the difference
    // from the value before its install.
    const std::size_t before = m_server->count("/download/Quindaveral-0.2.0");
    auto installed_now = (*made)->download_and_install(30s);
    ASSERT_FALSE(installed_now.ok()) << c.executable;
    // A prefix test on the chain. The second case leaves out the advice at the end of the message,
    // and the third is compared up to the temporary path, leaving out the reason that follows.
    EXPECT_EQ(installed_now.error().chain().rfind(c.message, 0), 0u) << installed_now.error().chain();
    EXPECT_EQ(m_server->count("/download/Quindaveral-0.2.0") - before, c.downloads) << c.executable;
  }
  // The refusals must not have created the missing folders either, and an update under /usr/local
  // must not make the folder it lacks.
  for (const char* folder : {"/usr/qv-updater-test-absent", "/usr/lib/qv-updater-test-absent", "/usr/local/qv-updater-test-absent"})
    EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST_F(UpdaterTest, TheRestartRunsTheNewProgramCleanlyWithTheSameArguments) {
  offer();
  serve_download(s_new_bytes);
  common::SpawnOptions spawn;
  spawn.argv = {installed().string(), "--manifest", manifest_url(), "--ca", s_certificate->authority(),
                "--key",  m_key.public_key_base64(), "extra argument"};
  spawn.stdout_mode = common::Stream::Pipe;
  auto child = support::spawn_tied(spawn);
  ASSERT_TRUE(child.ok()) << child.error().message();
  std::vector<std::string> lines;
  // Reads until the output ends or the deadline passes; both end the loop in the same way. The
  // clock is looked at afterwards to tell which it was, and a child that is still running is
  // killed so that the wait below returns.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (auto line = support::read_line(child->stdout_fd(), deadline)) lines.push_back(*line);
  // Its output ends when it ends, unless it runs on: a restart of the old
  // program would install and restart again and again.
  if (std::chrono::steady_clock::now() >= deadline) {
    child->kill();
    ADD_FAILURE() << "the stand-in did not end";
  }
  EXPECT_EQ(child->wait(), 0);
  const std::vector<std::string> expected = {
      "new version ran",
      "arg: --manifest", "arg: " + manifest_url(), "arg: --ca", "arg: " + s_certificate->authority(),
      "arg: --key", "arg: " + m_key.public_key_base64(), "arg: extra argument",
      "fds: 0 1 2",
      "SIGUSR1 blocked: no",
      "SIGPIPE ignored: no",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(read_whole(installed()), s_new_bytes);
}

TEST_F(UpdaterTest, ARestartThatCannotRunTheProgramFailsAndTheProcessGoesOn) {
  UpdaterOptions o = options();
  o.executable = m_dir / "app" / "missing";
  auto u = platform::linux_impl::make_updater(o);
  ASSERT_TRUE(u.ok());
  // restart() returns only when it has failed, so the process is still here to look at the error.
  // The message names the path and ends with the system's text for a missing file.
  auto restarted = (*u)->restart();
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error().message(), "Could not restart " + o.executable.string() + ": No such file or directory");
}

// ---- the real minisign tool ------------------------------------------------------

int run(const std::vector<std::string>& argv) {
  common::SpawnOptions spawn;
  spawn.argv = argv;
  spawn.stdout_mode = common::Stream::Null;
  spawn.stderr_mode = common::Stream::Null;
  auto child = common::Process::spawn(spawn);
  return child.ok() ? child->wait() : -1;
}

TEST_F(UpdaterTest, SignaturesOfTheMinisignToolVerifyAndOursVerifyWithTheTool) {
  const fs::path pub = m_dir / "tool.pub", sec = m_dir / "tool.key", file = m_dir / "Quindaveral-0.2.0";
  ASSERT_TRUE(common::write_file_atomic(file, m_dir / "t", s_new_bytes).ok());
  // -W makes a key without a password, so the tool does not ask for one, and -f lets it write over
  // existing key files.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}), 0) << "minisign -G";
  auto key = platform::minisign::parse_public_key(read_whole(pub));
  ASSERT_TRUE(key.ok()) << key.error().message();
  for (bool legacy : {false, true}) {
    const fs::path sig = m_dir / (legacy ? "legacy.minisig" : "prehashed.minisig");
    // This trusted comment names no version, yet verify() accepts the signature below. The demand
    // for a version belongs to the updater's check, so the release signed further down needs one.
    std::vector<std::string> sign = {"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string(),
                                     "-t", "timestamp:1\tfile:Quindaveral-0.2.0"};
    if (legacy) sign.push_back("-l");
    ASSERT_EQ(run(sign), 0) << "minisign -S";
    auto signature = platform::minisign::parse_signature(read_whole(sig));
    ASSERT_TRUE(signature.ok()) << signature.error().message();
    EXPECT_EQ(signature->algorithm, legacy ? platform::minisign::Algorithm::Plain : platform::minisign::Algorithm::Prehashed);
    EXPECT_TRUE(platform::minisign::verify(*key, *signature, s_new_bytes).ok()) << (legacy ? "legacy" : "prehashed");
    // Without this, a verify() that accepted everything would pass the line above. One added byte
    // must be enough for a refusal in both forms.
    EXPECT_FALSE(platform::minisign::verify(*key, *signature, s_new_bytes + "x").ok());
  }
  // The test's own signatures are what the tool writes: it accepts them.
  const fs::path our_pub = m_dir / "ours.pub", our_sig = m_dir / "ours.minisig";
  ASSERT_TRUE(common::write_file_atomic(our_pub, m_dir / "t", m_key.public_key_file()).ok());
  for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Plain}) {
    ASSERT_TRUE(common::write_file_atomic(our_sig, m_dir / "t", m_key.sign(s_new_bytes, {.form = form})).ok());
    EXPECT_EQ(run({"minisign", "-V", "-p", our_pub.string(), "-x", our_sig.string(), "-m", file.string()}), 0);
  }
  // A release signed as the README says is offered and installs.
  const fs::path release = m_dir / "release.minisig";
  ASSERT_EQ(run({"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", release.string(), "-t",
                 "version:0.2.0 file:Quindaveral-linux-x86_64"}),
            0);
  offer("0.2.0", read_whole(release));
  serve_download(s_new_bytes);
  UpdaterOptions o = options();
  // The whole text of the tool's key file is passed, comment line included, while the other tests
  // pass the bare base64. Both forms have to be accepted as the option.
  o.public_key = read_whole(pub);
  auto u = platform::linux_impl::make_updater(o);
  ASSERT_TRUE(u.ok()) << u.error().chain();
  auto offered = (*u)->check(15s);
  ASSERT_TRUE(offered.ok()) << offered.error().chain();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.2.0");
  auto installed_now = (*u)->download_and_install(30s);
  ASSERT_TRUE(installed_now.ok()) << installed_now.error().chain();
  EXPECT_EQ(read_whole(installed()), s_new_bytes);
}

// ---- through the shell ---------------------------------------------------------

// Performs one operation through the shell's operation handler and waits
// for the answer (given on the updater's own thread).
common::Result<std::string> perform(fakes::FakeShell& shell, const std::string& name, json::Value args) {
  auto answer = std::make_shared<std::promise<common::Result<std::string>>>();
  auto settled = answer->get_future();
  shell.perform("settings", name, std::move(args), [answer](common::Result<std::string> r) { answer->set_value(std::move(r)); });
  if (settled.wait_for(60s) != std::future_status::ready) return common::Error("no answer within 60 s");
  return settled.get();
}

// Makes the argument object of an operation, such as {"timeout":15000}. With nullptr the key is
// present and its value is null, a form the install operation has to accept as well.
json::Value timeout(json::Value ms) {
  json::Value args = json::Value::object();
  args.set("timeout", std::move(ms));
  return args;
}

TEST_F(UpdaterTest, TheShellsOperationsCheckAndInstall) {
  fakes::FakeShell shell;
  platform::register_updater_operations(shell, updater());
  EXPECT_TRUE(shell.handles("updater"));
  EXPECT_TRUE(shell.handles("process"));

  offer("0.1.0");
  // An answer is JSON text. A check without an offer succeeds with the text null and so does a
  // finished install, while an offer comes as an object with the fields in the order given below.
  EXPECT_EQ(perform(shell, "updater.check", timeout(15000)).value(), "null");
  offer();
  serve_download(s_new_bytes);
  EXPECT_EQ(perform(shell, "updater.check", timeout(15000)).value(),
            R"({"version":"0.2.0","current_version":"0.1.1","date":"2025-06-01T12:00:00Z","body":"Faster"})");
  EXPECT_EQ(perform(shell, "updater.download_and_install", timeout(nullptr)).value(), "null");
  EXPECT_EQ(read_whole(installed()), s_new_bytes);
}

TEST_F(UpdaterTest, TheShellsOperationsPassOnFailuresAsTheirText) {
  fakes::FakeShell shell;
  UpdaterOptions o = options();
  // The folder exists but the program does not. The first two failures come from the missing offer
  // and the signature and do not depend on this; the restart at the end does, and it also keeps
  // the test program from being replaced by another.
  o.executable = m_dir / "app" / "missing";
  platform::register_updater_operations(shell, *platform::linux_impl::make_updater(o));
  auto install = perform(shell, "updater.download_and_install", timeout(30000));
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error().message(), "No update to install: check for an update first");
  // The check accepts this offer because the trusted comment is in order. The mismatch appears
  // only when the install compares the signature with the downloaded program.
  offer("0.2.0", signed_for("0.2.0", SignatureForm::Prehashed, "other bytes"));
  serve_download(s_new_bytes);
  ASSERT_TRUE(perform(shell, "updater.check", timeout(15000)).ok());
  install = perform(shell, "updater.download_and_install", timeout(30000));
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error().message(), "Update signature does not verify");
  auto restart = perform(shell, "process.restart", json::Value::object());
  ASSERT_FALSE(restart.ok());
  EXPECT_TRUE(contains(restart.error().message(), "Could not restart")) << restart.error().message();
}

TEST_F(UpdaterTest, RegistrationFromTheContextUsesItsEndpointKeyAndVersion) {
  auto built = context::build_context(context::embedded_assets());
  ASSERT_TRUE(built.ok());
  const context::ApplicationContext shipped = *built;

  // The shipped settings register without touching the network.
  {
    fakes::FakeShell shell;
    ASSERT_TRUE(platform::linux_impl::register_updater(shell, shipped).ok());
    EXPECT_TRUE(shell.handles("updater"));
    EXPECT_TRUE(shell.handles("process"));
  }
  // Works on a copy and replaces only the endpoint list, so the public key of the shipped settings
  // stays in place and the shared context is unchanged for the next case.
  auto with_endpoint = [&](const std::string& url) {
    context::ApplicationContext app = shipped;
    json::Value endpoints = json::Value::array();
    endpoints.push(url);
    app.plugins["updater"].set("endpoints", std::move(endpoints));
    return app;
  };
  // Our loopback server is trusted by this test only, not by the system:
  // the shipped updater refuses it before any request is read.
  {
    fakes::FakeShell shell;
    offer();
    ASSERT_TRUE(platform::linux_impl::register_updater(shell, with_endpoint(manifest_url())).ok());
    auto checked = perform(shell, "updater.check", timeout(15000));
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(contains(checked.error().message(), "Update check failed")) << checked.error().message();
    // A count of 0 shows that the failure came while connecting, when the certificate was refused.
    // A request that had been answered and then rejected would have been counted.
    EXPECT_EQ(m_server->count("/latest.json"), 0u);
  }
  struct Case {
    const char* name;
    context::ApplicationContext app;
    std::string message;
  };
  context::ApplicationContext without = shipped;
  without.plugins.erase("updater");
  context::ApplicationContext no_key = shipped;
  json::Value endpoints_only = json::Value::object();
  // Builds an updater entry that has endpoints but no key. It differs from the case without any
  // entry, and the two messages differ as well: only this one ends in ": no public key", which the
  // exact comparison below tells apart.
  endpoints_only.set("endpoints", *shipped.plugins.at("updater").find("endpoints"));
  no_key.plugins["updater"] = endpoints_only;
  const Case cases[] = {
      {"plain HTTP", with_endpoint("http://127.0.0.1:1/latest.json"), "Update endpoint must use HTTPS"},
      {"no updater entry", without, "Updater config missing"},
      {"no public key", no_key, "Updater config missing: no public key"},
  };
  for (const Case& c : cases) {
    fakes::FakeShell shell;
    auto registered = platform::linux_impl::register_updater(shell, c.app);
    ASSERT_FALSE(registered.ok()) << c.name;
    EXPECT_EQ(registered.error().message(), c.message) << c.name;
    // A failed registration must leave no handler behind, or the shell would pass operations to an
    // updater that was never set up.
    EXPECT_FALSE(shell.handles("updater")) << c.name;
  }
}

}  // namespace
