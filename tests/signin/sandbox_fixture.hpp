#pragma once
// Helpers for the sign-in tests that run in the sandbox: the fake platform with
// JSON answers, the shared record in the real Secret Service, captured logs.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "shared_signin/shared_signin.hpp"
#include "test_env.hpp"
#include "test_support/fake_platform.hpp"

namespace signin_test {

namespace ss = shared_signin;

inline const std::string kRefresh = "refresh-token-0123456789abcdef";  // 30 valid bytes
inline const std::string kTicket = "ticket-0123456789";                 // 17 bytes

inline test_support::Response json_answer(int status, std::string body) {
  return {.status = status, .content_type = "application/json", .body = std::move(body)};
}

inline std::string session_body(const std::string& user_id, const std::string& refresh,
                                const std::string& token = "access-2") {
  return nlohmann::json{{"user", {{"id", user_id}}}, {"token", token}, {"refreshToken", refresh}}.dump();
}

// Stores a valid record for user u1 and answers its text.
inline std::string store_record(const std::string& refresh = kRefresh, const std::string& user = "u1") {
  const auto record = ss::new_shared_record(user, refresh);
  EXPECT_TRUE(record.has_value());
  const std::string text = ss::encode_shared_record(*record);
  EXPECT_TRUE(ss::store_shared_record(ss::vault_entry_spec(), text).has_value());
  return text;
}

inline std::optional<ss::SharedRecord> stored() {
  auto read = ss::read_shared_record(ss::vault_entry_spec());
  EXPECT_TRUE(read.has_value()) << read.error();
  return read ? *read : std::nullopt;
}

// A lock file of another, live process in the record directory.
inline void hold_lock_elsewhere() {
  const auto dir = ss::signin_dir();
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  std::ofstream(dir / "device.lock") << "999999\n";
}

// What f wrote to standard error.
inline std::string stderr_of(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

class SandboxTest : public testing::Test {
 public:
  test_support::FakePlatform platform;

  void answer(const std::string& path, int status, std::string body) {
    platform.route("POST", path, [status, body](const test_support::Request&) { return json_answer(status, body); });
  }
  std::vector<test_support::Request> requests_to(const std::string& path) const {
    std::vector<test_support::Request> found;
    for (auto& r : platform.requests())
      if (r.path == path) found.push_back(r);
    return found;
  }
};

}  // namespace signin_test
