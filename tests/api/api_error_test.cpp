/*
 * Checks how ApiError values become text. api_error_message gives the sentence shown to the user
 * for each kind. error_text gives the short code need_totp for code_required and the message for
 * every other kind. error_detail takes the detail string from a failure body, and falls back to a
 * fixed sentence unless the body is one JSON object whose detail is a string.
 */
#include <gtest/gtest.h>

#include "api/api_error.hpp"

namespace orvella {
namespace {

TEST(ApiErrorTest, TextsOfEachKind) {
  EXPECT_EQ(api_error_message(ApiError::login_required()), "Требуется вход");
  EXPECT_EQ(api_error_message(ApiError::code_required()), "Введите код из приложения");
  EXPECT_EQ(error_text(ApiError::code_required()), "need_totp");
  EXPECT_EQ(error_text(ApiError::login_required()), "Требуется вход");
  EXPECT_EQ(error_text(ApiError::conflict("Уже есть")), "Уже есть");
  EXPECT_EQ(api_error_message(ApiError::no_connection("error sending request")),
            "Нет связи с сервером: error sending request");
}

TEST(ApiErrorTest, DetailOfAFailureBody) {
  const struct {
    const char* body;
    const char* detail;
  } cases[] = {
      {R"({"detail":"Нет места"})", "Нет места"},
      {" \t\n{\"detail\":\"\"}\r\n", ""},
      {R"({"detail":5})", "Сервер вернул ошибку"},
      {R"({"detail":null})", "Сервер вернул ошибку"},
      {R"({"detail":{"a":1}})", "Сервер вернул ошибку"},
      {R"(["detail"])", "Сервер вернул ошибку"},
      {R"({"other":"x"})", "Сервер вернул ошибку"},
      {"<html>Bad gateway</html>", "Сервер вернул ошибку"},
      {"", "Сервер вернул ошибку"},
      {R"({"detail":"a"} {"detail":"b"})", "Сервер вернул ошибку"},
  };
  // Blanks around the object are allowed and an empty string still counts as a detail; a number,
  // null, object, array body, missing key, HTML, empty body or two values all give the fallback.
  for (const auto& c : cases) EXPECT_EQ(error_detail(c.body), c.detail) << c.body;
}

}  // namespace
}  // namespace orvella
