// ApiError: the failure of a server call, in the six kinds the user can be shown, and the
// texts each kind turns into. Every server call of the program returns one of these.
#pragma once

#include <string>
#include <string_view>

namespace orvella {

struct ApiError {
  enum class Kind {
    LoginRequired,  // 401
    CodeRequired,   // 428
    Conflict,       // 409, carries the server's detail
    Forbidden,      // 403, carries the server's detail
    ServerError,    // any other failure status, carries the server's detail
    NoConnection,   // not sent, reply not read, or a local file failure of a transfer
  };
  Kind kind;
  std::string text;  // detail or failure text; empty for LoginRequired and CodeRequired

  static ApiError login_required() { return {Kind::LoginRequired, {}}; }
  static ApiError code_required() { return {Kind::CodeRequired, {}}; }
  static ApiError conflict(std::string detail) { return {Kind::Conflict, std::move(detail)}; }
  static ApiError forbidden(std::string detail) { return {Kind::Forbidden, std::move(detail)}; }
  static ApiError server_error(std::string detail) { return {Kind::ServerError, std::move(detail)}; }
  static ApiError no_connection(std::string text) { return {Kind::NoConnection, std::move(text)}; }

  bool operator==(const ApiError&) const = default;
};

// The Russian text the user reads: "Требуется вход", "Введите код из приложения", the
// detail, or "Нет связи с сервером: " followed by the failure text.
std::string api_error_message(const ApiError& error);

// The text a command rejects its call with: "need_totp" for CodeRequired, else the message.
std::string error_text(const ApiError& error);

// The detail of a failure body: its JSON string "detail", else "Сервер вернул ошибку".
std::string error_detail(std::string_view body);

}  // namespace orvella
