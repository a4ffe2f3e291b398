/*
 * Shows one status icon with a menu through the appindicator library. Each show checks its input,
 * then on the main thread drops the earlier icon, writes the pixels to a PNG in a temporary
 * folder, builds a GTK menu and gives both to a new indicator. A chosen entry comes back through
 * on_activate, which passes the entry's id to the handler of the latest show. The folder is reused
 * between shows and goes only with the object.
 */
#include "platform/linux/tray_ayatana.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/shell_gtk.h"

namespace platform {

namespace {

using common::Error;
using common::Status;

class AyatanaTray final : public Tray {
 public:
  ~AyatanaTray() override {
    // This touches GTK directly, without run_on_main, so the tray has to be destroyed on the main
    // thread.
    clear();
    std::error_code ec;
    if (!m_icon_dir.empty()) std::filesystem::remove_all(m_icon_dir, ec);
  }

  Status show(const TrayImage& icon, const std::vector<TrayMenuItem>& items, TrayHandler handler) override {
    // The pixbuf below reads height rows of width * 4 bytes with no check of its own: a 22 by 22
    // icon needs exactly 1936 bytes. Widening to size_t first keeps the product from overflowing
    // in 32 bits.
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4)
      return Error("The tray icon's size does not match its pixels");
    if (items.empty()) return Error("The tray menu has no items");
    return gtk::run_on_main([&]() -> Status {
      // The earlier icon goes before the steps that can fail, so an error from here on leaves no
      // icon, while bad input above leaves the earlier one showing.
      clear();
      if (m_icon_dir.empty()) {
        gchar* dir = g_dir_make_tmp("quindaveral-tray-XXXXXX", nullptr);
        if (!dir) return Error("Could not make a folder for the tray icon");
        m_icon_dir = dir;
        g_free(dir);
      }
      // The indicator takes icons by name from a theme folder, so the pixels
      // go to a PNG there; a new name each time makes hosts reload it.
      std::string name = "quindaveral-" + std::to_string(++m_generation);
      // The pixbuf borrows the caller's pixels and frees nothing (null destroy function); it is
      // released before show returns.
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4), nullptr, nullptr);
      GError* error = nullptr;
      std::string file = m_icon_dir + "/" + name + ".png";
      gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
      g_object_unref(pixbuf);
      if (!saved) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return Error("Could not write the tray icon: " + message);
      }
      m_handler = std::move(handler);
      m_menu = gtk_menu_new();
      // A new menu has a floating reference; sinking it makes it ours, to be given back in
      // clear().
      g_object_ref_sink(m_menu);
      for (const TrayMenuItem& item : items) {
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(entry, item.enabled);
        // The entry owns this copy of the id and frees it with itself, so the caller's items may
        // go after show.
        g_object_set_data_full(G_OBJECT(entry), "qv-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(entry, "activate", G_CALLBACK(&AyatanaTray::on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), entry);
        gtk_widget_show(entry);
      }
      // Without a session bus or a status-notifier host the library only
      // warns, and the icon appears once a host starts.
      std::string id = "quindaveral-" + std::to_string(getpid());
      m_indicator = app_indicator_new_with_path(id.c_str(), name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                m_icon_dir.c_str());
      if (!m_indicator) return Error("Could not create the tray icon");
      app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
      app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
      return {};
    });
  }

  void remove() override {
    (void)gtk::run_on_main([&]() -> Status {
      clear();
      return {};
    });
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    try {
      auto* self = static_cast<AyatanaTray*>(data);
      const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-id"));
      if (self->m_handler && id) self->m_handler(id);
    } catch (...) {
      std::fputs("tray: a menu handler failed with an exception\n", stderr);
    }
  }

  void clear() {
    if (m_indicator) {
      // The icon is hidden first, and the indicator is let go before the menu it uses.
      app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(m_indicator);
      m_indicator = nullptr;
    }
    if (m_menu) {
      gtk_widget_destroy(m_menu);
      g_object_unref(m_menu);
      m_menu = nullptr;
    }
  }

  AppIndicator* m_indicator = nullptr;
  GtkWidget* m_menu = nullptr;
  TrayHandler m_handler;
  std::string m_icon_dir;
  unsigned m_generation = 0;
};

}  // namespace

common::Result<std::unique_ptr<Tray>> create_ayatana_tray() {
  if (!gtk::on_main_thread()) return Error("The tray is made on the main thread, after the shell");
  return std::unique_ptr<Tray>(new AyatanaTray());
}

}  // namespace platform
