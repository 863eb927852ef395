/*
 * Signs the device in to a disk server and out of it. Login checks the address and logs in. It
 * keeps the token in the system password store and clears the sync state when the account or
 * server changed. It then installs a new client under the API lock, sets the status, and wakes the
 * engine and backup. Logout forgets the Safe's key, signs out, and clears the token, both trees'
 * sync state, the folder and the status.
 */
#include "app/session.hpp"

#include "api/endpoints.hpp"
#include "app/confirmations.hpp"
#include "platform/device_token.hpp"
#include "platform/system.hpp"
#include "platform/text.hpp"
#include "store/store.hpp"
#include "store/sync_state.hpp"

#include <utility>

namespace orvella {

namespace {

constexpr std::string_view kLoopbackHttp = "http://127.0.0.1";

std::expected<void, std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<std::string> normalize_server_address(std::string_view typed) {
  std::string address = without_trailing_slashes(trim_unicode(typed));
  if (address.starts_with("https://")) return address;
  if (address.starts_with(kLoopbackHttp)) {
    const std::string_view rest = std::string_view(address).substr(kLoopbackHttp.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return address;
  }
  return std::nullopt;
}

std::string device_name(std::string_view computer) { return std::string(utf8_prefix(computer, kDeviceNameLength)); }

std::expected<void, std::string> login(Shared& shared, Backup& backup, const LoginRequest& request) {
  const auto server = normalize_server_address(request.server);
  if (!server) return fail("Адрес диска должен начинаться с https://");

  std::optional<std::string> totp;
  // A code that is blank after trimming counts as none.
  if (request.totp) {
    std::string code = trim_unicode(*request.totp);
    if (!code.empty()) totp = std::move(code);
  }
  const auto result =
      device_login(*server, trim_unicode(request.email), request.password, totp, device_name(computer_name()));
  if (!result) return fail(error_text(result.error()));

  const auto entry = device_token_entry();
  if (!entry) return fail("Системное хранилище паролей недоступно");
  // The token is kept before any setting changes, so a failure here leaves the stored account as
  // it was.
  if (auto stored = entry->set(result->token); !stored) return fail("Не удалось сохранить вход: " + stored.error());

  Store& store = *shared.store;
  const Account& account = result->user;
  // A missing setting compares unequal, so a first login resets too. Another account or server
  // drops both trees' sync state, the open deletions and the folder, and the status then shows
  // setup.
  if (get_config(store, "email") != account.email || get_config(store, "server") != *server) {
    reset_sync(store);
    reset_sync(*shared.company_store);
    forget_open_deletions(shared);
    delete_config(store, "folder");
  }
  set_config(store, "server", *server);
  set_config(store, "email", account.email);
  set_config(store, "name", account.name);

  // The client is swapped under the same lock that logout holds while signing out.
  Api api = new_api(*server, result->token);
  {
    std::lock_guard lock(shared.api_mutex);
    shared.api = std::move(api);
  }

  const auto folder = get_config(store, "folder");
  update_status(shared, [&](Status& status) {
    status.server = *server;
    status.email = account.email;
    status.name = account.name;
    // A pause stands until the user resumes, a new login of the same account included; the
    // flag is read under the status lock, as the end of a pass reads it.
    if (folder && shared.paused.load()) {
      show_pause(status);
    } else {
      status.state = folder ? "syncing" : "setup";
      status.message.clear();
    }
    status.folder = folder;
  });
  wake_engine(shared);
  wake_backup(backup);
  emit_backup(backup);
  return {};
}

void logout(Shared& shared, Backup& backup, SafeState& safe) {
  forget_safe_key(safe);
  {
    // Held during the sign-out so that nobody uses the client meanwhile.
    std::lock_guard lock(shared.api_mutex);
    // Taking the client out under the lock means no other caller can use it once sign-out begins;
    // with no client there is nothing to sign out.
    std::optional<Api> api = std::exchange(shared.api, std::nullopt);
    if (api) sign_out_device(*api);
  }
  delete_device_token();
  reset_sync(*shared.store);
  delete_config(*shared.store, "folder");
  update_status(shared, [](Status& status) {
    status.state = "login";
    status.message.clear();
    status.detail.clear();
    status.folder.reset();
    status.pending.clear();
    status.company.reset();
  });
  reset_sync(*shared.company_store);
  forget_open_deletions(shared);
  emit_backup(backup);
}

}  // namespace orvella
