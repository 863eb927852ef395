// Set-up of the program's core: the application data folder, both state stores, the client
// restored from the credential store, the first `Status`, `Shared` and the sync worker. The
// window's shell and the headless bridge call it once at start.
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

// Builds the core and starts the sync worker (a detached thread living until the process
// ends). Fails, with nothing started, when the application data folder cannot be found or
// created, a store cannot be opened (SQLite's text) or the thread cannot be started.
std::expected<Core, std::string> setup_core(Desktop& app);

}  // namespace orvella
