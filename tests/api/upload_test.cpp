/*
 * Checks upload_file and upload_stream against a ScriptServer whose queued answers play the upload
 * exchange. A POST opens the upload and returns an id, part size and part count; a PUT sends each
 * numbered part; a POST to complete finishes; and a DELETE discards. Each test compares the
 * recorded requests (exact heads via expected_head, bodies, call order) with the progress reports
 * gathered by the fixture. They also fix which failures are followed by a DELETE: for files, a
 * refused complete is discarded but a refused or unread part is not; for streams, every failure
 * after the open is discarded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <utility>

#include "api/script_server.hpp"
#include "api/test_support.hpp"
#include "api/upload.hpp"

namespace orvella {
namespace {

using test::Answer;
using test::expected_head;
using test::kShortLimits;
using test::ScriptServer;

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

constexpr const char* kDone = R"({"node":{"id":4},"version_id":9})";
// 64 characters, the length of a hex SHA-256 digest; it is sent unchanged in the open body.
const std::string kSha(64, 'a');

// Builds the open answer: upload id "up-1", with the part size and count the client must follow.
std::string opened(std::uint64_t part_bytes, std::uint64_t parts) {
  return R"({"id":"up-1","part_bytes":)" + std::to_string(part_bytes) + R"(,"parts":)" + std::to_string(parts) +
         "}";
}

class UploadTest : public ::testing::Test {
 protected:
  ScriptServer server;
  // Members initialise in declaration order, so server is already listening when server.base() is
  // read here.
  Api api = new_api(server.base(), "tok-1", kShortLimits);
  test::TempFolder dir;
  Reports reports;
  UploadProgress progress = [this](std::uint64_t sent, std::uint64_t total) { reports.emplace_back(sent, total); };

  // Creates an empty file and extends it to size, which fills it with zero bytes.
  std::filesystem::path sized_file(const char* name, std::uint64_t size) {
    const auto path = dir.path() / name;
    test::write_file(path, "");
    std::filesystem::resize_file(path, size);
    return path;
  }

  // Method and target of every request the server saw.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(UploadTest, FileIsSentInTheServersParts) {
  // 10,485,761 is two parts of 5,242,880 bytes plus one byte, matching the three parts the open
  // answer announces.
  const std::uint64_t size = 10'485'761;
  const auto path = sized_file("big.bin", size);
  {
    // Sets the last byte to 'Z' so the one-byte tail part can be checked by content.
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, static_cast<long>(size - 1), SEEK_SET);
    std::fputc('Z', f);
    std::fclose(f);
  }
  server.push(Answer::json(200, opened(5'242'880, 3)));
  for (int i = 0; i < 3; ++i) server.push(Answer::json(200, R"({"ok":true})"));
  server.push(Answer::json(200, kDone));

  // The arguments 3, 8 and true appear in the open body as parent_id, base_version_id and
  // if_absent.
  const auto done = upload_file(api, 3, "big.bin", path, kSha, 8, true, progress);
  ASSERT_TRUE(done) << api_error_message(done.error());
  EXPECT_EQ(done->node.id, 4);
  EXPECT_EQ(done->version_id, 9);
  // One report per part, giving the bytes sent so far against the file size.
  EXPECT_EQ(reports, (Reports{{5'242'880, size}, {10'485'760, size}, {size, size}}));

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  // The head's Content-Length must equal this body's byte count.
  const std::string open_body = R"({"base_version_id":8,"if_absent":true,"name":"big.bin","parent_id":3,"sha256":")" +
                                kSha + R"(","size":10485761})";
  EXPECT_EQ(seen[0].head, expected_head("POST", "/api/v1/uploads", server.host(), "tok-1", "application/json",
                                        static_cast<long>(open_body.size())));
  EXPECT_EQ(seen[0].body, open_body);
  const long sizes[] = {5'242'880, 5'242'880, 1};
  for (int n = 0; n < 3; ++n) {
    // Part PUTs carry no Content-Type, and each Content-Length is that part's size.
    EXPECT_EQ(seen[1 + n].head, expected_head("PUT", "/api/v1/uploads/up-1/parts/" + std::to_string(n),
                                              server.host(), "tok-1", "", sizes[n]));
  }
  // Index 3 is part 2, the single trailing byte.
  EXPECT_EQ(seen[3].body, "Z");
  EXPECT_EQ(seen[4].head, expected_head("POST", "/api/v1/uploads/up-1/complete", server.host(), "tok-1", "", 0));
}

TEST_F(UploadTest, EmptyFile) {
  const auto path = sized_file("empty", 0);
  // With 1 part an empty part is PUT; with 0 parts the client goes straight from open to complete.
  for (std::uint64_t parts : {1u, 0u}) {
    ScriptServer s;
    s.push(Answer::json(200, opened(5'242'880, parts)));
    if (parts == 1) s.push(Answer::json(200, ""));
    s.push(Answer::json(200, kDone));
    reports.clear();
    ASSERT_TRUE(upload_file(new_api(s.base(), "t", kShortLimits), std::nullopt, "empty", path, kSha, std::nullopt,
                            false, progress));
    const auto seen = s.requests();
    ASSERT_EQ(seen.size(), 2 + parts);
    EXPECT_EQ(seen[0].body,
              R"({"base_version_id":null,"if_absent":false,"name":"empty","parent_id":null,"sha256":")" + kSha +
                  R"(","size":0})");
    if (parts == 1) {
      EXPECT_EQ(seen[1].target, "/api/v1/uploads/up-1/parts/0");
      EXPECT_EQ(seen[1].body_size, 0u);
      // Even a zero-byte part produces one report, {0, 0}.
      EXPECT_EQ(reports, (Reports{{0, 0}}));
    } else {
      EXPECT_TRUE(reports.empty());
    }
    EXPECT_EQ(seen.back().target, "/api/v1/uploads/up-1/complete");
  }
}

TEST_F(UploadTest, FileThatShrinksMidUpload) {
  const auto path = sized_file("shrinks", 25);
  // Parts of 10 bytes over a 25-byte file: 10, 10 and 5.
  server.push(Answer::json(200, opened(10, 3)));
  server.push(Answer::json(200, ""));
  // The callback shrinks the file to 15 bytes after part 0, so reading part 1's 10 bytes from
  // offset 10 comes up short.
  const auto result = upload_file(api, 1, "shrinks", path, kSha, std::nullopt, false,
                                  [&](std::uint64_t, std::uint64_t) { std::filesystem::resize_file(path, 15); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApiError::no_connection("failed to fill whole buffer"));
  // Part 1 is never recorded by the server, and no DELETE follows the failed read.
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads", "PUT /api/v1/uploads/up-1/parts/0"}));
}

TEST_F(UploadTest, RefusedPartStopsWithoutDiscard) {
  const auto path = sized_file("f", 25);
  server.push(Answer::json(200, opened(10, 3)));
  server.push(Answer::json(200, ""));
  // Part 1 is refused, and no DELETE is expected after it.
  server.push(Answer::json(500, ""));
  const auto result = upload_file(api, 1, "f", path, kSha, std::nullopt, false, progress);
  EXPECT_EQ(result.error(), ApiError::server_error("Сервер вернул ошибку"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads", "PUT /api/v1/uploads/up-1/parts/0",
                                               "PUT /api/v1/uploads/up-1/parts/1"}));
  EXPECT_EQ(reports, (Reports{{10, 25}}));
}

TEST_F(UploadTest, RefusedCompleteIsDiscarded) {
  const auto path = sized_file("f", 5);
  // An id holding a space and a slash must be percent-encoded as a single path segment.
  server.push(Answer::json(200, R"({"id":"up 1/x","part_bytes":10,"parts":1})"));
  server.push(Answer::json(200, ""));
  server.push(Answer::json(409, R"({"detail":"Файл уже изменён"})"));
  // Answers the DELETE; its 500 does not replace the 409 conflict that upload_file returns.
  server.push(Answer::json(500, ""));
  const auto result = upload_file(api, 1, "f", path, kSha, 2, false, progress);
  EXPECT_EQ(result.error(), ApiError::conflict("Файл уже изменён"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads", "PUT /api/v1/uploads/up%201%2Fx/parts/0",
                                               "POST /api/v1/uploads/up%201%2Fx/complete",
                                               "DELETE /api/v1/uploads/up%201%2Fx"}));
  EXPECT_EQ(server.requests().back().head,
            expected_head("DELETE", "/api/v1/uploads/up%201%2Fx", server.host(), "tok-1", "", -1));
}

TEST_F(UploadTest, FileFailuresBeforeAnyPart) {
  const auto missing = upload_file(api, 1, "f", dir.path() / "missing", kSha, std::nullopt, false, progress);
  // A missing file fails with the system's message before any request is sent.
  EXPECT_EQ(missing.error(), ApiError::no_connection("No such file or directory"));
  EXPECT_TRUE(server.requests().empty());

  const auto path = sized_file("f", 5);
  // 9,223,372,036,854,775,809 is two past the largest signed 64-bit value. It is answered with a
  // server error, and neither a part nor a DELETE follows.
  server.push(Answer::json(200, opened(9'223'372'036'854'775'809u, 1)));
  const auto huge = upload_file(api, 1, "f", path, kSha, std::nullopt, false, progress);
  EXPECT_EQ(huge.error(), ApiError::server_error("Сервер вернул ошибку"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads"}));
}

// Writes `size` bytes in pieces of 7, stopping at the first failed write.
StreamProducer produce(std::uint64_t size, int* writes_after_failure = nullptr) {
  // Each call restarts the pattern in which byte i is 'a' + i % 26, written in pieces of at most 7
  // bytes.
  return [=](PartWriter& writer) -> std::expected<void, ApiError> {
    std::uint64_t left = size;
    std::uint64_t next = 0;
    while (left > 0) {
      std::string piece;
      for (std::uint64_t i = 0; i < std::min<std::uint64_t>(7, left); ++i) piece += static_cast<char>('a' + next++ % 26);
      left -= piece.size();
      if (auto wrote = writer.write(piece); !wrote) {
        // Stores the bytes still left after the failed piece.
        if (writes_after_failure) *writes_after_failure = static_cast<int>(left);
        return std::unexpected(ApiError::no_connection(wrote.error()));
      }
    }
    return {};
  };
}

TEST_F(UploadTest, StreamedSizes) {
  const struct {
    std::uint64_t size, part_bytes, parts;
    std::vector<std::uint64_t> part_sizes;
    Reports reports;
  } cases[] = {
      {0, 16, 1, {0}, {}},
      {88, 5'242'880, 1, {88}, {}},
      {32, 16, 2, {16, 16}, {{16, 32}, {32, 32}}},
      {40, 16, 3, {16, 16, 8}, {{16, 40}, {32, 40}}},
  };
  // A fresh server per case keeps each script and request list apart.
  for (const auto& c : cases) {
    ScriptServer s;
    s.push(Answer::json(200, opened(c.part_bytes, c.parts)));
    for (std::size_t i = 0; i < c.part_sizes.size(); ++i) s.push(Answer::json(200, ""));
    s.push(Answer::json(200, kDone));
    reports.clear();
    const auto done = upload_stream(new_api(s.base(), "t", kShortLimits), 6, "s.bin", c.size, produce(c.size), progress);
    ASSERT_TRUE(done) << c.size;
    const auto seen = s.requests();
    ASSERT_EQ(seen.size(), c.part_sizes.size() + 2) << c.size;
    // A stream's open body carries only name, parent_id and size.
    EXPECT_EQ(seen[0].body, R"({"name":"s.bin","parent_id":6,"size":)" + std::to_string(c.size) + "}");
    std::string all;
    for (std::size_t n = 0; n < c.part_sizes.size(); ++n) {
      EXPECT_EQ(seen[1 + n].target, "/api/v1/uploads/up-1/parts/" + std::to_string(n));
      EXPECT_EQ(seen[1 + n].body.size(), c.part_sizes[n]);
      all += seen[1 + n].body;
    }
    std::string expected;
    for (std::uint64_t i = 0; i < c.size; ++i) expected += static_cast<char>('a' + i % 26);
    // The parts joined in order must give back the produced bytes, so nothing is lost or repeated
    // at part boundaries.
    EXPECT_EQ(all, expected);
    // In these cases only parts that fill part_bytes are reported: the 8-byte tail and the single
    // 88-byte part give none.
    EXPECT_EQ(reports, c.reports) << c.size;
    EXPECT_EQ(seen.back().target, "/api/v1/uploads/up-1/complete");
  }
}

TEST_F(UploadTest, StreamedPartRefused) {
  server.push(Answer::json(200, opened(16, 4)));
  server.push(Answer::json(200, ""));
  server.push(Answer::json(403, R"({"detail":"Только чтение"})"));
  // Answers the DELETE that follows the refused part.
  server.push(Answer::json(200, ""));
  int left = -1;
  const auto result = upload_stream(api, 6, "s", 64, produce(64, &left), progress);
  EXPECT_EQ(result.error(), ApiError::forbidden("Только чтение"));
  EXPECT_GT(left, 0);  // the producer stopped at the failed write
  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads", "PUT /api/v1/uploads/up-1/parts/0",
                                               "PUT /api/v1/uploads/up-1/parts/1", "DELETE /api/v1/uploads/up-1"}));
  EXPECT_EQ(reports, (Reports{{16, 64}}));
}

// Three uploads share one server, so their requests appear in a single list in calls().
TEST_F(UploadTest, StreamedFailuresAfterOpenAreDiscarded) {
  // A producer failure.
  server.push(Answer::json(200, opened(16, 1)));
  server.push(Answer::json(200, ""));
  // The producer fails before writing anything; its own error is returned and the upload is still
  // discarded.
  const auto failed = upload_stream(api, 6, "s", 5, [](PartWriter&) -> std::expected<void, ApiError> {
    return std::unexpected(ApiError::server_error("Файл не прочитан: x"));
  }, progress);
  EXPECT_EQ(failed.error(), ApiError::server_error("Файл не прочитан: x"));

  // A part size of 0 while bytes remain.
  server.push(Answer::json(200, opened(0, 1)));
  server.push(Answer::json(200, ""));
  // A part size of 0 with 5 bytes to send gets a server error, and the upload is discarded without
  // any PUT.
  const auto zero = upload_stream(api, 6, "s", 5, produce(5), progress);
  EXPECT_EQ(zero.error(), ApiError::server_error("Сервер вернул ошибку"));

  // A refused tail part.
  server.push(Answer::json(200, opened(16, 1)));
  server.push(Answer::json(500, R"({"detail":"Сбой"})"));
  server.push(Answer::json(200, ""));
  // The detail of the refused tail part becomes the returned error.
  EXPECT_EQ(upload_stream(api, 6, "s", 5, produce(5), progress).error(), ApiError::server_error("Сбой"));

  EXPECT_EQ(calls(), (std::vector<std::string>{"POST /api/v1/uploads", "DELETE /api/v1/uploads/up-1",
                                               "POST /api/v1/uploads", "DELETE /api/v1/uploads/up-1",
                                               "POST /api/v1/uploads", "PUT /api/v1/uploads/up-1/parts/0",
                                               "DELETE /api/v1/uploads/up-1"}));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace orvella
