// Reading the API's JSON answers in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/testing/client.h"
#include "base/json.h"

namespace vantorel::api::testing {

// The body as JSON; a null value, and a failed expectation naming the body, when it is not.
inline base::json::Value parse(const std::string& body) {
  auto v = base::json::Parse(body);
  EXPECT_TRUE(v) << body;
  return v ? *v : base::json::Value();
}

// The answer's "error" text; empty when it has none.
inline std::string errorOf(const HTTPReply& r) {
  auto v = base::json::Parse(r.body);
  if (!v || !v->IsObject()) return "";
  const base::json::Value* e = v->AsObject().Find("error");
  return e != nullptr && e->IsString() ? e->AsString() : "";
}

}  // namespace vantorel::api::testing
