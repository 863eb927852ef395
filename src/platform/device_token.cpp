/*
 * Keeps one process-wide credential store behind a mutex and hands out entries that share
 * ownership of it. Each entry fixes the token's service and user names.
 */
#include "platform/device_token.hpp"

#include <mutex>

namespace orvella {

namespace {

constexpr const char* kService = "Orvella";
constexpr const char* kUser = "device-token";

std::mutex store_mutex;
std::shared_ptr<CredentialStore> installed_store;

}  // namespace

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  installed_store = std::move(store);
}

std::optional<DeviceTokenEntry> device_token_entry() {
  std::lock_guard lock(store_mutex);
  // A session without a Secret Service gives no entry; one that appears later is taken then.
  if (!installed_store) installed_store = secret_service_store();
  if (!installed_store) return std::nullopt;
  // The entry shares the store, so a later set_credential_store leaves entries already handed out
  // on their old store.
  return DeviceTokenEntry(installed_store);
}

std::expected<std::string, std::string> DeviceTokenEntry::get() const { return store_->get(kService, kUser); }

std::expected<void, std::string> DeviceTokenEntry::set(const std::string& token) const {
  return store_->set(kService, kUser, token);
}

std::expected<void, std::string> DeviceTokenEntry::remove() const { return store_->remove(kService, kUser); }

void delete_device_token() {
  // The remove result is discarded.
  if (auto entry = device_token_entry()) (void)entry->remove();
}

}  // namespace orvella
