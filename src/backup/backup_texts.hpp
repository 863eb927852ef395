// The texts of computer backup that the user reads: source states' messages, the command
// rejections and the names it gives. Kept here so that each exists once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvella::backup_texts {

// Outcomes of a run.
inline constexpr std::string_view kFolderUnavailable = "Папка недоступна: отключён диск или папку переместили";
inline constexpr std::string_view kBaseOpen =
    "База открыта в 1С. Копия будет, когда из неё выйдут все пользователи: проверяем каждые 15 минут";
inline std::string files_open(std::int64_t locked) {
  return "Файлов открыто в программах: " + std::to_string(locked) + ". Скопируем, когда их закроют";
}
inline std::string not_copied(std::int64_t failed, std::string_view last_error) {
  return "Не скопировано файлов: " + std::to_string(failed) + ". " + std::string(last_error);
}
inline std::string mass_change(std::int64_t changed) {
  return "Изменено сразу " + std::to_string(changed) +
         " файлов. Копия этой папки приостановлена: если это не вы, проверьте компьютер на вирусы. Прежние "
         "версии на диске целы.";
}
// Why a file is not copied when another file of the source gets the same name on the disk.
inline constexpr std::string_view kSameDiskName =
    "у другого файла то же имя на диске: имена различаются только недопустимыми символами, переименуйте один из них";
inline constexpr std::string_view kLoginNeeded = "Требуется вход в программу";
inline constexpr std::string_view kNoConnection = "Нет связи с диском, повторим через 15 минут";
inline std::string temp_folder(std::string_view error) { return "Временная папка: " + std::string(error); }

// Rejections of the commands.
inline constexpr std::string_view kUnknownKind = "Неизвестный вид копии";
inline constexpr std::string_view kFolderNotFound = "Папка не найдена";
inline constexpr std::string_view kNotAFolder = "Это не папка";
inline constexpr std::string_view kWholeDrive = "Выберите папку, а не весь диск";
inline constexpr std::string_view kInsideSyncFolder = "Эта папка внутри папки синхронизации и уже есть на диске";
inline std::string overlaps(std::string_view name) {
  return "Пересекается с папкой «" + std::string(name) + "», она уже копируется";
}
inline constexpr std::string_view kNoSuchSchedule = "Такого расписания нет";

// Names.
inline constexpr std::string_view kDefaultFolderName = "Папка";
inline constexpr std::string_view kDefaultBaseName = "База 1С";
inline constexpr std::string_view kDocuments = "Документы";
inline constexpr std::string_view kDesktop = "Рабочий стол";
inline constexpr std::string_view kPictures = "Изображения";

}  // namespace orvella::backup_texts
