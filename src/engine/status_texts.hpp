// The Russian headlines and details of the sync `Status`, in one place: the sync worker writes
// them at the end of every cycle, and the status setters that the commands call share them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvella {

inline constexpr std::string_view kMessageSyncing = "Синхронизация";
inline constexpr std::string_view kMessagePaused = "Синхронизация на паузе";
inline constexpr std::string_view kMessageAllSynced = "Всё синхронизировано";
inline constexpr std::string_view kMessagePendingLeft = "Есть удалённое на компьютере";
inline constexpr std::string_view kMessageSignedOut = "Устройство отключено. Войдите заново";
inline constexpr std::string_view kMessageOffline = "Нет связи с диском";
inline constexpr std::string_view kMessageSyncFailed = "Ошибка синхронизации";
inline constexpr std::string_view kMessageSomeSkipped = "Синхронизировано не всё";

// The status detail naming the items a cycle left out: "Пропущено: {path} ({reason}); …".
inline constexpr std::string_view kSkippedPrefix = "Пропущено: ";
// "; и ещё {}" with the number of items not named.
inline std::string skipped_more_text(std::size_t more) { return "; и ещё " + std::to_string(more); }

// The status detail naming the folders inside the sync folder whose disks are not connected:
// "Не подключён диск: {folder}", or "Не подключены диски: {folder}, {folder}" for several.
inline std::string unplugged_text(const std::vector<std::string>& folders) {
  std::string text = folders.size() == 1 ? "Не подключён диск: " : "Не подключены диски: ";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) text += ", ";
    text += folders[i];
  }
  return text;
}

// Why an item was left out of a pass, shown after its path.
inline constexpr std::string_view kSkipLink = "путь идёт через ссылку";
inline constexpr std::string_view kSkipNotRegular = "это не обычный файл";
inline constexpr std::string_view kSkipTypeClash = "файл и папка с одним именем";
inline constexpr std::string_view kSkipNameTooLong = "слишком длинное имя";
inline constexpr std::string_view kSkipNoAccess = "нет доступа";
inline constexpr std::string_view kSkipGone = "файл исчез";
inline constexpr std::string_view kSkipReplaced = "файл заменён во время синхронизации";

// The detail of a pull ended because the server announced more pages without moving on.
inline constexpr std::string_view kDetailFeedStuck = "Лента изменений сервера не продвигается";

// "Папка {} недоступна" with the sync folder text in place of {}.
inline std::string folder_unavailable_text(std::string_view folder) {
  std::string text = "Папка ";
  text += folder;
  text += " недоступна";
  return text;
}

// "Папка {} не читается: {}" with the folder and the system's text.
inline std::string unreadable_folder_text(std::string_view folder, std::string_view reason) {
  std::string text = "Папка ";
  text += folder;
  text += " не читается: ";
  text += reason;
  return text;
}

// "Скачанный файл {} не совпадает с версией на диске" with the file's path.
inline std::string download_mismatch_text(std::string_view path) {
  std::string text = "Скачанный файл ";
  text += path;
  text += " не совпадает с версией на диске";
  return text;
}

}  // namespace orvella
