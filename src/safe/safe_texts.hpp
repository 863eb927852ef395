// The texts the Safe's commands reject a call with, byte for byte as the page shows them.
#pragma once

#include <string_view>

namespace orvella::safe_texts {

// Given by `current_session` when there is no logged-in client to copy.
inline constexpr std::string_view kLoginRequired = "Требуется вход";
// Given by `unlocked_key` when no key is held, including just after an idle key has been
// forgotten.
inline constexpr std::string_view kClosed = "«Сейф» закрыт";
inline constexpr std::string_view kNotEnabled = "«Сейф» не включён: включите его в браузере";
inline constexpr std::string_view kWrongPhrase = "Фраза не подходит";
inline constexpr std::string_view kWrongRecoveryKey = "Ключ восстановления не подходит";
inline constexpr std::string_view kUnlockStopped = "Открытие «Сейфа» отменено";

inline constexpr std::string_view kBadName = "Недопустимое имя";
// `check_safe_name` puts this and `kNameTooLongClose` around the rejected name, so the message
// quotes the name itself.
inline constexpr std::string_view kNameTooLongOpen = "Имя «";
inline constexpr std::string_view kNameTooLongClose = "» слишком длинное для «Сейфа»";
inline constexpr std::string_view kDuplicate = "Здесь уже есть объект с таким именем";
// Shown in listings and crumbs for a name that does not decrypt; the upload's name snapshot skips
// such items instead.
inline constexpr std::string_view kUnreadableName = "…";

inline constexpr std::string_view kFolderNotAbsolute = "Папка должна быть указана полным путём";
inline constexpr std::string_view kBadFileName = "Недопустимое имя файла";
// Wraps the uploaded file's name when a folder of that name, in any letter case, is already in the
// target folder.
inline constexpr std::string_view kFolderThereOpen = "Здесь уже есть папка «";
inline constexpr std::string_view kFolderThereClose = "»";
// Followed by the read error that `seal_file` reports.
inline constexpr std::string_view kNotRead = "Файл не прочитан: ";
inline constexpr std::string_view kNotSafeFile = "Это не файл «Сейфа»";
inline constexpr std::string_view kOtherKey = "Файл зашифрован другим ключом";
// Followed by the transfer's own error text, or by a fixed text when the stream closed short
// without one.
inline constexpr std::string_view kIncomplete = "Файл скачался не полностью: ";
inline constexpr std::string_view kDamaged = "Файл повреждён или изменён";
// Wraps the name the file was saved under when neither the folder as named nor the handle's
// present path leads to it.
inline constexpr std::string_view kFolderMovedOpen = "Папку переместили во время скачивания: файл сохранён в ней под именем «";
inline constexpr std::string_view kFolderMovedClose = "»";

}  // namespace orvella::safe_texts
