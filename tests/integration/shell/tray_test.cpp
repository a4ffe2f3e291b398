// The tray icon with no status-notifier host on the bus, then with a stand-in
// host (a StatusNotifierWatcher of our own) that must see the icon register.

#include <gio/gio.h>

#include "context/context.h"
#include "harness.h"
#include "platform/linux/tray_ayatana.h"

namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

struct Watcher {
  std::vector<std::string> items;
  bool owned = false;
  guint owner_id = 0;
  guint object_id = 0;
  GDBusNodeInfo* info = nullptr;
};

void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* w = static_cast<Watcher*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = nullptr;
    g_variant_get(params, "(&s)", &item);
    w->items.push_back(std::string(sender) + " " + (item ? item : ""));
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

platform::TrayImage icon() {
  auto image = context::render_default_icon();
  return {image.width, image.height, image.rgba};
}

const std::vector<platform::TrayMenuItem> kMenu = {
    {"select", "Select region"}, {"toggle", "Start/Stop"}, {"settings", "Settings"}, {"quit", "Quit"}};

class Tray : public harness::Test {};

TEST_F(Tray, CreatedWithoutAStatusNotifierHost) {
  auto tray = platform::create_ayatana_tray();
  ASSERT_TRUE(tray.ok()) << tray.error().message();
  EXPECT_TRUE((*tray)->show(icon(), kMenu, [](const std::string&) {}).ok());
  harness::pump_until([] { return false; }, std::chrono::milliseconds(200));  // let it talk to the bus
  (*tray)->remove();
  // Bad input fails as a value.
  EXPECT_FALSE((*tray)->show(platform::TrayImage{32, 32, {1, 2, 3}}, kMenu, nullptr).ok());
  EXPECT_FALSE((*tray)->show(icon(), {}, nullptr).ok());
}

TEST_F(Tray, RegistersWithAStatusNotifierHost) {
  Watcher watcher;
  watcher.info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  ASSERT_NE(watcher.info, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  watcher.owner_id = g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer data) {
        auto* w = static_cast<Watcher*>(data);
        w->object_id = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", w->info->interfaces[0],
                                                         &vtable, w, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { static_cast<Watcher*>(data)->owned = true; }, nullptr,
      &watcher, nullptr);
  ASSERT_TRUE(harness::pump_until([&] { return watcher.owned; }));

  auto tray = platform::create_ayatana_tray();
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE((*tray)->show(icon(), kMenu, [](const std::string&) {}).ok());
  ASSERT_TRUE(harness::pump_until([&] { return !watcher.items.empty(); })) << "the icon never registered";
  EXPECT_NE(watcher.items[0].find("/org/ayatana/NotificationItem/"), std::string::npos) << watcher.items[0];
  tray->reset();
  g_bus_unown_name(watcher.owner_id);
  g_dbus_node_info_unref(watcher.info);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new harness::Environment);
  return RUN_ALL_TESTS();
}
