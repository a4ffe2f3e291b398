/*
 * Pins down the arithmetic and the text form of a zone, a rectangle given as fractions of a whole.
 * The tests cover which rectangles count as valid, how fractions become pixels, and how recognised
 * lines are moved from crop coordinates back to the outer ones and filtered by the zone. The JSON
 * tests keep decoding apart from validity and compare written text byte for byte, so a change in
 * number format, key order or indentation shows up here.
 */
#include "zone/zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json.h"

namespace {

using ocr::BoundingBox;
using ocr::Line;
using zone::Zone;

// Every ordered comparison with NaN is false, so a check written as "reject if x < 0" would let it
// through. That is why the table puts NaN in each of the four fields in turn.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Zone, ValidityBounds) {
  struct Case {
    Zone zone;
    bool valid;
  };
  // The limit applies to the sum of position and size, not to the size alone: 0.5 + 0.500002 =
  // 1.000002 is refused although the width is small. Zero sizes and slightly negative positions
  // get no such tolerance.
  const Case cases[] = {
      {{0, 0, 1, 1}, true},
      {{0.5, 0, 0.5000005, 1}, true},   // right edge 1.0000005 within the tolerance
      {{0, 0, 1.000001, 1}, true},      // exactly at the tolerance
      {{0, 0.5, 1, 0.5000005}, true},
      {{0, 0, 1, 1.000001}, true},      // bottom edge exactly at the tolerance
      {{0.5, 0, 0.500002, 1}, false},
      {{0, 0, 1.000002, 1}, false},
      {{0, 0, 1, 1.000002}, false},
      {{0, 0, 0, 1}, false},
      {{0, 0, 1, 0}, false},
      {{-0.01, 0, 0.5, 0.5}, false},
      {{0, -0.01, 0.5, 0.5}, false},
      {{0, 0, -0.5, 0.5}, false},
      {{kNaN, 0, 0.5, 0.5}, false},
      {{0, kNaN, 0.5, 0.5}, false},
      {{0, 0, kNaN, 0.5}, false},
      {{0, 0, 0.5, kNaN}, false},
      {{0, 0, kInf, 0.5}, false},
      {{-kInf, 0, 0.5, 0.5}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.zone.valid(), c.valid) << c.zone.x << " " << c.zone.y << " " << c.zone.width << " " << c.zone.height;
}

TEST(Zone, ToPixelsIsExactProducts) {
  // The expected box uses the same multiplications, so rounding to whole pixels would fail
  // wherever a product is not whole. The extra parentheses stop the macro from splitting its
  // arguments at the commas inside braces.
  EXPECT_EQ((Zone{0.1, 0.6, 0.8, 0.4}.to_pixels(1920, 1080)), (BoundingBox{0.1 * 1920, 0.6 * 1080, 0.8 * 1920, 0.4 * 1080}));
}

// Coordinates are relative to the crop. The confidence 0.5 has an exact binary form, so it can be
// compared for equality after the move.
Line line(std::string text, double x, double y, double w, double h) { return Line{false, std::move(text), {x, y, w, h}, 0.5f}; }

TEST(Restore, MovesBoxesAndKeepsLinesCentredInTheZone) {
  // Crop at (100, 50); the zone starts at (100.5, 50.5) and is 200 × 100.
  const BoundingBox crop{100, 50, 201, 101};
  // The crop is this zone widened to whole pixels, ending at (301, 151) where the zone ends at
  // (300.5, 150.5). The strip between them is where a line can be in the crop yet outside the
  // zone.
  const BoundingBox zone{100.5, 50.5, 200, 100};
  const auto kept = zone::restore(
      {
          line("inside", 10, 10, 20, 10),              // centre (120, 65)
          line("margin", 0, 0, 0.5, 0.5),              // centre (100.25, 50.25): in the crop, outside the zone
          line("right edge", 190.5, 20, 20, 10),       // centre exactly x 300.5
          line("beyond right", 190.5001, 20, 20, 10),  // centre a hair beyond
          line("bottom edge", 20, 90.5, 10, 20),       // centre exactly y 150.5
          line("beyond bottom", 20, 90.5001, 10, 20),
          line("sticks out", 150, 80, 200, 10),        // centre (350, 135): outside
          line("wide but centred", -50, 40, 300, 10),  // centre (200, 95): inside, box reaches outside
      },
      crop, zone);
  std::vector<std::string> texts;
  for (const auto& l : kept) texts.push_back(l.text);
  // The centre alone decides, and edges are inclusive: for "right edge", 100 + 190.5 + 10 = 300.5
  // equals 100.5 + 200 and stays. Input order is kept.
  EXPECT_EQ(texts, (std::vector<std::string>{"inside", "right edge", "bottom edge", "wide but centred"}));
  // The crop origin is added and the size is untouched: 100 + 10 = 110, 50 + 10 = 60.
  EXPECT_EQ(kept[0].bbox, (BoundingBox{110, 60, 20, 10}));
  EXPECT_EQ(kept[0].confidence, 0.5f);
  // The box is not clipped to the zone: x becomes 100 - 50 = 50, left of the zone's 100.5, and the
  // width stays 300.
  EXPECT_EQ(kept[3].bbox, (BoundingBox{50, 90, 300, 10}));
}

TEST(Restore, NothingInTheZoneGivesAnEmptyList) {
  // The line's centre, (505, 505), lies far beyond a zone ending at 10.
  EXPECT_TRUE(zone::restore({line("far", 500, 500, 10, 10)}, {0, 0, 10, 10}, {0, 0, 10, 10}).empty());
  EXPECT_TRUE(zone::restore({}, {0, 0, 10, 10}, {0, 0, 10, 10}).empty());
}

TEST(ZoneJson, Reading) {
  struct Case {
    const char* text;
    bool ok;
    Zone expected;
  };
  // Members may come in any order and unknown ones are ignored, but a missing, repeated or
  // non-numeric one fails the read. The array form takes x, y, width, height by position.
  const Case cases[] = {
      {R"({"x":0,"y":0.5,"width":1,"height":0.25})", true, {0, 0.5, 1, 0.25}},
      {R"({"height":4,"width":3,"y":2,"x":1,"note":{"a":[1]}})", true, {1, 2, 3, 4}},
      {R"([0.1,0.2,0.3,0.4])", true, {0.1, 0.2, 0.3, 0.4}},
      {R"({"x":-5,"y":0,"width":0,"height":0})", true, {-5, 0, 0, 0}},  // no range test when reading
      {R"({"x":0,"y":0,"width":1})", false, {}},
      {R"({"x":"0","y":0,"width":1,"height":1})", false, {}},
      {R"({"x":0,"x":0.5,"y":0,"width":1,"height":1})", false, {}},
      {R"([0.1,0.2,0.3])", false, {}},
      {R"(null)", false, {}},
  };
  for (const auto& c : cases) {
    auto zone = common::json::read<Zone>(c.text);
    ASSERT_EQ(zone.ok(), c.ok) << c.text;
    // For refused texts the expected zone is only a filler and is not compared.
    if (c.ok) {
      EXPECT_EQ(*zone, c.expected) << c.text;
    }
  }
}

TEST(ZoneJson, WritersKeepByteOrderOfKeys) {
  zone::ZoneMap zones;
  // Inserted before "A-app" so that output in insertion order would fail; byte order puts "A" (65)
  // ahead of "b" (98).
  zones["b-app"] = {0.5, 0.25, 0.5, 0.75};
  zones["A-app"] = {0, 0, 1, 1};
  EXPECT_EQ(zone::zones_to_json(zones),
            R"({"A-app":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"b-app":{"x":0.5,"y":0.25,"width":0.5,"height":0.75}})");
  EXPECT_EQ(zone::zones_to_pretty_json(zones),
            "{\n"
            "  \"A-app\": {\n"
            "    \"x\": 0.0,\n"
            "    \"y\": 0.0,\n"
            "    \"width\": 1.0,\n"
            "    \"height\": 1.0\n"
            "  },\n"
            "  \"b-app\": {\n"
            "    \"x\": 0.5,\n"
            "    \"y\": 0.25,\n"
            "    \"width\": 0.5,\n"
            "    \"height\": 0.75\n"
            "  }\n"
            "}");
  EXPECT_EQ(zone::zones_to_json({}), "{}");
  // An empty map has no line break even in the indented layout, so both writers agree on it.
  EXPECT_EQ(zone::zones_to_pretty_json({}), "{}");
}

TEST(ZoneJson, CropsAsCompactArray) {
  EXPECT_EQ(zone::crops_to_json({Zone::whole()}), R"([{"x":0.0,"y":0.0,"width":1.0,"height":1.0}])");
  EXPECT_EQ(zone::crops_to_json({}), "[]");
  // The list keeps the caller's order, unlike the map writers, which sort by key.
  EXPECT_EQ(zone::crops_to_json({{0.1, 0.2, 0.3, 0.4}, Zone::whole()}),
            R"([{"x":0.1,"y":0.2,"width":0.3,"height":0.4},{"x":0.0,"y":0.0,"width":1.0,"height":1.0}])");
}

}  // namespace
