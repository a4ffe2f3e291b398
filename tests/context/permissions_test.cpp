#include "context/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using context::PageOrigin;
using context::Route;

TEST(Permissions, TableHas111GrantsEitherForAllSixWindowsOrSettingsAlone) {
  auto table = context::PermissionTable::standard();
  EXPECT_EQ(table.size(), 111u);
  std::map<std::string, int> groups;
  int settings_only = 0;
  for (const auto& [op, grant] : table.grants()) {
    ASSERT_NE(op.find('.'), std::string::npos) << op;
    EXPECT_FALSE(context::is_application_command(op));
    ++groups[op.substr(0, op.find('.'))];
    if (grant.windows == std::set<std::string>{"settings"}) {
      ++settings_only;
    } else {
      EXPECT_EQ(grant.windows.size(), 6u) << op;
    }
  }
  EXPECT_EQ(settings_only, 5);
  EXPECT_EQ(groups["app"], 8);
  EXPECT_EQ(groups["event"], 4);
  EXPECT_EQ(groups["image"], 5);
  EXPECT_EQ(groups["resources"], 1);
  EXPECT_EQ(groups["path"], 9);
  EXPECT_EQ(groups["menu"], 22);
  EXPECT_EQ(groups["tray"], 16);
  EXPECT_EQ(groups["webview"], 4);
  EXPECT_EQ(groups["window"], 36);
  EXPECT_EQ(groups["clipboard"], 1);
  EXPECT_EQ(groups["updater"], 4);
  EXPECT_EQ(groups["process"], 1);
}

TEST(Permissions, RoutesRequests) {
  auto table = context::PermissionTable::standard();
  struct Case {
    const char* name;
    const char* label;
    PageOrigin origin;
    Route expected;
  };
  const Case cases[] = {
      {"get_status", "toast", PageOrigin::Own, Route::Dispatch},  // commands skip the table
      {"save_zone", "overlay", PageOrigin::Own, Route::Dispatch},
      {"get_status", "settings", PageOrigin::Foreign, Route::Refuse},
      {"event.listen", "settings", PageOrigin::Foreign, Route::Refuse},
      {"clipboard.write_text", "reply", PageOrigin::Own, Route::Perform},
      {"clipboard.write_text", "overlay", PageOrigin::Own, Route::Perform},
      {"clipboard.write_text", "toast", PageOrigin::Own, Route::Perform},
      {"updater.check", "settings", PageOrigin::Own, Route::Perform},
      {"process.restart", "settings", PageOrigin::Own, Route::Perform},
      {"updater.check", "overlay", PageOrigin::Own, Route::Refuse},
      {"updater.download_and_install", "reply", PageOrigin::Own, Route::Refuse},
      {"process.restart", "zone-editor", PageOrigin::Own, Route::Refuse},
      {"window.toggle_maximize", "settings", PageOrigin::Own, Route::Perform},
      {"window.hide", "settings", PageOrigin::Own, Route::Perform},
      {"window.scale_factor", "picker", PageOrigin::Own, Route::Perform},
      {"event.listen", "unknown-window", PageOrigin::Own, Route::Refuse},
      // A name without a dot is never a platform operation: the dispatcher
      // matches it exactly and answers "Command {name} not found" itself.
      {"Sources", "settings", PageOrigin::Own, Route::Dispatch},
      {"sources ", "toast", PageOrigin::Own, Route::Dispatch},
      {"source", "overlay", PageOrigin::Own, Route::Dispatch},
      {"", "settings", PageOrigin::Own, Route::Dispatch},
      {"Sources", "settings", PageOrigin::Foreign, Route::Refuse},
      {"Window.hide", "settings", PageOrigin::Own, Route::Refuse},  // names are matched exactly
      {"window.hide ", "settings", PageOrigin::Own, Route::Refuse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(context::route(table, c.name, c.label, c.origin), c.expected) << c.name << " from " << c.label;

  // Every platform operation this front end asks for, decided for each window.
  const std::set<std::string> settings_only = {"updater.check", "updater.download_and_install",
                                               "process.restart"};
  for (const char* op : {"event.listen", "window.set_decorations", "window.set_resizable", "window.set_min_size",
                         "window.set_size", "window.set_always_on_top", "window.hide", "window.scale_factor",
                         "window.start_dragging", "window.toggle_maximize", "clipboard.write_text",
                         "updater.check", "updater.download_and_install", "process.restart", "window.destroy"}) {
    for (std::string_view label : context::kWindowLabels) {
      Route expected = Route::Perform;
      if (std::string_view(op) == "window.destroy") expected = Route::Refuse;
      if (settings_only.count(op) && label != "settings") expected = Route::Refuse;
      EXPECT_EQ(context::route(table, op, label, PageOrigin::Own), expected) << op << " from " << label;
      EXPECT_EQ(context::route(table, op, label, PageOrigin::Foreign), Route::Refuse) << op << " from " << label;
    }
  }

  // What no page may do, from any window.
  for (const char* op : {"process.exit", "clipboard.read_text", "clipboard.write_image", "window.show",
                         "window.close", "window.destroy", "window.set_position", "window.set_focus",
                         "window.set_ignore_cursor_events", "window.set_content_protected",
                         "global_shortcut.register", "window.create"}) {
    for (std::string_view label : context::kWindowLabels) {
      EXPECT_EQ(context::allows(table, op, label, PageOrigin::Own), context::Access::Refused) << op;
    }
  }
}

TEST(Permissions, RefusalText) {
  EXPECT_EQ(context::refusal_text("updater.check"), "Command updater.check not allowed by ACL");
}

}  // namespace
