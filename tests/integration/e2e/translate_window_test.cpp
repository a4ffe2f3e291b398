// Journey: a new user signs in with the e-mail code in the control window,
// chooses the window of a program that shows English, Japanese and Korean
// lines, starts translating, sees the service's translations over those
// lines, sees the overlay follow when the window's text changes, and stops.

#include <algorithm>

#include "e2e.h"

namespace {

using namespace e2e;

const std::string kEnglish = "Press the red button to open the gate";
const std::string kJapanese = "北の門は夜明けに開きます";
const std::string kKorean = "오늘은 비가 내립니다";
const std::string kJapaneseLater = "南の塔に宝があります";

// Into Spanish (text already in the target language is not sent).
const std::string kEnglishInSpanish = "Pulsa el boton rojo para abrir la puerta";
const std::string kJapaneseInSpanish = "La puerta norte abre al amanecer";
const std::string kKoreanInSpanish = "Hoy esta lloviendo";
const std::string kJapaneseLaterInSpanish = "Hay un tesoro en la torre sur";

class TranslateWindow : public Journey {};

// The label of `text` in a view, if there is one.
const Value* label_of(const Value& view, const std::string& text) {
  for (const Value& l : view.find("labels")->items())
    if (l.find("text")->as_string() == text) return &l;
  return nullptr;
}
double number(const Value& v, const char* path_a, const char* path_b) {
  return v.find(path_a)->find(path_b)->as_double();
}

TEST_F(TranslateWindow, SignInChooseAWindowTranslateFollowAChangeAndStop) {
  FakeService& service = *desktop().service;
  service.translate(kEnglish, kEnglishInSpanish);
  service.translate(kJapanese, kJapaneseInSpanish);
  service.translate(kKorean, kKoreanInSpanish);
  service.translate(kJapaneseLater, kJapaneseLaterInSpanish);

  // The game's window, still empty: its lines come once translation runs.
  // (Text that is already on screen when translation starts counts as
  // static, menus and labels, and leaves the overlay after 3 s.)
  auto window = open_text_window("Harbor Log", "HarborLog", "1000x400", "520,380", "Noto Sans CJK JP 26", "");
  ASSERT_TRUE(window.ok()) << window.error().message();
  const auto window_on_screen = window_rect(window->painter.id);
  ASSERT_TRUE(window_on_screen.has_value());

  start_app();
  // No credential yet: the sign-in view, and nothing was asked of the service.
  const Element send = wait_usable("settings", "#auth-form button.primary");
  ASSERT_TRUE(send.usable()) << send << "\n" << diagnostics();
  EXPECT_EQ(send.text, "Send code");
  EXPECT_EQ(service.http().count("/v1/me"), 0u);

  sign_in();
  // The code went to the service with the address, and the account's balance
  // is shown.
  const auto verify = service.http().requests("/v1/auth/verify");
  ASSERT_EQ(verify.size(), 1u);
  auto verify_body = common::json::parse(verify.front().body);
  ASSERT_TRUE(verify_body.ok());
  EXPECT_EQ(verify_body->find("email")->as_string(), kEmail);
  EXPECT_EQ(verify_body->find("code")->as_string(), kCode);
  const Element credits = wait_element("settings", "#credits", [](const Element& e) {
    return e.visible && e.text.find("900") != std::string::npos;
  });
  EXPECT_EQ(credits.text, "900 lines left · Top up") << credits;
  // Start waits for a window.
  EXPECT_TRUE(element("settings", "#toggle").disabled);

  choose_target("es", "Español");
  choose_window("harbor", "HarborLog");
  EXPECT_EQ(element("settings", "#window-title").text, "Harbor Log");
  EXPECT_FALSE(element("settings", "#toggle").disabled);

  start_translating();
  // Three lines, one under the other, at 40 px from the left.
  ASSERT_TRUE(window->show(kEnglish + "|" + kJapanese + "|" + kKorean));
  const auto shown = wait_screen({kEnglishInSpanish, kJapaneseInSpanish, kKoreanInSpanish});
  ASSERT_TRUE(shown.has_value()) << "the translations never reached the overlay\nlast views:\n"
                                 << last_screens() << "sent for translation: " << service.translated_texts().size()
                                 << " texts\n" << diagnostics();
  // The service was asked for the three lines as the helper read them, into
  // the chosen target.
  const auto texts = service.translated_texts();
  for (const std::string& line : {kEnglish, kJapanese, kKorean})
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
  for (const auto& r : service.translate_requests()) {
    EXPECT_EQ(r.target, "es");
    EXPECT_EQ(r.purpose, "live");
  }

  // Each translation lies over its own line, top to bottom, in the window's
  // pixels, in the default style.
  const Value& view = *shown;
  EXPECT_EQ(view.find("style")->as_string(), "cover");
  EXPECT_EQ(view.find("width")->as_double(), window_on_screen->width);
  EXPECT_EQ(view.find("height")->as_double(), window_on_screen->height);
  const Value* en = label_of(view, kEnglishInSpanish);
  const Value* ja = label_of(view, kJapaneseInSpanish);
  const Value* ko = label_of(view, kKoreanInSpanish);
  ASSERT_TRUE(en && ja && ko);
  EXPECT_LT(number(*en, "bbox", "y"), number(*ja, "bbox", "y"));
  EXPECT_LT(number(*ja, "bbox", "y"), number(*ko, "bbox", "y"));
  for (const Value* l : {en, ja, ko}) {
    EXPECT_NEAR(number(*l, "bbox", "x"), 40, 12) << common::json::to_json(*l);
    EXPECT_LT(number(*l, "bbox", "y") + number(*l, "bbox", "height"), 400);
  }

  // The overlay lies exactly over the window, and the screen shows the
  // translations where the lines are.
  ASSERT_TRUE(wait_until([&] { return overlay_rect().has_value(); })) << "the overlay is not shown";
  const ScreenRect overlay = *overlay_rect();
  EXPECT_EQ(overlay.x, window_on_screen->x);
  EXPECT_EQ(overlay.y, window_on_screen->y);
  EXPECT_EQ(overlay.width, window_on_screen->width);
  EXPECT_EQ(overlay.height, window_on_screen->height);
  // Read inside the labels, light text only: the source lines show faintly
  // through the labels' translucent backgrounds, as they should.
  const auto seen = wait_labels_read(overlay, {kEnglishInSpanish, kJapaneseInSpanish, kKoreanInSpanish});
  for (const Value* l : {en, ja, ko}) {
    const auto line = find_line(seen, l->find("text")->as_string());
    ASSERT_TRUE(line.has_value()) << "not on the screen: " << l->find("text")->as_string() << "\nseen:\n" << joined(seen);
    // Within the label's box (a few pixels of slack for the glyphs).
    EXPECT_NEAR(line->box.y - overlay.y, number(*l, "bbox", "y"), number(*l, "bbox", "height"))
        << l->find("text")->as_string();
  }

  // The window's Japanese line changes: the overlay follows.
  const std::size_t before = screen_count();
  ASSERT_TRUE(window->show(kEnglish + "|" + kJapaneseLater + "|" + kKorean));
  const auto followed = wait_screen({kEnglishInSpanish, kJapaneseLaterInSpanish, kKoreanInSpanish}, before);
  ASSERT_TRUE(followed.has_value()) << "the overlay did not follow the change\nlast views:\n" << last_screens()
                                    << diagnostics();
  const auto read_later = wait_labels_read(overlay, {kJapaneseLaterInSpanish});
  EXPECT_TRUE(find_line(read_later, kJapaneseLaterInSpanish).has_value()) << joined(read_later);
  // Nor is the old translation left anywhere on the screen.
  const auto seen_later = read_screen(overlay);
  EXPECT_FALSE(find_line(seen_later, kJapaneseInSpanish).has_value()) << joined(seen_later);
  // The unchanged lines were not sent again: the two old ones once each.
  const auto all_texts = service.translated_texts();
  EXPECT_EQ(std::count(all_texts.begin(), all_texts.end(), kEnglish), 1);
  EXPECT_EQ(std::count(all_texts.begin(), all_texts.end(), kKorean), 1);

  // Stop hides the overlay and brings back the main view.
  stop_translating();
  EXPECT_TRUE(wait_until([&] { return !overlay_rect().has_value(); })) << "the overlay is still shown";
  // The control window leaves the mini bar when a status says translation
  // stopped; statuses reach the page in groups, so that may come a little
  // after the overlay went away.
  const Element start = wait_element(
      "settings", "#toggle", [](const Element& e) { return e.usable() && e.text == "Start translating"; });
  EXPECT_EQ(start.text, "Start translating") << start;
  EXPECT_TRUE(element("settings", "#choose").usable());
  EXPECT_EQ(app().stderr_lines_equal("Orvelin operation failed"), 0u) << app().standard_error();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new e2e::DesktopEnvironment);
  return RUN_ALL_TESTS();
}
