// SyncError: how a sync cycle or any step of it fails. Server failures keep their ApiError
// kind and content; local failures are Io with the operating system's text; Stopped means
// the pass gave up because synchronisation was paused. Used by every part of the engine.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "api/api_error.hpp"

namespace orvella {

struct SyncError {
  enum class Kind {
    LoginRequired,
    CodeRequired,
    Conflict,
    Forbidden,
    ServerError,
    NoConnection,
    Io,       // a local failure, carries its text
    Stopped,  // synchronisation was paused during the pass, carries nothing
  };
  Kind kind;
  std::string text;  // what the ApiError carried, or the Io text; empty for Stopped

  SyncError(Kind k, std::string t) : kind(k), text(std::move(t)) {}
  // A server failure becomes the kind of the same name with the same content.
  // Implicit, so that a failed server call can be returned as it is.
  SyncError(const ApiError& error);

  static SyncError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static SyncError stopped() { return {Kind::Stopped, {}}; }

  // The ApiError this error came from; none for Io and Stopped.
  std::optional<ApiError> as_api_error() const;

  bool operator==(const SyncError&) const = default;
};

// Io with the error's display text, e.g. "No such file or directory".
SyncError sync_error_from_io(const std::error_code& error);

}  // namespace orvella
