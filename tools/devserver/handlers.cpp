/*
 * Maps the client API under "/api/v1" onto a Model. handle_request matches the path against
 * kRoutes. For routes that need a token, it resolves the bearer token to a device and its account,
 * then calls the route's handler with a Call. Handlers read the JSON body through helpers that
 * turn missing or mistyped fields into 400, check access with may_write, change the trees through
 * the model and answer JSON. Any DevError becomes a {"detail"} reply with its status. Uploads and
 * deletion confirmations span several requests; their state lives in the model's maps, keyed by
 * random ids and tied to the opening account's e-mail.
 */
#include "handlers.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include <nlohmann/json.hpp>

namespace orvella::devserver {
namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "/api/v1";

// Per-request context. For routes with needs_token, handle_request only calls the handler once
// both device and account are set. For login, both stay null.
struct Call {
  Model& model;
  const HttpRequest& req;
  std::vector<std::string> params;
  AccountState* account = nullptr;
  Device* device = nullptr;
};

using Result = std::expected<HttpReply, DevError>;
using Handler = Result (*)(Call&);

// error_handler_t::replace lets names holding invalid UTF-8 be dumped with replacement characters
// instead of throwing while the reply is built.
HttpReply reply_json(const json& value, int status = 200) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::make_shared<const std::string>(value.dump(-1, ' ', false, json::error_handler_t::replace));
  return reply;
}

// A 204 reply carries no body, so the content type is cleared as well.
HttpReply reply_empty() {
  HttpReply reply;
  reply.status = 204;
  reply.content_type.clear();
  return reply;
}

HttpReply reply_error(const DevError& error) { return reply_json({{"detail", error.detail}}, error.status); }

std::unexpected<DevError> fail(int status, std::string detail) { return std::unexpected(DevError{status, std::move(detail)}); }

std::unexpected<DevError> bad_request() { return fail(400, "Некорректный запрос"); }

// ---- reading requests ----

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // The whole text must be one decimal number, and a leading minus is allowed. For example, "42"
  // gives 42, while "", "42x", "+42" and values beyond the 64-bit range give none.
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A path id that is not a number is answered like an unknown id (404), not as a bad request.
std::expected<std::int64_t, DevError> param_id(const Call& call, std::size_t index) {
  auto id = parse_i64(call.params[index]);
  if (!id) return fail(404, "Не найдено");
  return *id;
}

std::expected<json, DevError> body_object(const Call& call) {
  // Parsing without exceptions yields a discarded value for malformed JSON. That case, and a valid
  // array or scalar, both give 400.
  json body = json::parse(call.req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return bad_request();
  return body;
}

std::expected<std::string, DevError> get_text(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return bad_request();
  return it->get<std::string>();
}

// An absent or null flag counts as false; only a present non-boolean value is refused.
std::expected<bool, DevError> get_flag(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return false;
  if (!it->is_boolean()) return bad_request();
  return it->get<bool>();
}

// Missing or null gives none; otherwise a whole number within the signed 64-bit range.
std::expected<std::optional<std::int64_t>, DevError> get_opt_i64(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  // An integer above INT64_MAX arrives as unsigned and is refused. For example,
  // 9223372036854775808 gives 400, while -1 is accepted as is.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
    return it->get<std::int64_t>();
  }
  return bad_request();
}

std::expected<std::uint64_t, DevError> get_u64(const json& body, const char* key) {
  auto it = body.find(key);
  // Negative integers are refused. Any unsigned value, even above INT64_MAX, is accepted, and a
  // non-integer such as 1.5 gives 400.
  if (it == body.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return bad_request();
  }
  return it->get<std::uint64_t>();
}

// Names that could not be one path component on any client are refused.
std::expected<void, DevError> check_name(const std::string& name) {
  // These checks guard only the HTTP API; the control API's create and rename paths do not call
  // check_name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return fail(400, "Недопустимое имя");
  }
  return {};
}

// ---- writing records ----

json node_json(const Node& node) {
  // A node with no current version reports null for version_id and sha256. A current version whose
  // digest is empty also reports a null sha256, which is what forget_sha256 produces.
  const Version* v = node.current();
  return {{"id", node.id},
          {"parent_id", node.parent ? json(*node.parent) : json(nullptr)},
          {"kind", node.folder ? "folder" : "file"},
          {"name", node.name},
          {"size", node.size()},
          {"version_id", v ? json(v->id) : json(nullptr)},
          {"sha256", v && !v->sha256.empty() ? json(v->sha256) : json(nullptr)},
          {"deleted", node.deleted},
          {"updated_at", node.updated_at}};
}

json folder_item(const Node& node) {
  return {{"id", node.id},
          {"kind", node.folder ? "folder" : "file"},
          {"name", node.name},
          {"size", node.size()},
          {"updated_at", node.updated_at}};
}

// The items are the tree's changes after `since`, at most page_size of them. The cursor and the
// more flag are passed through exactly as Tree::changes gives them.
json page_json(const Tree& tree, std::int64_t since, std::int64_t page_size) {
  auto page = tree.changes(since, page_size);
  json items = json::array();
  for (const Node* node : page.items) items.push_back(node_json(*node));
  return {{"items", std::move(items)}, {"cursor", page.cursor}, {"more", page.more}};
}

json confirmation_json(const Confirmation& c) {
  return {{"id", c.id},
          {"state", c.state},
          {"required", c.required},
          {"done", c.done},
          {"failure", c.failure ? json(*c.failure) : json(nullptr)}};
}

// ---- shared rules ----

// The tree and parent folder for a new child: null is the top of the account's own tree.
std::expected<Located, DevError> parent_for(Call& call, std::optional<std::int64_t> parent_id) {
  // A null parent can only reach the caller's personal tree; a company tree is reached only
  // through one of its folder ids. The null node in Located marks the top of the tree.
  if (!parent_id) {
    TreeKey key = TreeKey::personal(call.account->seed.email);
    return Located{key, call.model.tree(key), nullptr};
  }
  auto found = call.model.locate_for(*call.account, *parent_id);
  if (!found || found->node->deleted || !found->node->folder) return fail(404, "Папка не найдена");
  return *found;
}

// Gives may_write the area a write lands in. A Located with no node, meaning the top of a tree,
// has none.
std::optional<std::int64_t> top_of(const Located& at) {
  return at.node ? std::optional(at.tree->top_of(*at.node)) : std::nullopt;
}

std::expected<Located, DevError> live_node(Call& call, std::int64_t id) {
  auto found = call.model.locate_for(*call.account, id);
  if (!found || found->node->deleted) return fail(404, "Файл не найден");
  return *found;
}

// Which file an upload adds a version to (none: it creates a new file), or why it may not.
std::expected<Node*, DevError> upload_target(Tree& tree, const Upload& up) {
  Node* existing = nullptr;
  // live_child gives a const node, so the same node is looked up again by id to get a changeable
  // pointer.
  if (const Node* n = tree.live_child(up.parent, up.name)) existing = tree.find(n->id);
  if (up.if_absent && existing) return fail(409, "Файл уже существует");
  // With a base version, only an existing file whose current version id equals it may take the
  // upload. For example, base 7 against a current version 8 gives 409. Without a base, an existing
  // file gets a new version and a new name creates a file.
  if (up.base_version) {
    if (!existing || existing->folder || !existing->current() || existing->current()->id != *up.base_version) {
      return fail(409, "Файл на диске изменился");
    }
    return existing;
  }
  if (existing && existing->folder) return fail(409, "Имя уже занято");
  return existing;
}

void refresh(Model& model, Confirmation& c) {
  // Expiry is applied lazily, only to pending requests, whenever own_confirmation looks one up.
  // With a 10-minute lifetime, a request looked up 11 minutes after creation turns "expired".
  if (c.state == "pending" && std::chrono::steady_clock::now() - c.created > model.options().confirmation_lifetime) {
    c.state = "expired";
  }
}

// An unknown factor gives an empty code, which answer_factor treats as never matching.
std::string factor_code(const AccountState& account, const std::string& factor) {
  if (factor == "password") return account.seed.password;
  if (factor == "totp") return kTotpCode;
  if (factor == "email" || factor == "new_email") return kEmailCode;
  return {};
}

// ---- endpoints ----

Result login(Call& call) {
  // Checks run in this order: body shape, then e-mail and password (either wrong gives the same
  // 401), then the authenticator code for accounts with totp. A missing and a wrong code are both
  // 428, so the client can tell that a code is needed apart from bad credentials.
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  auto email = get_text(*body, "email");
  auto password = get_text(*body, "password");
  if (!email || !password) return bad_request();
  AccountState* account = call.model.account(*email);
  if (!account || account->seed.password != *password) return fail(401, "Неверный e-mail или пароль");
  if (account->seed.totp) {
    auto it = body->find("totp");
    if (it == body->end() || !it->is_string() || it->get<std::string>().empty()) {
      return fail(428, "Введите код из приложения");
    }
    std::string code = it->get<std::string>();
    const auto& backups = account->seed.backup_codes;
    // A backup code works once: after use it sits in used_backup_codes, so only kTotpCode passes
    // for later logins with that code.
    bool backup = std::ranges::find(backups, code) != backups.end() && !account->used_backup_codes.contains(code);
    if (code != kTotpCode && !backup) return fail(428, "Неверный код");
    if (backup) account->used_backup_codes.insert(code);
  }
  auto text_or_empty = [&](const char* key) {
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // Every successful login registers a new device with its own token, even with the same name and
  // platform. A name or platform that is missing or not a string is stored as empty.
  Device& device = call.model.add_device(*email, text_or_empty("name"), text_or_empty("platform"));
  return reply_json({{"token", device.token},
                     {"user",
                      {{"email", account->seed.email},
                       {"name", account->seed.name},
                       {"totp_enabled", account->seed.totp}}}});
}

Result list_devices(Call& call) {
  json out = json::array();
  for (const Device& d : call.model.devices(call.account->seed.email)) {
    // "current" marks the device whose token made this request.
    out.push_back({{"id", d.id}, {"name", d.name}, {"platform", d.platform}, {"current", d.id == call.device->id}});
  }
  return reply_json(out);
}

Result remove_device(Call& call) {
  auto id = param_id(call, 0);
  if (!id) return std::unexpected(id.error());
  auto mine = call.model.devices(call.account->seed.email);
  // Another account's device is answered 404 like an unknown id, so it is never removed through
  // this route.
  if (std::ranges::none_of(mine, [&](const Device& d) { return d.id == *id; })) return fail(404, "Устройство не найдено");
  call.model.remove_device(*id);
  return reply_empty();
}

std::expected<std::int64_t, DevError> since(const Call& call) {
  auto it = call.req.query.find("since");
  // The "since" parameter is required: if it is missing or not a number, the feed answers 400.
  auto value = it == call.req.query.end() ? std::nullopt : parse_i64(it->second);
  if (!value) return bad_request();
  return *value;
}

Result personal_changes(Call& call) {
  auto from = since(call);
  if (!from) return std::unexpected(from.error());
  return reply_json(page_json(call.account->tree, *from, call.model.options().page_size));
}

Result company_changes(Call& call) {
  // A caller without a company gets 404. The company's scope, editable flag and read-only folder
  // ids ride along with every page.
  Company* company = call.model.company_of(*call.account);
  if (!company) return fail(404, "Компания не найдена");
  auto from = since(call);
  if (!from) return std::unexpected(from.error());
  json page = page_json(company->tree, *from, call.model.options().page_size);
  page["company"] = company->name;
  page["scope"] = company->scope;
  page["editable"] = company->editable;
  page["readonly"] = company->readonly;
  return reply_json(page);
}

Result create_folder(Call& call) {
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  auto name = get_text(*body, "name");
  auto exist_ok = get_flag(*body, "exist_ok");
  auto parent_id = get_opt_i64(*body, "parent_id");
  if (!name || !exist_ok || !parent_id) return bad_request();
  if (auto ok = check_name(*name); !ok) return std::unexpected(ok.error());
  auto parent = parent_for(call, *parent_id);
  if (!parent) return std::unexpected(parent.error());
  // An existing folder with exist_ok answers its id before may_write runs and without moving the
  // sequence. Any other live node with that name gives 409, whatever exist_ok says.
  if (const Node* existing = parent->tree->live_child(*parent_id, *name)) {
    if (existing->folder && *exist_ok) return reply_json({{"id", existing->id}});
    return fail(409, "Имя уже занято");
  }
  if (auto ok = call.model.may_write(*call.account, parent->key, top_of(*parent)); !ok) return std::unexpected(ok.error());
  auto node = call.model.create_node(parent->key, *parent_id, *name, std::nullopt);
  if (!node) return std::unexpected(node.error());
  return reply_json({{"id", (*node)->id}});
}

Result list_folder(Call& call) {
  auto id = param_id(call, 0);
  if (!id) return std::unexpected(id.error());
  auto found = call.model.locate_for(*call.account, *id);
  if (!found || found->node->deleted || !found->node->folder) return fail(404, "Папка не найдена");
  json items = json::array();
  for (const Node* child : found->tree->live_children(*id)) items.push_back(folder_item(*child));
  json path = json::array();
  for (const Node* crumb : found->tree->chain(*found->node)) path.push_back(folder_item(*crumb));
  return reply_json({{"items", std::move(items)}, {"path", std::move(path)}});
}

Result change_node(Call& call) {
  auto id = param_id(call, 0);
  if (!id) return std::unexpected(id.error());
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  auto at = live_node(call, *id);
  if (!at) return std::unexpected(at.error());
  auto name = get_text(*body, "name");
  auto is_move = get_flag(*body, "move");
  auto parent_id = get_opt_i64(*body, "parent_id");
  if (!name || !is_move || !parent_id) return bad_request();
  if (auto ok = check_name(*name); !ok) return std::unexpected(ok.error());
  // With "move" false the node keeps its parent and parent_id is ignored. For example,
  // {"name":"b","move":false,"parent_id":7} only renames. With "move" true, a null parent_id moves
  // the node to the top of its own tree.
  std::optional<std::int64_t> new_parent = *is_move ? *parent_id : at->node->parent;
  std::optional<std::int64_t> new_top;
  if (new_parent) {
    // The new parent is looked up only in the node's own tree, so a move never crosses trees; a
    // folder id from another tree gives 404.
    const Node* p = at->tree->find(*new_parent);
    if (!p || p->deleted || !p->folder) return fail(404, "Папка не найдена");
    new_top = at->tree->top_of(*p);
  }
  // Write access is checked for both the area the node leaves and the area it enters. Tree::move
  // then applies the change, and its refusal is passed back unchanged.
  if (auto ok = call.model.may_write(*call.account, at->key, top_of(*at)); !ok) return std::unexpected(ok.error());
  if (auto ok = call.model.may_write(*call.account, at->key, new_top); !ok) return std::unexpected(ok.error());
  if (auto ok = at->tree->move(*at->node, new_parent, *name); !ok) return std::unexpected(ok.error());
  return reply_json({{"id", *id}});
}

Result download(Call& call) {
  auto id = param_id(call, 0);
  if (!id) return std::unexpected(id.error());
  auto at = live_node(call, *id);
  if (!at || at->node->folder) return fail(404, "Файл не найден");
  const Version* version = at->node->current();
  // A "version" value that does not parse, or names no version of this file, gives 404 rather than
  // falling back to the current version.
  if (auto it = call.req.query.find("version"); it != call.req.query.end()) {
    auto wanted = parse_i64(it->second);
    version = wanted ? at->node->version(*wanted) : nullptr;
  }
  if (!version) return fail(404, "Версия не найдена");
  HttpReply reply;
  reply.content_type = "application/octet-stream";
  reply.body = version->data;
  return reply;
}

// The presence of "sha256" selects the file form, which adds a digest check, an optional base
// version and if_absent. Without it, only name, parent and size are read. The digest is lowercased
// before it is stored, so it is compared in lower case at completion.
Result open_upload(Call& call) {
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  Upload up;
  up.email = call.account->seed.email;
  up.file_form = body->contains("sha256");
  auto name = get_text(*body, "name");
  auto parent_id = get_opt_i64(*body, "parent_id");
  auto size = get_u64(*body, "size");
  if (!name || !parent_id || !size) return bad_request();
  if (auto ok = check_name(*name); !ok) return std::unexpected(ok.error());
  up.name = *name;
  up.parent = *parent_id;
  up.size = *size;
  if (up.file_form) {
    auto digest = get_text(*body, "sha256");
    auto base = get_opt_i64(*body, "base_version_id");
    auto if_absent = get_flag(*body, "if_absent");
    if (!digest || !base || !if_absent) return bad_request();
    up.sha256 = *digest;
    std::ranges::transform(up.sha256, up.sha256.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    up.base_version = *base;
    up.if_absent = *if_absent;
  }
  auto parent = parent_for(call, up.parent);
  if (!parent) return std::unexpected(parent.error());
  up.tree = parent->key;
  if (auto ok = call.model.may_write(*call.account, parent->key, top_of(*parent)); !ok) return std::unexpected(ok.error());
  // The target is checked here only to refuse early. complete_upload repeats the check, and that
  // second check decides.
  if (auto target = upload_target(*parent->tree, up); !target) return std::unexpected(target.error());
  const Options& options = call.model.options();
  // For example, size 12,000,000 with part_bytes 5,242,880 gives (12,000,000 + 5,242,879) /
  // 5,242,880 = 3 parts. An empty file gets empty_file_parts parts instead, 1 or 0.
  up.parts = up.size == 0 ? options.empty_file_parts : (up.size + options.part_bytes - 1) / options.part_bytes;
  up.id = random_hex(12);
  json out = {{"id", up.id}, {"part_bytes", options.part_bytes}, {"parts", up.parts}};
  call.model.uploads[up.id] = std::move(up);
  return reply_json(out);
}

std::expected<Upload*, DevError> own_upload(Call& call) {
  auto it = call.model.uploads.find(call.params[0]);
  // An upload opened by another account is answered 404 as if it did not exist.
  if (it == call.model.uploads.end() || it->second.email != call.account->seed.email) {
    return fail(404, "Загрузка не найдена");
  }
  return &it->second;
}

Result upload_part(Call& call) {
  auto up = own_upload(call);
  if (!up) return std::unexpected(up.error());
  auto n = parse_i64(call.params[1]);
  Upload& u = **up;
  // The part number must lie in [0, parts). Every part but the last must be exactly part_bytes,
  // and the last at most that. In the 12,000,000-byte example, parts 0 and 1 are 5,242,880 bytes
  // each and part 2 must be 1,514,240 bytes for completion to pass. Sending a part again replaces
  // it.
  if (!n || *n < 0 || static_cast<std::uint64_t>(*n) >= u.parts) return fail(400, "Нет такой части");
  std::uint64_t part_bytes = call.model.options().part_bytes;
  bool last = static_cast<std::uint64_t>(*n) + 1 == u.parts;
  std::uint64_t size = call.req.body.size();
  if (last ? size > part_bytes : size != part_bytes) return fail(400, "Неверный размер части");
  u.data[static_cast<std::uint64_t>(*n)] = call.req.body;
  return reply_empty();
}

Result complete_upload(Call& call) {
  auto found = own_upload(call);
  if (!found) return std::unexpected(found.error());
  Upload& up = **found;
  std::string data;
  // Parts are joined in index order. A missing part gives 400 but leaves the upload open, so the
  // part can still be sent and completion retried. With zero parts the data stays empty, which
  // matches a size of 0.
  for (std::uint64_t n = 0; n < up.parts; ++n) {
    auto it = up.data.find(n);
    if (it == up.data.end()) return fail(400, "Загружены не все части");
    data += it->second;
  }
  if (data.size() != up.size) return fail(400, "Размер файла не совпадает");
  if (up.file_form && sha256_hex(data) != up.sha256) return fail(400, "Контрольная сумма не совпадает");
  // The disk may have changed since the upload was opened: apply the same rules again.
  auto parent = parent_for(call, up.parent);
  if (!parent) return std::unexpected(parent.error());
  if (auto ok = call.model.may_write(*call.account, parent->key, top_of(*parent)); !ok) return std::unexpected(ok.error());
  auto target = upload_target(*parent->tree, up);
  if (!target) return std::unexpected(target.error());
  Node* node = *target;
  if (node) {
    // Either way the node's current version is then the new one, so version_id below reports what
    // was just written.
    call.model.add_version(*parent->tree, *node, std::move(data));
  } else {
    auto created = call.model.create_node(parent->key, up.parent, up.name, std::move(data));
    if (!created) return std::unexpected(created.error());
    node = *created;
  }
  json out = {{"node", {{"id", node->id}}}, {"version_id", node->current()->id}};
  // The upload record is removed only on success; every failure above keeps it for a retry or a
  // discard.
  call.model.uploads.erase(up.id);
  return reply_json(out);
}

Result discard_upload(Call& call) {
  auto up = own_upload(call);
  if (!up) return std::unexpected(up.error());
  call.model.uploads.erase((*up)->id);
  return reply_empty();
}

Result create_confirmation(Call& call) {
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  auto kind = get_text(*body, "kind");
  auto ids = body->find("node_ids");
  // Only "delete" is known, and node_ids must be a non-empty array of integers. Each id must be a
  // live node the caller may write, and the first that is not rejects the whole request. Duplicate
  // ids are kept as given.
  if (!kind || *kind != "delete" || ids == body->end() || !ids->is_array() || ids->empty()) return bad_request();
  Confirmation c;
  for (const json& value : *ids) {
    if (!value.is_number_integer()) return bad_request();
    auto at = live_node(call, value.get<std::int64_t>());
    if (!at) return std::unexpected(at.error());
    if (auto ok = call.model.may_write(*call.account, at->key, top_of(*at)); !ok) return std::unexpected(ok.error());
    c.node_ids.push_back(value.get<std::int64_t>());
  }
  c.id = random_hex(12);
  c.email = call.account->seed.email;
  // The factors are copied from the account seed now, so later seed changes do not affect this
  // request.
  c.required = call.account->seed.factors;
  c.created = std::chrono::steady_clock::now();
  json out = confirmation_json(c);
  call.model.confirmations[c.id] = std::move(c);
  return reply_json(out);
}

std::expected<Confirmation*, DevError> own_confirmation(Call& call) {
  auto it = call.model.confirmations.find(call.params[0]);
  if (it == call.model.confirmations.end() || it->second.email != call.account->seed.email) {
    return fail(404, "Запрос не найден");
  }
  // Expiry is checked here so that every handler sees the current state.
  refresh(call.model, it->second);
  return &it->second;
}

void finish_deletion(Model& model, Confirmation& c) {
  for (std::int64_t id : c.node_ids) {
    auto at = model.locate(id);
    // Ids already deleted, for example a file whose listed parent folder was removed first along
    // with its subtree, are skipped. The lookup searches all trees and does not check access
    // again.
    if (at && !at->node->deleted) at->tree->remove(*at->node);
  }
  c.state = "completed";
}

Result answer_factor(Call& call) {
  auto found = own_confirmation(call);
  if (!found) return std::unexpected(found.error());
  Confirmation& c = **found;
  // A request that is no longer pending is answered with its record and status 200, unchanged, so
  // the client learns of completion, failure or expiry.
  if (c.state != "pending") return reply_json(confirmation_json(c));
  auto body = body_object(call);
  if (!body) return std::unexpected(body.error());
  auto factor = get_text(*body, "factor");
  auto code = get_text(*body, "code");
  if (!factor || !code) return bad_request();
  // A factor that is not required, or already answered, gives 400 and does not count as a wrong
  // code. Factors may be answered in any order. The wrong-code count is shared by all factors of
  // the request.
  if (std::ranges::find(c.required, *factor) == c.required.end() ||
      std::ranges::find(c.done, *factor) != c.done.end()) {
    return fail(400, "Неизвестный способ подтверждения");
  }
  std::string expected = factor_code(*call.account, *factor);
  if (expected.empty() || *code != expected) {
    // The third wrong code ends the request; the answer then shows it as failed.
    if (++c.wrong_codes < 3) return fail(400, "Неверный код");
    c.state = "failed";
    c.failure = "Слишком много неверных кодов";
    return reply_json(confirmation_json(c));
  }
  c.done.push_back(*factor);
  // Deletion runs when the last required factor is answered. For {"password", "email"}, the second
  // correct answer completes the request.
  if (c.done.size() == c.required.size()) finish_deletion(call.model, c);
  return reply_json(confirmation_json(c));
}

Result cancel_confirmation(Call& call) {
  auto found = own_confirmation(call);
  if (!found) return std::unexpected(found.error());
  Confirmation& c = **found;
  // Only a pending request can be cancelled; a completed, failed or expired one is returned as it
  // is.
  if (c.state == "pending") {
    c.state = "failed";
    c.failure = "Запрос отменён пользователем";
  }
  return reply_json(confirmation_json(c));
}

// Answers the seed's vault record as stored; it is null for an account without a Safe.
Result vault(Call& call) { return reply_json(call.account->seed.vault); }

struct Route {
  const char* method;
  const char* pattern;
  Handler handler;
  bool needs_token = true;
};

// match takes the first entry whose pattern fits the path and whose method equals the request's.
// Only login has needs_token false.
constexpr Route kRoutes[] = {
    {"POST", "/devices/login", login, false},
    {"GET", "/devices", list_devices},
    {"DELETE", "/devices/{id}", remove_device},
    {"GET", "/sync/changes", personal_changes},
    {"GET", "/sync/company/changes", company_changes},
    {"POST", "/folders", create_folder},
    {"GET", "/folders/{id}", list_folder},
    {"PATCH", "/nodes/{id}", change_node},
    {"GET", "/nodes/{id}/download", download},
    {"POST", "/uploads", open_upload},
    {"PUT", "/uploads/{id}/parts/{n}", upload_part},
    {"POST", "/uploads/{id}/complete", complete_upload},
    {"DELETE", "/uploads/{id}", discard_upload},
    {"POST", "/confirmations", create_confirmation},
    {"POST", "/confirmations/{id}/factors", answer_factor},
    {"POST", "/confirmations/{id}/cancel", cancel_confirmation},
    {"GET", "/vault", vault},
};

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  // Empty segments are dropped. For example, "/a//b/" yields ["a", "b"], so a trailing slash or a
  // doubled slash still matches a pattern.
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

struct Match {
  const Route* route = nullptr;
  std::vector<std::string> params;
};

// Matches the path after "/api/v1" against the route patterns; `path_known` tells
// whether the path fits a route with another method.
std::optional<Match> match(const HttpRequest& req, bool* path_known = nullptr) {
  std::string_view path = req.path;
  if (!path.starts_with(kPrefix)) return std::nullopt;
  auto have = segments(path.substr(kPrefix.size()));
  for (const Route& route : kRoutes) {
    auto want = segments(route.pattern);
    if (want.size() != have.size()) continue;
    Match m{&route, {}};
    bool ok = true;
    for (std::size_t i = 0; i < want.size() && ok; ++i) {
      if (want[i].starts_with('{')) {
        m.params.emplace_back(have[i]);
      } else {
        ok = want[i] == have[i];
      }
    }
    if (!ok) continue;
    if (path_known) *path_known = true;
    if (req.method == route.method) return m;
  }
  return std::nullopt;
}

}  // namespace

std::string endpoint_name(const HttpRequest& req) {
  // Known routes count under "METHOD pattern" without the prefix. For example, "PUT
  // /api/v1/uploads/ab/parts/0" counts as "PUT /uploads/{id}/parts/{n}". A path whose method fits
  // no route counts under its full raw path.
  auto m = match(req);
  return req.method + " " + (m ? std::string(m->route->pattern) : req.path);
}

HttpReply handle_request(Model& model, const HttpRequest& req) {
  bool path_known = false;
  auto m = match(req, &path_known);
  // A path that fits a route only under another method gets 405; anything else unmatched gets 404.
  if (!m) return reply_error(path_known ? DevError{405, "Метод не поддерживается"} : DevError{404, "Не найдено"});
  Call call{model, req, std::move(m->params)};
  if (m->route->needs_token) {
    auto auth = req.headers.find("authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // The header must start with exactly "Bearer ". A missing header, an unknown token, or a
    // device whose account no longer exists all give 401.
    if (auth != req.headers.end() && auth->second.starts_with(kBearer)) {
      call.device = model.device_by_token(auth->second.substr(kBearer.size()));
    }
    if (call.device) call.account = model.account(call.device->email);
    if (!call.account) return reply_error({401, "Требуется вход"});
  }
  auto result = m->route->handler(call);
  return result ? std::move(*result) : reply_error(result.error());
}

}  // namespace orvella::devserver
