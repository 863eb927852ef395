// Set-up of the program's core: the application data folder, both state stores, the client
// restored from the credential store, the first `Status`, `Shared`, `Backup`, `Updates` and the
// worker threads. The window's shell and the headless bridge call it once at start.
#pragma once

#include <expected>
#include <string>

#include "app/core.hpp"
#include "engine/desktop.hpp"
#include "platform/updater.hpp"

namespace orvella {

class Store;
struct Status;

// The status shown before the sync worker reports: "login" without a client, else "setup"
// without a sync folder, else "syncing"; the account and server from the settings.
Status first_status(Store& store, bool has_client);

// The updater settings the program is built with: the manifest on the maker's site and the
// update public key.
UpdaterSettings default_updater_settings();

// Builds the core and starts the sync worker, the backup worker and the update thread
// (detached threads living until the process ends). Fails when the application data folder
// cannot be found or created, a store cannot be opened (SQLite's text; nothing is started
// then) or a thread cannot be started.
std::expected<Core, std::string> setup_core(Desktop& app, UpdaterSettings updater = default_updater_settings());

}  // namespace orvella
