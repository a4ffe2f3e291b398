// Journey: the user comes back the next evening. Whatever was set up in one
// run (the sign-in, the settings, the manual zone, the areas learned while
// translating) is there after quitting from the tray and starting again.

#include <algorithm>

#include "e2e.h"

namespace {

using namespace e2e;

const std::string kSign = "Fresh fish sold here";
const std::string kSignIn = "Fish for sale";
// A chat line that keeps changing at one place teaches the application
// where text appears.
const std::vector<std::pair<std::string, std::string>> kChat = {
    {"Vendor: apples are ripe", "Seller: the apples are ready"},
    {"Vendor: pears are sweet", "Seller: the pears taste sweet"},
    {"Vendor: plums are cheap", "Seller: plums cost little"},
    {"Vendor: figs are back", "Seller: figs have returned"},
    {"Vendor: grapes are sold out", "Seller: no grapes are left"},
    {"Vendor: melons come tomorrow", "Seller: melons arrive tomorrow"},
    {"Vendor: cherries are rare", "Seller: cherries are hard to find"},
};

// The zone the editor opens with leaves out the window's left tenth: the
// lines start further in (spaces before them), as a game's text does.
const std::string kIndent = "          ";

class Restart : public Journey {};

TEST_F(Restart, ASecondStartKeepsTheSignInTheSettingsTheZoneAndTheLearnedAreas) {
  FakeService& service = *desktop().service;
  service.translate(kSign, kSignIn);
  for (const auto& [line, translation] : kChat) service.translate(line, translation);
  // Its lines come once translation runs (what is on screen before counts
  // as static and leaves the overlay after 3 s).
  auto window = open_text_window("Night Market", "NightMarket", "900x400", "600,320", "DejaVu Sans 24", "");
  ASSERT_TRUE(window.ok()) << window.error().message();

  start_app();
  sign_in();
  choose_window("night", "NightMarket");
  // The lines are English: into Spanish (the fake service answers in English).
  choose_target("es", "Español");
  start_translating();
  ASSERT_TRUE(window->show(kIndent + kSign + "|||" + kIndent + kChat[0].first));
  ASSERT_TRUE(wait_screen({kSignIn, kChat[0].second}).has_value()) << last_screens() << diagnostics();
  // The chat line changes, each change translated in turn, until the area
  // where it changes is learned and stored.
  std::string learned;
  std::string shown_chat = kChat[0].second;
  for (std::size_t i = 1; i < kChat.size(); ++i) {
    const std::size_t before = screen_count();
    ASSERT_TRUE(window->show(kIndent + kSign + "|||" + kIndent + kChat[i].first));
    ASSERT_TRUE(wait_screen({kSignIn, kChat[i].second}, before).has_value())
        << "change " << i << "\n" << last_screens() << diagnostics();
    shown_chat = kChat[i].second;
    learned = read_config("auto-areas.json");
    if (learned.find("\"changes\":5") != std::string::npos) break;
  }
  ASSERT_NE(learned.find("\"NightMarket\""), std::string::npos) << "nothing learned: " << learned;
  ASSERT_NE(learned.find("\"changes\":5"), std::string::npos) << "no area confirmed: " << learned;
  stop_translating();

  // A manual zone, locked in the editor as it opens: the lower part of the
  // window, where the chat line is.
  click("settings", "#adjust");
  ASSERT_TRUE(wait_until([&] { return find_x_window("^" + title_of("zone-editor") + "$").has_value(); }))
      << diagnostics();
  ASSERT_TRUE(wait_usable("zone-editor", "#done").usable());
  click("zone-editor", "#done");
  ASSERT_EQ(wait_element("settings", ".area span", [](const Element& e) { return e.text == "Custom area"; }).text,
            "Custom area");
  const std::string zones = read_config("zones.json");
  ASSERT_NE(zones.find("\"NightMarket\""), std::string::npos) << zones;

  // Settings: a larger overlay text (the slider's middle) and no Live indicator.
  click("settings", "#settings");
  click("settings", "#font-size");
  ASSERT_TRUE(wait_until([&] { return read_config("settings.json").find("\"font_size\":24") != std::string::npos; }))
      << read_config("settings.json") << "\n" << diagnostics();
  click("settings", "#indicator");
  ASSERT_TRUE(
      wait_until([&] { return read_config("settings.json").find("\"indicator\":false") != std::string::npos; }))
      << read_config("settings.json") << "\n" << diagnostics();
  const std::string settings = read_config("settings.json");
  click("settings", "#back");
  ASSERT_TRUE(wait_usable("settings", "#choose").usable());

  quit_from_tray();
  // The learned areas as the first run left them: a pass still under way
  // when translation stopped may have refined them after they were read
  // above (on a busy machine, well after).
  learned = read_config("auto-areas.json");
  ASSERT_NE(learned.find("\"changes\":5"), std::string::npos) << "no area confirmed: " << learned;
  const std::size_t verifies = service.http().count("/v1/auth/verify");
  const std::size_t refreshes = service.http().count("/v1/me");

  // The next start.
  start_app();
  // Signed in from the keyring: the main view with the window chosen last,
  // and no sign-in view.
  const Element name = wait_element("settings", "#app-name", [](const Element& e) { return e.text == "NightMarket"; });
  ASSERT_EQ(name.text, "NightMarket") << name << "\n" << diagnostics();
  EXPECT_FALSE(element("settings", "#email").found);
  EXPECT_EQ(service.http().count("/v1/auth/verify"), verifies);
  const auto me = service.http().requests("/v1/me");
  ASSERT_GT(me.size(), refreshes);
  EXPECT_EQ(me.back().header("Authorization"), std::optional<std::string>(std::string("Bearer ") + kToken));
  EXPECT_NE(wait_element("settings", "#credits", [](const Element& e) { return e.text.find("900") != std::string::npos; })
                .text.find("900 lines left"),
            std::string::npos);
  // The zone, for that window's application.
  EXPECT_EQ(wait_element("settings", ".area span", [](const Element& e) { return e.text == "Custom area"; }).text,
            "Custom area");
  // The settings, as the settings view shows them.
  click("settings", "#settings");
  const Element font = wait_element("settings", "#font-size", [](const Element& e) { return e.found; });
  EXPECT_EQ(font.value, std::optional<std::string>("24")) << font;
  auto preferences = app().call("settings", "get_preferences");
  ASSERT_TRUE(preferences.ok()) << preferences.error().message();
  EXPECT_EQ(preferences->find("font_size")->as_double(), 24.0);
  EXPECT_FALSE(preferences->find("indicator")->as_bool());
  click("settings", "#back");
  // The files as they were left.
  EXPECT_EQ(read_config("settings.json"), settings);
  EXPECT_EQ(read_config("zones.json"), zones);
  EXPECT_EQ(read_config("auto-areas.json"), learned);

  // Translation takes up where it was: only the chat line, in the zone.
  const std::size_t before = screen_count();
  start_translating();
  ASSERT_TRUE(wait_screen({shown_chat}, before).has_value()) << last_screens() << diagnostics();
  stop_translating();
  EXPECT_EQ(read_config("zones.json"), zones);
  EXPECT_EQ(read_config("auto-areas.json"), learned);
  quit_from_tray();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new e2e::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
