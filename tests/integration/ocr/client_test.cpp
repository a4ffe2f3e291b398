// The recognition client with the embedded helper: installing it, reading a
// real picture, and starting a new helper after the old one was killed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/files.h"
#include "integration/ocr/support.h"
#include "ocr/ocr.h"

namespace {

ocr::ImageView view(const ocr_test::Picture& p) { return {p.width, p.height, p.rgba}; }

TEST(ClientWithEmbeddedHelper, InstallsReadsAndRecoversFromAKilledHelper) {
  ocr_test::TempDir home;
  // The default folder: the application configuration folder, created with its parents.
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1), 0);
  auto client = ocr::NativeOcr::create();
  ASSERT_TRUE(client.ok()) << client.error().message();
  const auto installed = home.path() / "config" / "com.kestrup.orvelin" / "vision-ocr";
  EXPECT_EQ(client->path(), installed);

  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  auto bytes = common::read_file(installed);
  ASSERT_TRUE(bytes.ok() && bytes->has_value());
  const auto embedded = ocr::embedded_helper();
  ASSERT_GT(embedded.size(), 100'000u);
  ASSERT_EQ((*bytes)->size(), embedded.size());
  EXPECT_EQ(std::memcmp((*bytes)->data(), embedded.data(), embedded.size()), 0);

  // The warm-up left the helper running.
  const auto first_pid = client->helper_pid();
  ASSERT_TRUE(first_pid.has_value());

  const std::string text = "Recognition through the client";
  auto picture = ocr_test::render_text(home.path(), text, "Noto Sans 28");
  ASSERT_TRUE(picture.ok()) << picture.error().message();
  auto lines = client->recognize(view(*picture));
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_LE(ocr_test::character_error_rate(ocr_test::joined_without_spaces({text}),
                                           ocr_test::joined_without_spaces({(*lines)[0].text})),
            0.05)
      << (*lines)[0].text;
  EXPECT_EQ(client->helper_pid(), first_pid);

  // Killed from outside: the next call fails, the one after runs a new helper.
  ASSERT_EQ(::kill(*first_pid, SIGKILL), 0);
  auto failed = client->recognize(view(*picture));
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(client->helper_pid().has_value());
  auto again = client->recognize(view(*picture));
  ASSERT_TRUE(again.ok()) << again.error().message();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_NE(client->helper_pid(), first_pid);
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
