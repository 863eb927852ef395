#include "app/dispatcher.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_args.hpp"
#include "app/confirmations.hpp"
#include "app/openers.hpp"
#include "app/session.hpp"
#include "app/sync_commands.hpp"
#include "backup/backup_commands.hpp"
#include "backup/suggestions.hpp"
#include "safe/browse.hpp"
#include "safe/transfer.hpp"
#include "safe/unlock.hpp"
#include "updates/update_thread.hpp"

namespace orvella {

namespace {

using nlohmann::json;

struct Context {
  const Core& core;
  Desktop& app;
  std::string_view name;
  const json& args;

  Shared& shared() const { return *core.shared; }
  Backup& backup() const { return *core.backup; }
  SafeState& safe() const { return *core.safe; }
};

// A body's result as the reply: nothing becomes JSON null, a failure its rejection text.
CommandReply to_reply(const json& value) { return value.dump(); }
CommandReply to_reply(const Status& status) {
  std::string text;
  write_status_json(status, text);
  return text;
}
CommandReply to_reply(const UpdateState& state) { return write_update_state_json(state); }
CommandReply to_reply(const SafeStatus& status) { return safe_status_json(status); }
CommandReply to_reply(const SafeListing& listing) { return safe_listing_json(listing); }
CommandReply to_reply(const SafeTransfersRecord& record) { return safe_transfers_json(record); }
CommandReply to_reply(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return to_reply(json(nullptr));
}
template <class T>
CommandReply to_reply(std::expected<T, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return to_reply(std::move(*value));
}

// Takes the arguments named by `keys` as the types Ts, in order, stopping at the first that
// cannot be taken; then runs `body` with them.
template <class... Ts, class Body>
CommandReply with_args(const Context& c, std::array<std::string_view, sizeof...(Ts)> keys, Body&& body) {
  std::tuple<std::optional<Ts>...> values;
  std::string rejection;
  const bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ([&] {
      auto value = take_arg<Ts>(c.args, c.name, keys[I]);
      if (!value) {
        rejection = std::move(value.error());
        return false;
      }
      std::get<I>(values) = std::move(*value);
      return true;
    }() && ...);
  }(std::index_sequence_for<Ts...>{});
  if (!taken) return std::unexpected(std::move(rejection));
  return std::apply([&](auto&... v) { return to_reply(body(std::move(*v)...)); }, values);
}

// Wraps a body that cannot fail.
template <class Body>
std::expected<void, std::string> done(Body&& body) {
  body();
  return {};
}

using Handler = CommandReply (*)(const Context&);

struct Command {
  std::string_view name;
  Handler run;
};

const std::array<Command, 27> kCommands{{
    {"state", [](const Context& c) { return to_reply(current_state(c.shared())); }},
    {"login",
     [](const Context& c) {
       return with_args<std::string, std::string, std::string, std::optional<std::string>>(
           c, {"server", "email", "password", "totp"}, [&](auto server, auto email, auto password, auto totp) {
             return login(c.shared(), c.backup(),
                          {std::move(server), std::move(email), std::move(password), std::move(totp)});
           });
     }},
    {"logout", [](const Context& c) { return to_reply(done([&] { logout(c.shared(), c.backup(), c.safe()); })); }},
    {"default_folder", [](const Context&) { return to_reply(json(default_folder())); }},
    {"set_folder",
     [](const Context& c) {
       return with_args<std::string>(c, {"folder"},
                                     [&](const std::string& folder) { return set_folder(c.shared(), folder); });
     }},
    {"pause",
     [](const Context& c) {
       return with_args<bool>(c, {"paused"}, [&](bool paused) { return done([&] { pause(c.shared(), paused); }); });
     }},
    {"sync_now", [](const Context& c) { return to_reply(done([&] { sync_now(c.shared()); })); }},
    {"allow_mass_change", [](const Context& c) { return to_reply(done([&] { allow_mass_change(c.shared()); })); }},
    {"open_folder", [](const Context& c) { return to_reply(open_sync_folder(c.app, c.shared())); }},
    {"open_web",
     [](const Context& c) {
       return with_args<std::optional<std::string>>(c, {"page"}, [&](const std::optional<std::string>& page) {
         return open_web_page(c.app, c.shared(), page);
       });
     }},
    {"restore",
     [](const Context& c) {
       return with_args<std::vector<std::string>>(c, {"paths"}, [&](const std::vector<std::string>& paths) {
         return done([&] { restore(c.shared(), paths); });
       });
     }},
    {"delete_remote",
     [](const Context& c) {
       return with_args<std::vector<std::string>>(
           c, {"paths"}, [&](const std::vector<std::string>& paths) { return delete_remote(c.shared(), paths); });
     }},
    {"submit_factor",
     [](const Context& c) {
       return with_args<std::string, std::string, std::string>(
           c, {"id", "factor", "code"},
           [&](const std::string& id, const std::string& factor, const std::string& code) {
             return submit_factor(c.shared(), id, factor, code);
           });
     }},
    {"cancel_confirmation",
     [](const Context& c) {
       return with_args<std::string>(c, {"id"}, [&](const std::string& id) {
         return done([&] { cancel_confirmation(c.shared(), id); });
       });
     }},
    // Records written as JSON text by their own writers go out as they are.
    {"backup_state", [](const Context& c) { return CommandReply(backup_status_json(build_backup_state(c.backup()))); }},
    {"backup_suggestions", [](const Context&) { return CommandReply(backup_suggestions_json(backup_suggestions())); }},
    {"backup_add",
     [](const Context& c) {
       return with_args<std::string, std::string, std::optional<std::string>>(
           c, {"path", "kind", "name"}, [&](const std::string& path, const std::string& kind, const auto& name) {
             return backup_add(c.backup(), path, kind, name);
           });
     }},
    {"backup_remove",
     [](const Context& c) {
       return with_args<std::int64_t>(c, {"id"}, [&](std::int64_t id) { return done([&] { backup_remove(c.backup(), id); }); });
     }},
    {"backup_run",
     [](const Context& c) {
       return with_args<std::optional<std::int64_t>>(
           c, {"id"}, [&](std::optional<std::int64_t> id) { return done([&] { run_backup_now(c.backup(), id); }); });
     }},
    {"backup_every",
     [](const Context& c) {
       return with_args<std::int64_t, std::int64_t>(
           c, {"id", "hours"}, [&](std::int64_t id, std::int64_t hours) { return backup_every(c.backup(), id, hours); });
     }},
    {"backup_allow",
     [](const Context& c) {
       return with_args<std::int64_t>(c, {"id"}, [&](std::int64_t id) { return done([&] { backup_allow(c.backup(), id); }); });
     }},
    {"backup_open",
     [](const Context& c) {
       return with_args<std::int64_t, bool>(
           c, {"id", "remote"}, [&](std::int64_t id, bool remote) { return open_backup(c.app, c.backup(), id, remote); });
     }},
    {"update_state", [](const Context& c) { return to_reply(update_snapshot(*c.core.updates)); }},
    {"install_update", [](const Context& c) { return to_reply(install_package(*c.core.updates)); }},
    {"safe_lock", [](const Context& c) { return to_reply(done([&] { safe_lock(c.safe()); })); }},
    {"safe_transfers", [](const Context& c) { return to_reply(c.safe().transfers.snapshot()); }},
    {"safe_transfer_seen",
     [](const Context& c) {
       return with_args<std::int64_t>(c, {"id"}, [&](std::int64_t id) {
         return done([&] { c.safe().transfers.forget(c.shared().app, static_cast<std::uint64_t>(id)); });
       });
     }},
}};

// The Safe's commands that run as tasks on the core's pool; `safe_unlock` starts there too
// (unlock_task).
const std::array<Command, 7> kTasks{{
    {"safe_state", [](const Context& c) { return to_reply(safe_state(c.shared(), c.safe())); }},
    {"safe_list",
     [](const Context& c) {
       return with_args<std::optional<std::int64_t>>(c, {"folderId"}, [&](std::optional<std::int64_t> folder) {
         return safe_list(c.shared(), c.safe(), folder);
       });
     }},
    {"safe_mkdir",
     [](const Context& c) {
       return with_args<std::int64_t, std::string>(c, {"folderId", "name"},
                                                   [&](std::int64_t folder, const std::string& name) {
                                                     return safe_mkdir(c.shared(), c.safe(), folder, name);
                                                   });
     }},
    {"safe_rename",
     [](const Context& c) {
       return with_args<std::int64_t, std::int64_t, std::string>(
           c, {"folderId", "nodeId", "name"}, [&](std::int64_t folder, std::int64_t node, const std::string& name) {
             return safe_rename(c.shared(), c.safe(), folder, node, name);
           });
     }},
    {"safe_delete",
     [](const Context& c) {
       return with_args<std::vector<std::int64_t>>(c, {"nodeIds"}, [&](const std::vector<std::int64_t>& ids) {
         return safe_delete(c.shared(), c.safe(), ids);
       });
     }},
    {"safe_upload",
     [](const Context& c) {
       return with_args<std::int64_t, std::vector<std::string>>(
           c, {"folderId", "paths"}, [&](std::int64_t folder, const std::vector<std::string>& paths) {
             return safe_upload(c.shared(), c.safe(), folder, paths);
           });
     }},
    {"safe_download",
     [](const Context& c) {
       return with_args<std::int64_t, std::string, std::int64_t, std::string>(
           c, {"nodeId", "name", "storedSize", "folder"},
           [&](std::int64_t node, const std::string& name, std::int64_t stored, const std::string& folder) {
             return safe_download(c.shared(), c.safe(), node, name, stored, folder);
           });
     }},
}};

// Work that a task hands on, to go on on a thread of its own however long it takes; its result
// is the call's reply. Stopped when the program winds down.
using LongWork = std::move_only_function<CommandReply(std::stop_token)>;
// What a task's body gives: the call's reply, or the work that will give it.
using TaskResult = std::variant<CommandReply, LongWork>;
using TaskBody = std::move_only_function<TaskResult(const Context&)>;

// Answers the call with the result of its long work, run on a thread of its own.
void hand_on(JobThreads& threads, CommandCall call, LongWork work) {
  // Kept reachable here, so that the call is still answered when no thread can start.
  auto held = std::make_shared<CommandCall>(std::move(call));
  try {
    threads.start([held, work = std::move(work)](std::stop_token stop) mutable {
      CommandReply reply;
      try {
        reply = work(std::move(stop));
      } catch (const std::exception& failed) {
        reply = std::unexpected(std::string(failed.what()));
      }
      held->respond(std::move(reply));
    });
  } catch (const std::system_error& failed) {
    held->respond(std::unexpected(std::string(failed.what())));
  }
}

// Moves the call into a job on the core's pool, which takes the arguments, runs the body and
// answers when it ends, or hands the body's long work on; the command thread goes on at once.
void start_task(const Core& core, std::string_view name, CommandCall& call, TaskBody body) {
  // The job holds no reference to the pool: a pool's last owner must never be its own job.
  Core states = core;
  states.pool.reset();
  states.derivations.reset();
  core.pool->post([states = std::move(states), threads = core.derivations, name, call = std::move(call),
                   body = std::move(body)]() mutable {
    TaskResult result;
    try {
      result = body(Context{states, call.app, name, call.args});
    } catch (const std::exception& failed) {
      // The job could not complete: the call is answered with the failure's description.
      result = CommandReply(std::unexpected(std::string(failed.what())));
    }
    if (auto* work = std::get_if<LongWork>(&result)) return hand_on(*threads, std::move(call), std::move(*work));
    call.respond(std::move(std::get<CommandReply>(result)));
  });
}

// An unlock asks for the key record on the pool, where the recovery route ends; the phrase
// route's derivation is handed on, so that neither the pool nor any other unlock waits for
// its rounds. The ticket is taken as the unlock is asked for, so that a lock or logout after
// this moment stops it wherever it is.
TaskBody unlock_task(const Core& core) {
  return [asked = unlock_ticket(*core.safe)](const Context& c) -> TaskResult {
    std::optional<PhraseDerivation> derivation;
    CommandReply begun = with_args<std::string, bool>(
        c, {"secret", "recovery"}, [&](const std::string& secret, bool recovery) -> std::expected<void, std::string> {
          auto next = begin_unlock(c.shared(), c.safe(), secret, recovery, asked);
          if (!next) return std::unexpected(std::move(next.error()));
          derivation = std::move(*next);
          return {};
        });
    if (!derivation) return begun;
    return LongWork([safe = c.core.safe, derivation = std::move(*derivation), asked](std::stop_token quitting) mutable {
      return to_reply(finish_unlock(*safe, std::move(derivation), asked, quitting));
    });
  };
}

}  // namespace

bool dispatch_command(const Core& core, CommandCall& call) {
  if (call.name == "safe_unlock") {
    start_task(core, "safe_unlock", call, unlock_task(core));
    return true;
  }
  for (const Command& command : kTasks) {
    if (command.name == call.name) {
      start_task(core, command.name, call, [run = command.run](const Context& c) -> TaskResult { return run(c); });
      return true;
    }
  }
  for (const Command& command : kCommands) {
    if (command.name == call.name) {
      call.respond(command.run(Context{core, call.app, command.name, call.args}));
      return true;
    }
  }
  return false;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace orvella
