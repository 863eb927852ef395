#include "shell/gtk/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <string>

#include "app/app_config.hpp"

namespace orvella::gtk {

namespace {

struct Item {
  const char* id;
  const char* text;
};

constexpr std::array<Item, 3> kItems{{
    {"open", "Открыть Orvella"},
    {"folder", "Открыть папку"},
    {"web", "Диск в браузере"},
}};
constexpr Item kQuit{"quit", "Выйти из программы"};

}  // namespace

void build_tray(const std::filesystem::path& icon_dir, std::function<void(std::string_view id)> on_item) {
  // Lives as long as the program, as do the menu and the indicator.
  auto* handler = new std::function<void(std::string_view)>(std::move(on_item));
  GtkWidget* menu = gtk_menu_new();
  auto add = [&](const Item& item) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
    g_object_set_data(G_OBJECT(entry), "orvella-id", const_cast<char*>(item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                       const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "orvella-id"));
                       (*static_cast<std::function<void(std::string_view)>*>(data))(id);
                     }),
                     handler);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  };
  for (const Item& item : kItems) add(item);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  add(kQuit);
  gtk_widget_show_all(menu);

  // The icon's folder goes on the icon theme's search path first. Where no StatusNotifier host
  // runs, the indicator falls back to a status icon and looks for that folder on the search
  // path with a loop that reads past the end of the list when the folder is not on it.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir.c_str());
  const std::string icon(kIdentifier);
  AppIndicator* indicator =
      app_indicator_new_with_path("main", icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  app_indicator_set_title(indicator, std::string(kProductName).c_str());
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
}

}  // namespace orvella::gtk
