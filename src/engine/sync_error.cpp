/*
 * Converts between `ApiError` and `SyncError`. The constructor maps each server kind to the one of
 * the same name and keeps the text. `as_api_error` goes the other way through `ApiError`'s named
 * factories. `Io` and `Stopped` have no server counterpart.
 */
#include "engine/sync_error.hpp"

namespace orvella {

namespace {

SyncError::Kind kind_of(ApiError::Kind kind) {
  switch (kind) {
    case ApiError::Kind::LoginRequired: return SyncError::Kind::LoginRequired;
    case ApiError::Kind::CodeRequired: return SyncError::Kind::CodeRequired;
    case ApiError::Kind::Conflict: return SyncError::Kind::Conflict;
    case ApiError::Kind::Forbidden: return SyncError::Kind::Forbidden;
    case ApiError::Kind::ServerError: return SyncError::Kind::ServerError;
    case ApiError::Kind::NoConnection: return SyncError::Kind::NoConnection;
  }
  return SyncError::Kind::ServerError;  // not reached: every kind is listed above
}

}  // namespace

SyncError::SyncError(const ApiError& error) : kind(kind_of(error.kind)), text(error.text) {}

std::optional<ApiError> SyncError::as_api_error() const {
  switch (kind) {
    // `LoginRequired` and `CodeRequired` are rebuilt without text, so any text the `SyncError`
    // carries is dropped here; the other four server kinds pass it on.
    case Kind::LoginRequired: return ApiError::login_required();
    case Kind::CodeRequired: return ApiError::code_required();
    case Kind::Conflict: return ApiError::conflict(text);
    case Kind::Forbidden: return ApiError::forbidden(text);
    case Kind::ServerError: return ApiError::server_error(text);
    case Kind::NoConnection: return ApiError::no_connection(text);
    case Kind::Io:
    case Kind::Stopped: return std::nullopt;
  }
  return std::nullopt;
}

// Only the display text is kept; the code's value and category are lost.
SyncError sync_error_from_io(const std::error_code& error) { return SyncError::io(error.message()); }

}  // namespace orvella
