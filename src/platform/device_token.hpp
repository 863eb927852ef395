// The device token's entry in the credential store: service "Orvella", user "device-token".
// Set-up reads it, login writes it, logout and the sync worker (on a 401) delete it.
#pragma once

#include "platform/credentials.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace orvella {

// Installs the store that every later entry uses (the headless bridge's in-memory store).
// Without it, the Secret Service of the session bus is installed the first time it answers.
void set_credential_store(std::shared_ptr<CredentialStore> store);

class DeviceTokenEntry {
 public:
  explicit DeviceTokenEntry(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}
  // The stored token, or a failure (none stored, or the store's text).
  std::expected<std::string, std::string> get() const;
  // Stores the token, replacing an earlier one; a failure carries the store's text.
  std::expected<void, std::string> set(const std::string& token) const;
  std::expected<void, std::string> remove() const;

 private:
  std::shared_ptr<CredentialStore> store_;
};

// The entry, or none when there is no credential store to hold it.
std::optional<DeviceTokenEntry> device_token_entry();

// Deletes the stored token; every failure, a missing token included, is ignored.
void delete_device_token();

}  // namespace orvella
