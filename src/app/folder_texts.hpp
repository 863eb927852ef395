// The refusals of `set_folder` that the user reads on the folder screen: a folder that cannot
// be created, and a folder that would sync the program's own data or the Trash.
#pragma once

#include <string>
#include <string_view>

namespace orvella::folder_texts {

inline std::string cannot_create(std::string_view error) { return "Не удалось создать папку: " + std::string(error); }
inline std::string holds_program_data(std::string_view data) {
  return "В этой папке лежат данные программы («" + std::string(data) + "»). Выберите другую папку";
}
inline std::string inside_program_data(std::string_view data) {
  return "Эта папка внутри папки с данными программы («" + std::string(data) + "»). Выберите другую папку";
}
inline std::string holds_trash(std::string_view trash) {
  return "В этой папке лежит корзина («" + std::string(trash) + "»). Выберите другую папку";
}
inline std::string inside_trash(std::string_view trash) {
  return "Эта папка внутри корзины («" + std::string(trash) + "»). Выберите другую папку";
}

}  // namespace orvella::folder_texts
