/*
 * Turns an ApiError into the text shown to the user or returned by a command, and pulls the
 * server's detail out of a failure body.
 */
#include "api/api_error.hpp"

#include "platform/json_text.hpp"

namespace orvella {

namespace {
constexpr std::string_view kLoginRequired = "Требуется вход";
constexpr std::string_view kCodeRequired = "Введите код из приложения";
constexpr std::string_view kNoConnection = "Нет связи с сервером: ";
constexpr std::string_view kNeedTotp = "need_totp";
constexpr std::string_view kNoDetail = "Сервер вернул ошибку";
}  // namespace

std::string api_error_message(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::LoginRequired:
      return std::string(kLoginRequired);
    case ApiError::Kind::CodeRequired:
      return std::string(kCodeRequired);
    case ApiError::Kind::NoConnection:
      return std::string(kNoConnection) + error.text;
    case ApiError::Kind::Conflict:
    case ApiError::Kind::Forbidden:
    case ApiError::Kind::ServerError:
      // These three kinds carry the server's detail, which is shown as it is, with no prefix.
      break;
  }
  return error.text;
}

std::string error_text(const ApiError& error) {
  // Only CodeRequired differs from the user message; every other kind returns it unchanged.
  if (error.kind == ApiError::Kind::CodeRequired) return std::string(kNeedTotp);
  return api_error_message(error);
}

std::string error_detail(std::string_view body) {
  const auto value = parse_json(body);
  // A body that is not a JSON object, or whose "detail" is missing or not a string (a number,
  // say), gets the fixed text.
  if (value && value->is_object()) {
    const auto it = value->find("detail");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kNoDetail);
}

}  // namespace orvella
