// A fresh reference server per test with one account ("ann@example.test", in company "Acme")
// and a logged-in device, plus small HTTP helpers over cpp-httplib's client.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "devserver.hpp"

namespace orvella::devserver::test {

using nlohmann::json;

// A shared test base that gives each test its own DevServer, started in SetUp and holding one
// account kEmail, with password secret, in company kCompany, plus a device token and a client that
// sends it. Subclasses pass Options to the constructor to change settings such as lifetimes or
// page size before the server starts. call puts /api/v1 in front of the path and returns the
// status with JSON, falling back to the raw body as a JSON string and to -1 on transport failure;
// personal and company build the tree keys the server helpers take.
inline const std::string kEmail = "ann@example.test";
inline const std::string kCompany = "Acme";

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(Options options = {}) : server(options) {}

  void SetUp() override {
    // ASSERT ends SetUp early if the server fails to start, so no account is added.
    ASSERT_TRUE(server.start().has_value());
    AccountSeed seed;
    seed.email = kEmail;
    seed.password = "secret";
    seed.name = "Ann";
    seed.company = kCompany;
    server.add_account(seed);
    // Tests keep the token to open more clients for the same device.
    token = server.add_device(kEmail);
    client = make_client(token);
  }

  std::unique_ptr<httplib::Client> make_client(const std::string& bearer) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    // An empty bearer sends no Authorization header, which gives an unauthenticated client.
    if (!bearer.empty()) c->set_bearer_token_auth(bearer.c_str());
    // Keep-alive lets repeated calls share one connection, which the connection-count test relies
    // on.
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    return c;
  }

  // Sends a request; a transport failure gives status -1.
  std::pair<int, json> call(const std::string& method, const std::string& path, const json& body = nullptr) {
    std::string full = "/api/v1" + path;
    std::string text = body.is_null() ? std::string() : body.dump();
    // Any method not listed falls through to DELETE with no body; PUT sends the text as
    // octet-stream.
    httplib::Result res = method == "GET"      ? client->Get(full.c_str())
                          : method == "POST"   ? client->Post(full.c_str(), text, "application/json")
                          : method == "PATCH"  ? client->Patch(full.c_str(), text, "application/json")
                          : method == "PUT"    ? client->Put(full.c_str(), text, "application/octet-stream")
                                               : client->Delete(full.c_str());
    if (!res) return {-1, nullptr};
    // Parsing without exceptions means a non-JSON body, such as an empty one, comes back as a JSON
    // string instead of throwing.
    json parsed = json::parse(res->body, nullptr, false);
    return {res->status, parsed.is_discarded() ? json(res->body) : parsed};
  }

  std::pair<int, std::string> put_raw(const std::string& path, const std::string& bytes) {
    // Sends bytes unchanged and returns the body as raw text, with -1 and an empty string on
    // transport failure.
    auto res = client->Put(("/api/v1" + path).c_str(), bytes, "application/octet-stream");
    return res ? std::pair(res->status, res->body) : std::pair(-1, std::string());
  }

  TreeKey personal() const { return TreeKey::personal(kEmail); }
  TreeKey company() const { return TreeKey::of_company(kCompany); }

  DevServer server;
  std::string token;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace orvella::devserver::test
