// Journey: the user chats back in the game's language. The reply shortcut
// opens the reply box over the game's window, what the user types comes
// back translated into the chosen source language, Enter copies it to the
// clipboard and a toast says so; Escape closes the box without copying.

#include "e2e.h"

namespace {

using namespace e2e;

const std::string kTyped = "see you at the gate";
const std::string kTypedInKorean = "문에서 만나요";

class ReplyBox : public Journey {};

std::string clipboard() { return run_output({"xclip", "-o", "-selection", "clipboard"}); }

TEST_F(ReplyBox, TheShortcutOpensItTypedTextComesBackTranslatedAndEnterCopiesItWithAToast) {
  FakeService& service = *desktop().service;
  service.translate(kTyped, kTypedInKorean);
  auto window = open_text_window("Guild Chat", "GuildChat", "900x420", "560,300", "DejaVu Sans 24", "Welcome back");
  ASSERT_TRUE(window.ok()) << window.error().message();
  const auto source = window_rect(window->painter.id);
  ASSERT_TRUE(source.has_value());

  start_app();
  sign_in();
  choose_window("guild", "GuildChat");
  // The game speaks Korean: the source language in the control window.
  click("settings", "#source-language .dropdown-trigger");
  click("settings", "#source-language [data-value=\"ko\"]");
  const Element language = wait_element("settings", "#source-language .dropdown-value",
                                        [](const Element& e) { return e.text == "Korean"; });
  ASSERT_EQ(language.text, "Korean") << language;
  // What the clipboard held before.
  ASSERT_EQ(run({"sh", "-c", "printf before | xclip -selection clipboard"}), 0);
  ASSERT_EQ(clipboard(), "before");

  // The shortcut opens the box, centred over the lower part of the source.
  key("alt+shift+r");
  std::optional<std::uint32_t> box;
  ASSERT_TRUE(wait_until([&] { return (box = find_x_window("^" + title_of("reply") + "$")).has_value(); }))
      << "no reply box\n" << diagnostics();
  const auto placed = window_rect(*box);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->width, 560);
  EXPECT_EQ(placed->height, 160);
  EXPECT_NEAR(placed->x, source->x + (source->width - 560) / 2, 2);
  EXPECT_NEAR(placed->y, source->y + source->height - 190, 2);

  // The box takes the keys at once: typed text comes back translated.
  ASSERT_TRUE(wait_element("reply", "#reply-input", [](const Element& e) { return e.focused; }).focused);
  type(kTyped);
  const Element preview =
      wait_element("reply", "#preview", [](const Element& e) { return e.text == kTypedInKorean; });
  ASSERT_EQ(preview.text, kTypedInKorean) << preview << "\n" << diagnostics();
  EXPECT_EQ(element("reply", "#reply-state").text, "Enter to copy");
  const auto requests = service.translate_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().purpose, "reply");
  EXPECT_EQ(requests.back().target, "ko");
  EXPECT_EQ(requests.back().texts, std::vector<std::string>{kTyped});

  // Enter: copied, the box closes and the toast shows in its place.
  key("Return");
  ASSERT_TRUE(wait_until([&] { return app().has_window("toast"); })) << "no toast\n" << diagnostics();
  EXPECT_FALSE(app().has_window("reply"));
  EXPECT_EQ(clipboard(), kTypedInKorean);
  const Element toast = wait_element("toast", "#app", [](const Element& e) { return !e.text.empty(); });
  EXPECT_EQ(toast.text, "Copied. Press Ctrl+V in chat") << toast;
  // It goes by itself, after a little more than a second.
  EXPECT_EQ(app().pass_time(std::chrono::milliseconds(800)).value_or(-1), 0) << "the toast went before 0.8 s";
  EXPECT_TRUE(app().has_window("toast"));
  EXPECT_EQ(app().pass_time(std::chrono::milliseconds(700)).value_or(-1), 1);
  EXPECT_TRUE(wait_until([&] { return !app().has_window("toast"); })) << "the toast stayed";

  // Again, and Escape: the box closes without copying and without a toast.
  key("alt+shift+r");
  ASSERT_TRUE(wait_until([&] { return find_x_window("^" + title_of("reply") + "$").has_value(); }));
  ASSERT_TRUE(wait_element("reply", "#reply-input", [](const Element& e) { return e.focused; }).focused);
  type("never mind");
  key("Escape");
  EXPECT_TRUE(wait_until([&] { return !app().has_window("reply"); })) << "the box stayed after Escape";
  EXPECT_FALSE(app().has_window("toast"));
  EXPECT_EQ(clipboard(), kTypedInKorean);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new e2e::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
