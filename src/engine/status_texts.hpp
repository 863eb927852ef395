// The Russian headlines and details of the sync `Status`, in one place: the sync worker writes
// them at the end of every cycle, and the status setters that the commands call share them.
#pragma once

#include <string>
#include <string_view>

namespace orvella {

inline constexpr std::string_view kMessageSyncing = "Синхронизация";
inline constexpr std::string_view kMessagePaused = "Синхронизация на паузе";
inline constexpr std::string_view kMessageAllSynced = "Всё синхронизировано";
inline constexpr std::string_view kMessagePendingLeft = "Есть удалённое на компьютере";
inline constexpr std::string_view kMessageSignedOut = "Устройство отключено. Войдите заново";
inline constexpr std::string_view kMessageOffline = "Нет связи с диском";
inline constexpr std::string_view kMessageSyncFailed = "Ошибка синхронизации";
// The detail of a pull ended because the server announced more pages without moving on.
inline constexpr std::string_view kDetailFeedStuck = "Лента изменений сервера не продвигается";

// "Папка {} недоступна" with the sync folder text in place of {}.
inline std::string folder_unavailable_text(std::string_view folder) {
  std::string text = "Папка ";
  text += folder;
  text += " недоступна";
  return text;
}

}  // namespace orvella
