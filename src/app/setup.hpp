// Set-up of the program's core: the application data folder, both state stores, the client
// restored from the credential store, the first `Status`, `Shared` and the sync worker,
// `Backup` and the backup worker. The window's shell and the headless bridge call it once at
// start.
#pragma once

#include <expected>
#include <string>

#include "app/core.hpp"
#include "engine/desktop.hpp"

namespace orvella {

class Store;
struct Status;

// The status shown before the sync worker reports: "login" without a client, else "setup"
// without a sync folder, else "syncing"; the account and server from the settings.
Status first_status(Store& store, bool has_client);

// Builds the core and starts the sync worker and then the backup worker (detached threads
// living until the process ends). Fails when the application data folder cannot be found or
// created, a store cannot be opened (SQLite's text; nothing started then) or a thread cannot
// be started.
std::expected<Core, std::string> setup_core(Desktop& app);

}  // namespace orvella
