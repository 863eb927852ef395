#include "api/http_client.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace orvella {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kIdleConnectionSecs = 90;
constexpr long kMaxRedirects = 10;
constexpr long kStreamReadBytes = 8192;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl's process-wide set-up, done once before the first client.
void init_curl_once() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    std::fprintf(stderr, "HTTP-клиент: %s\n", curl_easy_strerror(code));
    std::_Exit(EXIT_FAILURE);
  }
}

// A header value may hold visible characters, blanks and tabs, never line breaks or other
// control characters (they would end the header early).
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

using Url = std::unique_ptr<CURLU, UrlFree>;

// One part of a parsed address (the port spelled out even when it is the scheme's default),
// lower-cased; empty when the address has no such part.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "scheme://host:port" of a parsed address.
std::string origin_of(CURLU* url) {
  return url_part(url, CURLUPART_SCHEME) + "://" + url_part(url, CURLUPART_HOST) + ":" +
         url_part(url, CURLUPART_PORT);
}

// Only absolute http and https addresses are requests this client builds. Their origin, or
// none for any other address.
std::optional<std::string> request_origin(const std::string& url) {
  Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return origin_of(parsed.get());
}

// The origin of the address a redirect's Location names, resolved against the address that
// answered, as libcurl resolves it when it follows; empty when it cannot be resolved.
std::string redirect_origin(CURL* easy, const std::string& location) {
  char* current = nullptr;
  Url url(curl_url());
  if (!url || curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr ||
      curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return {};
  }
  return origin_of(url.get());
}

// The value of a header line when its name is `name` (ASCII case ignored), without the
// blanks around it.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
  }
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  return value;
}

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpLimits* limits = nullptr;
  BodySink* sink = nullptr;
  std::string origin;    // of the request: where redirects may lead
  std::string location;  // the Location of the reply head being read
  Clock::time_point start;
  Clock::time_point head_at;
  Clock::time_point last_read;
  bool head_done = false;
  bool streaming = false;  // a 2xx body going to the sink
  bool sink_begun = false;
  long status = 0;
  std::string body;
  enum class Late { No, Head, WholeBody, StreamRead } late = Late::No;
  bool redirect_refused = false;  // a redirect to another origin was not followed
  bool too_large = false;         // a body read whole would pass the limit
};

// Whether `more` bytes still fit into a body read whole.
bool fits_whole_body(const Transfer& t, std::uint64_t more) {
  return more <= t.limits->whole_body && t.body.size() <= t.limits->whole_body - more;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head: after a redirect or an interim 1xx. What came with the one before is not
    // part of the reply.
    t->head_done = false;
    t->location.clear();
    t->body.clear();
    return line.size();
  }
  if (auto location = header_value(line, "location")) t->location = *location;
  if ((line == "\r\n" || line == "\n") && !t->head_done) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return line.size();  // interim reply; the real head follows
    // A redirect that would leave the origin (another host or port, or http in place of
    // https) would send the request, its token and its body elsewhere: stop before it.
    if (code >= 300 && code <= 399 && !t->location.empty() && redirect_origin(t->easy, t->location) != t->origin) {
      t->redirect_refused = true;
      return 0;
    }
    t->head_done = true;
    t->status = code;
    t->head_at = t->last_read = Clock::now();
    t->streaming = t->sink != nullptr && code >= 200 && code <= 299;
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (!t->streaming && announced > 0 && !fits_whole_body(*t, static_cast<std::uint64_t>(announced))) {
      t->too_large = true;
      return 0;
    }
    if (t->streaming && !t->sink_begun) {
      t->sink_begun = true;
      if (!t->sink->begin()) return 0;
    }
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  t->last_read = Clock::now();
  if (t->streaming) return t->sink->write({data, length}) ? length : 0;
  if (!fits_whole_body(*t, length)) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const auto limit = t->limits->request;
  if (!t->head_done) {
    if (now - t->start > limit) t->late = Transfer::Late::Head;
  } else if (t->streaming) {
    if (now - t->last_read > limit) t->late = Transfer::Late::StreamRead;
  } else if (now - t->head_at > limit) {
    t->late = Transfer::Late::WholeBody;
  }
  return t->late == Transfer::Late::No ? 0 : 1;
}

}  // namespace

std::string failure_for_url(std::string_view what, std::string_view url) {
  std::string text(what);
  text += " for url (";
  text += url;
  text += ')';
  return text;
}

class HttpClient {
 public:
  explicit HttpClient(HttpLimits limits) : limits_(limits) {}

  const HttpLimits& limits() const { return limits_; }

  // An idle handle (keeping its cached connections) or a new one.
  Easy take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Easy easy = std::move(idle_.back());
        idle_.pop_back();
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  void give_back(Easy easy) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(easy));
  }

 private:
  const HttpLimits limits_;
  std::mutex mutex_;
  std::vector<Easy> idle_;
};

std::shared_ptr<HttpClient> build_http_client(HttpLimits limits) {
  init_curl_once();
  return std::make_shared<HttpClient>(limits);
}

Request::Request(std::shared_ptr<HttpClient> client, std::string method, std::string url)
    : client_(std::move(client)), method_(std::move(method)), url_(std::move(url)) {}

Request& Request::bearer(std::string token) {
  token_ = std::move(token);
  return *this;
}

Request& Request::json(const nlohmann::json& body) {
  json_body_ = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  body_kind_ = Body::Json;
  return *this;
}

Request& Request::bytes(std::string_view raw) {
  raw_body_ = raw;
  body_kind_ = Body::Raw;
  return *this;
}

SendResult Request::send(BodySink* sink) const {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(ApiError::no_connection(failure_for_url(what, url_)));
  };
  std::optional<std::string> origin = request_origin(url_);
  if (!origin || (token_ && !valid_header_value(*token_))) return fail(http_failure::kBuilder);
  Easy easy = client_->take();
  if (!easy) return fail(http_failure::kBuilder);
  CURL* h = easy.get();
  curl_easy_reset(h);

  std::vector<std::string> lines{"Accept: */*",
                                 // No "Expect: 100-continue" round trip before a body.
                                 "Expect:",
                                 body_kind_ == Body::Json ? "Content-Type: application/json" : "Content-Type:"};
  if (token_) lines.push_back("Authorization: Bearer " + *token_);
  Slist headers;
  for (const std::string& line : lines) {
    curl_slist* list = curl_slist_append(headers.get(), line.c_str());
    if (list == nullptr) return fail(http_failure::kBuilder);
    (void)headers.release();
    headers.reset(list);
  }

  Transfer t;
  t.easy = h;
  t.limits = &client_->limits();
  t.sink = sink;
  t.origin = std::move(*origin);

  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits->connect.count()));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSecs);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Credentials go to the origin only (redirects elsewhere are refused above all the same).
  curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (sink != nullptr) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamReadBytes);

  const std::string_view body = body_kind_ == Body::Json ? std::string_view(json_body_) : raw_body_;
  if (method_ == "GET" && body_kind_ == Body::None) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_.c_str());
    if (body_kind_ != Body::None || method_ == "POST" || method_ == "PUT" || method_ == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }
  }

  t.start = Clock::now();
  const CURLcode code = curl_easy_perform(h);
  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  // Drop the pointers into this call's memory before the handle goes back to the pool.
  curl_easy_reset(h);
  client_->give_back(std::move(easy));

  if (code == CURLE_OK) return RawReply{t.status, url_, std::move(t.body), std::nullopt};
  if (t.late == Transfer::Late::Head) return fail(http_failure::kSending);
  if (t.redirect_refused || code == CURLE_TOO_MANY_REDIRECTS || (!t.head_done && redirects > 0)) {
    return fail(http_failure::kRedirect);
  }
  if (!t.head_done) {
    switch (code) {
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return fail(http_failure::kBuilder);
      default:
        return fail(http_failure::kSending);
    }
  }
  const bool decoding = t.late != Transfer::Late::No || t.too_large || code == CURLE_BAD_CONTENT_ENCODING;
  return RawReply{t.status, url_, std::move(t.body),
                  failure_for_url(decoding ? http_failure::kDecoding : http_failure::kBody, url_)};
}

}  // namespace orvella
