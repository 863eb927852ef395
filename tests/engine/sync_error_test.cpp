/*
 * Checks the conversions between ApiError and SyncError. An ApiError turns into a SyncError of the
 * matching kind and the same text, and as_api_error gives the same ApiError back. The io and
 * stopped kinds have no server counterpart. sync_error_from_io takes its text from the system's
 * message for the error code.
 */
#include "engine/sync_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <expected>

namespace orvella {
namespace {

TEST(SyncError, ApiErrorKeepsItsKindAndContentBothWays) {
  const struct {
    ApiError api;
    SyncError::Kind kind;
  } cases[] = {
      {ApiError::login_required(), SyncError::Kind::LoginRequired},
      {ApiError::code_required(), SyncError::Kind::CodeRequired},
      {ApiError::conflict("Имя занято"), SyncError::Kind::Conflict},
      {ApiError::forbidden("Нет доступа"), SyncError::Kind::Forbidden},
      {ApiError::server_error("Сервер вернул ошибку"), SyncError::Kind::ServerError},
      {ApiError::no_connection("Couldn't connect to server"), SyncError::Kind::NoConnection},
  };
  for (const auto& c : cases) {
    // Copy-initialization from an ApiError compiles only because that conversion is implicit, and
    // the expected test below depends on the same conversion.
    const SyncError error = c.api;
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.text, c.api.text);
    EXPECT_EQ(error.as_api_error(), c.api);
  }
}

TEST(SyncError, IoAndStoppedAreNoServerFailures) {
  EXPECT_EQ(SyncError::io("Папка /x недоступна").as_api_error(), std::nullopt);
  EXPECT_EQ(SyncError::stopped().kind, SyncError::Kind::Stopped);
  EXPECT_EQ(SyncError::stopped().text, "");
  EXPECT_EQ(SyncError::stopped().as_api_error(), std::nullopt);
}

TEST(SyncError, FromIoCarriesTheSystemText) {
  const SyncError error = sync_error_from_io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error.kind, SyncError::Kind::Io);
  EXPECT_EQ(error.text, std::strerror(ENOENT));
  EXPECT_EQ(error.text, "No such file or directory");
}

TEST(SyncError, ConvertsInsideExpected) {
  const auto failing = []() -> std::expected<int, SyncError> {
    const std::expected<int, ApiError> call = std::unexpected(ApiError::forbidden("нет"));
    // std::unexpected<ApiError> converts into the SyncError result through the implicit
    // conversion, so a call's error can be passed up unchanged.
    if (!call) return std::unexpected(call.error());
    return *call;
  };
  EXPECT_EQ(failing().error(), SyncError(SyncError::Kind::Forbidden, "нет"));
}

}  // namespace
}  // namespace orvella
