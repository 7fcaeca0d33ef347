/*
 * Runs redact_api_key over a table of error texts and compares each result in full, so text around
 * a key must survive untouched.
 */
#include "app/redact.h"

#include <gtest/gtest.h>

namespace vorlan {
namespace {

TEST(RedactApiKey, replaces_raw_and_percent_encoded_occurrences) {
  struct Case {
    const char* error;
    const char* key;
    const char* want;
  };
  // Matching is case-sensitive, and an empty key changes nothing. Matches do not overlap: "aaaa"
  // with the key "aa" gives two marks, not three. A key with reserved characters is replaced both
  // as written and as a%2Fb%2Bc%3D.
  const Case cases[] = {
      {"error sending request for url (https://api.example/price?apikey=abc123&s=1): timed out", "abc123",
       "error sending request for url (https://api.example/price?apikey=[REDACTED]&s=1): timed out"},
      {"abc123 then abc123", "abc123", "[REDACTED] then [REDACTED]"},
      {"url (https://x/?k=abc123)", "", "url (https://x/?k=abc123)"},
      {"tls handshake failed", "abc123", "tls handshake failed"},
      {"url (https://x/?k=a%2Fb%2Bc%3D) and a/b+c=", "a/b+c=", "url (https://x/?k=[REDACTED]) and [REDACTED]"},
      {"case differs: ABC123", "abc123", "case differs: ABC123"},
      {"aaaa", "aa", "[REDACTED][REDACTED]"},
      {"url (https://api.telegram.org/bot12:AB-c/sendMessage)", "12:AB-c",
       "url (https://api.telegram.org/bot[REDACTED]/sendMessage)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_api_key(c.error, c.key), c.want) << c.error;
}

}  // namespace
}  // namespace vorlan
