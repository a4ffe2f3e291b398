#include "context/permissions.h"

#include <initializer_list>

namespace context {

namespace {

// Operations granted to every window, by group. Each name is the one a page
// uses to ask for the operation, and the {name} of the refusal text.
constexpr std::string_view kEveryWindow[] = {
    // application information (8)
    "app.name", "app.version", "app.identifier", "app.shell_version", "app.bundle_type",
    "app.register_listener", "app.remove_listener", "app.supports_multiple_windows",
    // event bridge (4)
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    // images (5)
    "image.new", "image.from_bytes", "image.from_path", "image.rgba", "image.size",
    // resource handles (1)
    "resources.close",
    // paths (9)
    "path.resolve_directory", "path.resolve_resource", "path.resolve", "path.normalize", "path.join",
    "path.dirname", "path.extname", "path.basename", "path.is_absolute",
    // menus (22)
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at",
    "menu.items", "menu.get", "menu.popup", "menu.create_default", "menu.set_as_app_menu",
    "menu.set_as_window_menu", "menu.set_as_windows_menu", "menu.set_as_help_menu", "menu.text",
    "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator",
    "menu.is_checked", "menu.set_checked", "menu.set_icon",
    // status-bar icon (16)
    "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_menu",
    "tray.set_tooltip", "tray.set_title", "tray.set_visible", "tray.set_temp_dir_path",
    "tray.set_as_template", "tray.set_icon_as_template", "tray.set_icon_with_as_template",
    "tray.set_system_icon", "tray.set_show_menu_on_left_click", "tray.set_show_menu_on_right_click",
    "tray.open_menu",
    // web views (4)
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    // window information (27)
    "window.list", "window.scale_factor", "window.inner_position", "window.outer_position",
    "window.inner_size", "window.outer_size", "window.is_fullscreen", "window.is_minimized",
    "window.is_maximized", "window.is_focused", "window.is_decorated", "window.is_resizable",
    "window.is_maximizable", "window.is_minimizable", "window.is_closable", "window.is_visible",
    "window.is_enabled", "window.is_always_on_top", "window.title", "window.theme",
    "window.current_monitor", "window.primary_monitor", "window.monitor_from_point",
    "window.available_monitors", "window.cursor_position", "window.activity_name",
    "window.scene_identifier",
    // window changes (9)
    "window.hide", "window.minimize", "window.set_always_on_top", "window.set_decorations",
    "window.set_min_size", "window.set_resizable", "window.set_size", "window.start_dragging",
    "window.toggle_maximize",
    // clipboard (1)
    "clipboard.write_text",
};

// Granted to the control window alone.
constexpr std::string_view kSettingsOnly[] = {
    "updater.check", "updater.download", "updater.install", "updater.download_and_install",
    "process.restart",
};

}  // namespace

PermissionTable PermissionTable::standard() {
  PermissionTable table;
  Grant all;
  for (std::string_view label : kWindowLabels) all.windows.emplace(label);
  for (std::string_view op : kEveryWindow) table.m_grants.emplace(std::string(op), all);
  Grant settings{{"settings"}};
  for (std::string_view op : kSettingsOnly) table.m_grants.emplace(std::string(op), settings);
  return table;
}

const Grant* PermissionTable::find(std::string_view operation) const {
  auto it = m_grants.find(operation);
  return it == m_grants.end() ? nullptr : &it->second;
}

bool is_application_command(std::string_view name) { return name.find('.') == std::string_view::npos; }

Access allows(const PermissionTable& table, std::string_view operation, std::string_view label,
              PageOrigin origin) {
  if (origin != PageOrigin::Own) return Access::Refused;
  const Grant* grant = table.find(operation);
  if (grant == nullptr) return Access::Refused;
  return grant->windows.count(std::string(label)) ? Access::Allowed : Access::Refused;
}

Route route(const PermissionTable& table, std::string_view name, std::string_view label,
            PageOrigin origin) {
  if (origin == PageOrigin::Own && is_application_command(name)) return Route::Dispatch;
  return allows(table, name, label, origin) == Access::Allowed ? Route::Perform : Route::Refuse;
}

std::string refusal_text(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not allowed by ACL";
  return text;
}

}  // namespace context
