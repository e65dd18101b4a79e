#pragma once
// What the platform says about the logged-in account and about itself: the account record,
// the public configuration, the platform version and its process-wide text.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "runtime/conversions.h"

struct accountinfos {
  // Why the record could (not) be read; the token check answers with the same kinds.
  enum accountreturntype {
    ok = 0,
    invalid_token = 1,
    payment_required = 2,
    unavailable = 3,
    no_answer = 4,
    client_forbidden = 5,
    platform_deleted = 6,
    unhandled = 7,
  };

  std::string id;
  QString lastname;
  QString firstname;
  std::string login;
  std::string email;
  std::vector<std::uint64_t> roots;
  std::string organization;
  std::string phone;
  bool active = false;
  std::string language;
  std::optional<std::uint64_t> quota;   // absent for a null "quota"
  std::optional<std::string> expire;    // absent for a null "expire"
  bool can_admin = false;
};

// The platform's public configuration, with the values a fresh record starts with.
struct serverconfig {
  bool lock_read = true;
  int init_thread = 2;
  int presync_thread = 2;
  int sync_thread = 2;
  bool server = true;
  int dlink_min_length = 32;
  bool rights = true;
  bool watermark = false;
  QString version;
  int forced_depth = -1;
};

// The oldest platform version this program works with.
constexpr version_triple minimum_platform_version{6, 1, 1080};

// The last "X-Fenwaldtech-Version" value read from an answer; empty until one came. Written
// and read from several threads.
std::string platform_version_text();
void set_platform_version_text(const std::string& text);

namespace jsonparsing {
// The record of an "/api/account" answer; none when a member is missing or of another type.
std::unique_ptr<accountinfos> get_account_infos(const std::string& body);
// The record of an "/api/publicconfig" answer; none without "features"."lock_read".
std::unique_ptr<serverconfig> get_public_config(const std::string& body);
}  // namespace jsonparsing
