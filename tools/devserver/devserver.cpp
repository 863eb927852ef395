/*
 * Runs an HTTP server over an in-memory Model and lets a caller seed and inspect that model,
 * inject faults into replies, and read request counters. DevServer forwards everything to Impl,
 * whose single mutex guards the model, the downloads folder, the counters and the fault queue.
 * Each request passes through serve: take_fault counts it and claims the first matching fault. The
 * request is then either answered by the fault alone or handled by serve_download or
 * handle_request, with Cut and Hold adding byte limits to the reply.
 */
#include "devserver.hpp"

#include <functional>
#include <mutex>

#include "downloads.hpp"
#include "handlers.hpp"
#include "http_server.hpp"
#include "model.hpp"
#include "vault_keys.hpp"

namespace orvella::devserver {

struct DevServer::Impl {
  // downloads is copied out of options before options is moved into model, and this matches the
  // declaration order, so the copy still sees the caller's value. http is declared last, so it is
  // built after the state its callback uses and destroyed before it.
  explicit Impl(Options options)
      : downloads(options.downloads),
        model(std::move(options)),
        http([this](const HttpRequest& req) { return serve(req); }) {}

  HttpReply serve(const HttpRequest& req);
  std::optional<Fault> take_fault(const HttpRequest& req);

  // Runs f while holding mutex and returns its result. std::mutex is not recursive, so f must
  // never call locked again.
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mutex);
    return f();
  }

  mutable std::mutex mutex;
  std::string downloads;
  Model model;
  // Keyed by endpoint_name and bumped for every request, including those a fault then answers.
  std::map<std::string, std::int64_t> counts;
  // Value of connections_accepted at the last reset_counts, so connection_count reports only
  // connections accepted since then.
  std::int64_t connection_base = 0;
  // Checked in insertion order, and the first match wins.
  std::vector<Fault> faults;
  HttpServer http;
};

namespace {

// An empty method matches any method. The prefix is tried on the raw path and on the path with
// "/api/v1" removed, so the prefix "/files" matches both "/files/7" and "/api/v1/files/7".
bool fault_matches(const Fault& fault, const HttpRequest& req) {
  if (!fault.method.empty() && fault.method != req.method) return false;
  std::string_view path = req.path;
  if (path.starts_with(fault.path_prefix)) return true;
  constexpr std::string_view kPrefix = "/api/v1";
  return path.starts_with(kPrefix) && path.substr(kPrefix.size()).starts_with(fault.path_prefix);
}

DevError missing_node() { return {404, "Файл не найден"}; }

}  // namespace

// Counting happens before the fault lookup, so faulted requests are counted too.
std::optional<Fault> DevServer::Impl::take_fault(const HttpRequest& req) {
  std::lock_guard lock(mutex);
  ++counts[endpoint_name(req)];
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (!fault_matches(*it, req)) continue;
    // The copy is taken before erase, which would invalidate it. With times 2, the first match
    // leaves 1 and the second match erases the entry.
    Fault fault = *it;
    if (--it->times <= 0) faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

// Status, Close and Hang reply without touching the model. Delay waits and then handles the
// request normally, while Cut and Hold handle it and then limit the reply.
HttpReply DevServer::Impl::serve(const HttpRequest& req) {
  auto fault = take_fault(req);
  if (fault) {
    HttpReply reply;
    switch (fault->action) {
      case FaultAction::Status:
        reply.status = fault->status;
        reply.body = std::make_shared<const std::string>(fault->body);
        return reply;
      case FaultAction::Close:
        reply.action = ReplyAction::Close;
        return reply;
      case FaultAction::Hang:
        reply.action = ReplyAction::Hang;
        return reply;
      case FaultAction::Delay:
        // If the server stops during the wait, the connection is closed rather than answered.
        if (!http.wait_unless_stopped(fault->delay)) {
          reply.action = ReplyAction::Close;
          return reply;
        }
        break;
      case FaultAction::Cut:
      case FaultAction::Hold:
        break;
    }
  }
  // Only the folder name is read under the lock, so serve_download's work does not block other
  // requests. handle_request runs entirely under the lock because it reads and changes the model.
  HttpReply reply = req.path.starts_with(kDownloadsPrefix)
                        ? serve_download(locked([&] { return downloads; }), req)
                        : locked([&] { return handle_request(model, req); });
  if (fault && fault->action == FaultAction::Cut) reply.cut_after = fault->cut_after;
  if (fault && fault->action == FaultAction::Hold) {
    // Hold reuses the fault's cut_after as its byte count. on_hold receives the method and path
    // joined by a space, for example "GET /api/v1/files".
    reply.hold_after = fault->cut_after;
    if (const auto& held = model.options().on_hold) held(req.method + " " + req.path);
  }
  return reply;
}

DevServer::DevServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() { stop(); }

// After a stop the server listens on its former port again, so clients keep their address.
std::expected<void, std::string> DevServer::start() {
  const std::uint16_t former = impl_->http.port();
  // If http reports port 0, the port from the options is used.
  return impl_->http.start(former != 0 ? former : impl_->model.options().port);
}

void DevServer::stop() { impl_->http.stop(); }

std::uint16_t DevServer::port() const { return impl_->http.port(); }

std::string DevServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

const Options& DevServer::options() const { return impl_->model.options(); }

void DevServer::add_account(const AccountSeed& seed) {
  impl_->locked([&] { impl_->model.add_account(seed); });
}

std::string DevServer::add_device(const std::string& email, const std::string& name) {
  // Every device added here gets the platform "linux", and only its token is returned.
  return impl_->locked([&] { return impl_->model.add_device(email, name, "linux").token; });
}

std::vector<DeviceInfo> DevServer::devices(const std::string& email) const {
  return impl_->locked([&] {
    std::vector<DeviceInfo> out;
    for (const Device& d : impl_->model.devices(email)) out.push_back({d.id, d.name, d.platform, d.token});
    return out;
  });
}

void DevServer::set_vault(const std::string& email, nlohmann::json vault) {
  impl_->locked([&] {
    // An unknown email is ignored without an error.
    if (AccountState* a = impl_->model.account(email)) a->seed.vault = std::move(vault);
  });
}

std::expected<SafeSeed, DevError> DevServer::enable_safe(const std::string& email, std::string_view phrase,
                                                        std::string_view recovery_key, std::uint32_t iterations) {
  // Creates a root folder in the account's personal tree and hides it from the change feed. It
  // then derives vault keys bound to that folder's id and stores the resulting record as the
  // account's vault.
  return impl_->locked([&]() -> std::expected<SafeSeed, DevError> {
    AccountState* account = impl_->model.account(email);
    if (!account) return std::unexpected(DevError{404, "Нет такой учётной записи"});
    auto root = impl_->model.create_node(TreeKey::personal(email), std::nullopt, "Сейф", std::nullopt);
    if (!root) return std::unexpected(root.error());
    account->tree.hide_from_changes((*root)->id);
    auto keys = make_vault_keys(phrase, recovery_key, (*root)->id, iterations);
    if (!keys) return std::unexpected(DevError{400, keys.error()});
    // The record is copied into the seed first and only then moved into the result, so both end up
    // holding it.
    account->seed.vault = keys->record;
    return SafeSeed{(*root)->id, keys->master, std::move(keys->record)};
  });
}

void DevServer::set_downloads(std::string folder) {
  impl_->locked([&] { impl_->downloads = std::move(folder); });
}

void DevServer::set_company_scope(const std::string& company, const std::string& scope) {
  impl_->locked([&] {
    // An unknown company is ignored, as in the two setters below.
    if (Company* c = impl_->model.company(company)) c->scope = scope;
  });
}

void DevServer::set_company_editable(const std::string& company, bool editable) {
  impl_->locked([&] {
    if (Company* c = impl_->model.company(company)) c->editable = editable;
  });
}

void DevServer::set_company_readonly(const std::string& company, std::vector<std::int64_t> folder_ids) {
  impl_->locked([&] {
    // The new list replaces any earlier read-only folders.
    if (Company* c = impl_->model.company(company)) c->readonly = {folder_ids.begin(), folder_ids.end()};
  });
}

std::expected<std::int64_t, DevError> DevServer::create_folder(const TreeKey& tree, std::optional<std::int64_t> parent,
                                                               const std::string& name) {
  return impl_->locked([&]() -> std::expected<std::int64_t, DevError> {
    auto node = impl_->model.create_node(tree, parent, name, std::nullopt);
    if (!node) return std::unexpected(node.error());
    return (*node)->id;
  });
}

std::expected<std::int64_t, DevError> DevServer::create_file(const TreeKey& tree, std::optional<std::int64_t> parent,
                                                             const std::string& name, std::string contents) {
  return impl_->locked([&]() -> std::expected<std::int64_t, DevError> {
    auto node = impl_->model.create_node(tree, parent, name, std::move(contents));
    if (!node) return std::unexpected(node.error());
    return (*node)->id;
  });
}

std::expected<std::int64_t, DevError> DevServer::add_version(std::int64_t node_id, std::string contents) {
  return impl_->locked([&]() -> std::expected<std::int64_t, DevError> {
    auto at = impl_->model.locate(node_id);
    // Folders and deleted nodes are reported with the same 404 as missing ids.
    if (!at || at->node->deleted || at->node->folder) return std::unexpected(missing_node());
    return impl_->model.add_version(*at->tree, *at->node, std::move(contents));
  });
}

std::expected<void, DevError> DevServer::rename_node(std::int64_t node_id, const std::string& name) {
  return impl_->locked([&]() -> std::expected<void, DevError> {
    auto at = impl_->model.locate(node_id);
    if (!at || at->node->deleted) return std::unexpected(missing_node());
    // Renaming is a move that keeps the current parent.
    return at->tree->move(*at->node, at->node->parent, name);
  });
}

std::expected<void, DevError> DevServer::move_node(std::int64_t node_id, std::optional<std::int64_t> parent,
                                                   const std::string& name) {
  return impl_->locked([&]() -> std::expected<void, DevError> {
    auto at = impl_->model.locate(node_id);
    if (!at || at->node->deleted) return std::unexpected(missing_node());
    return at->tree->move(*at->node, parent, name);
  });
}

std::expected<void, DevError> DevServer::delete_node(std::int64_t node_id) {
  return impl_->locked([&]() -> std::expected<void, DevError> {
    auto at = impl_->model.locate(node_id);
    // A second delete of the same node fails with 404.
    if (!at || at->node->deleted) return std::unexpected(missing_node());
    at->tree->remove(*at->node);
    return {};
  });
}

std::expected<void, DevError> DevServer::forget_sha256(std::int64_t node_id) {
  return impl_->locked([&]() -> std::expected<void, DevError> {
    auto at = impl_->model.locate(node_id);
    if (!at || at->node->deleted || at->node->folder) return std::unexpected(missing_node());
    // Only the newest version loses its hash; older versions keep theirs.
    at->node->versions.back().sha256.clear();
    return {};
  });
}

std::optional<NodeInfo> DevServer::node(std::int64_t node_id) const {
  // Unlike the mutating methods above, this also returns deleted nodes.
  return impl_->locked([&]() -> std::optional<NodeInfo> {
    auto at = impl_->model.locate(node_id);
    if (!at) return std::nullopt;
    return impl_->model.info(*at->tree, *at->node);
  });
}

std::optional<NodeInfo> DevServer::node_at(const TreeKey& tree, const std::string& path) const {
  return impl_->locked([&]() -> std::optional<NodeInfo> {
    const Tree* t = impl_->model.tree(tree);
    if (!t) return std::nullopt;
    const Node* node = nullptr;
    std::string_view rest = path;
    // Walks one segment at a time through live children, starting from the root. For "a/b.txt" it
    // looks up "a" under the root and then "b.txt" under a's id. A trailing slash ends the walk,
    // so "a/" yields a.
    while (!rest.empty()) {
      auto slash = rest.find('/');
      node = t->live_child(node ? std::optional(node->id) : std::nullopt, std::string(rest.substr(0, slash)));
      if (!node) return std::nullopt;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // An empty path never enters the loop and yields nothing.
    if (!node) return std::nullopt;
    return impl_->model.info(*t, *node);
  });
}

std::vector<NodeInfo> DevServer::live_nodes(const TreeKey& tree) const {
  return impl_->locked([&] {
    std::vector<NodeInfo> out;
    const Tree* t = impl_->model.tree(tree);
    if (!t) return out;
    // std::function is needed so the lambda can call itself. The walk is depth-first through live
    // children only.
    std::function<void(std::optional<std::int64_t>)> walk = [&](std::optional<std::int64_t> parent) {
      for (const Node* child : t->live_children(parent)) {
        out.push_back(impl_->model.info(*t, *child));
        if (child->folder) walk(child->id);
      }
    };
    walk(std::nullopt);
    // The result is sorted by path, so its order does not depend on the walk.
    std::ranges::sort(out, {}, &NodeInfo::path);
    return out;
  });
}

std::optional<std::string> DevServer::contents(std::int64_t node_id, std::optional<std::int64_t> version) const {
  return impl_->locked([&]() -> std::optional<std::string> {
    auto at = impl_->model.locate(node_id);
    if (!at) return std::nullopt;
    // Without a version number the current version is read. Deleted nodes are not filtered out.
    const Version* v = version ? at->node->version(*version) : at->node->current();
    if (!v) return std::nullopt;
    return *v->data;
  });
}

std::int64_t DevServer::sequence(const TreeKey& tree) const {
  return impl_->locked([&]() -> std::int64_t {
    const Tree* t = impl_->model.tree(tree);
    // An unknown tree reports 0.
    return t ? t->sequence() : 0;
  });
}

std::int64_t DevServer::request_count(const std::string& endpoint) const {
  return impl_->locked([&]() -> std::int64_t {
    auto it = impl_->counts.find(endpoint);
    // An endpoint that has never been hit reports 0.
    return it == impl_->counts.end() ? 0 : it->second;
  });
}

std::map<std::string, std::int64_t> DevServer::request_counts() const {
  return impl_->locked([&] { return impl_->counts; });
}

std::int64_t DevServer::connection_count() const {
  return impl_->locked([&] { return impl_->http.connections_accepted() - impl_->connection_base; });
}

void DevServer::reset_counts() {
  impl_->locked([&] {
    impl_->counts.clear();
    // Faults are left in place, and only counters restart.
    impl_->connection_base = impl_->http.connections_accepted();
  });
}

void DevServer::add_fault(Fault fault) {
  // New faults go to the back, so earlier ones still match first.
  impl_->locked([&] { impl_->faults.push_back(std::move(fault)); });
}

void DevServer::clear_faults() {
  impl_->locked([&] { impl_->faults.clear(); });
}

// Goes straight to http without taking the mutex.
void DevServer::release_held() { impl_->http.release_held(); }

}  // namespace orvella::devserver
