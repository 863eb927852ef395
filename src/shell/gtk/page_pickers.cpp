#include "shell/gtk/page_pickers.hpp"

#include <algorithm>
#include <utility>

namespace orvella::gtk {

namespace {

using nlohmann::json;

std::string picked_envelope(json value) { return json{{"ok", true}, {"value", std::move(value)}}.dump(); }

}  // namespace

void PagePickers::open(GtkWindow* parent, const json& options, std::move_only_function<void(std::string)> answer) {
  // The options as the page sends them; anything else counts as not given.
  auto flag = [&](const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  auto text = [&](const char* key) {
    const auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string title = text("title");
  const bool directory = flag("directory");
  const bool multiple = flag("multiple");
  // A folder picker chooses the folder it shows: its button says so rather than "Открыть".
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "_Выбрать" : nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // It opens in the folder the page names, or in the home folder when that is not a folder here,
  // never in GTK's list of recent files.
  const std::string folder = text("folder");
  const bool usable = !folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), usable ? folder.c_str() : g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  open_.push_back({chooser, multiple, std::move(answer)});
  g_signal_connect(chooser, "response", G_CALLBACK(&PagePickers::on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void PagePickers::on_response(GtkNativeDialog* dialog, gint response, gpointer self_data) {
  auto* self = static_cast<PagePickers*>(self_data);
  const auto it = std::ranges::find(self->open_, GTK_FILE_CHOOSER_NATIVE(dialog), &Open::chooser);
  if (it == self->open_.end()) return;
  Open picked = std::move(*it);
  self->open_.erase(it);
  json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    json paths = json::array();
    for (GSList* item = files; item; item = item->next) {
      // A name that is not UTF-8 cannot travel to the page and back unchanged.
      const auto* path = static_cast<const char*>(item->data);
      if (g_utf8_validate(path, -1, nullptr)) paths.push_back(path);
    }
    g_slist_free_full(files, g_free);
    if (picked.multiple) {
      result = std::move(paths);
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  picked.answer(picked_envelope(std::move(result)));
  g_object_unref(dialog);
}

void PagePickers::close_all() {
  for (Open& open : open_) {
    g_signal_handlers_disconnect_by_data(open.chooser, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open.chooser));
    g_object_unref(open.chooser);
    // The page that waited is gone: the reply is only released, and nothing receives it.
    open.answer(picked_envelope(nullptr));
  }
  open_.clear();
}

}  // namespace orvella::gtk
