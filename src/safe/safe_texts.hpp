// The texts the Safe's commands reject a call with, byte for byte as the page shows them.
#pragma once

#include <string_view>

namespace orvella::safe_texts {

inline constexpr std::string_view kLoginRequired = "Требуется вход";
inline constexpr std::string_view kClosed = "«Сейф» закрыт";
inline constexpr std::string_view kNotEnabled = "«Сейф» не включён: включите его в браузере";
inline constexpr std::string_view kWrongPhrase = "Фраза не подходит";
inline constexpr std::string_view kWrongRecoveryKey = "Ключ восстановления не подходит";

}  // namespace orvella::safe_texts
