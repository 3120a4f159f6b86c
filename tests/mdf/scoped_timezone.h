#pragma once
// Runs a test under a POSIX TZ rule and restores the previous zone afterwards.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedTimezone {
 public:
  explicit ScopedTimezone(const char* rule) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ScopedTimezone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimezone(const ScopedTimezone&) = delete;
  ScopedTimezone& operator=(const ScopedTimezone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Central European rule with summer time, independent of installed zone files.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// UTC-5 without daylight-saving time.
constexpr const char* kUtcMinus5 = "<-05>5";
// UTC-5 with daylight-saving time in effect all year.
constexpr const char* kPermanentDst = "EST5EDT,0/0,J365/25";
