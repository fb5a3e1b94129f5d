// Scene texts and rule conditions come from users and plug-ins: Render, EvalCond and toFloat must
// take any bytes, and the hand-written scanners must agree with the expressions they replace.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/text.h"
#include "data/template.h"
#include "data/value.h"

namespace {
using namespace vantorel;

class FuzzResolver : public data::Resolver {
 public:
  std::optional<data::Value> Lookup(std::string_view key) const override {
    static const std::map<std::string, data::Value, std::less<>> values = {
        {"x", 42.5},       {"n", -1e300},     {"t", "Hello\nworld"},
        {"b", true},       {"z", nullptr},    {"nan", "nan"},
        {"big", 1e308},    {"e", ""},         {"s", "0x1p-1074"},
        {"u", "grüße"},    {"", "empty key"},
    };
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

void checkScanners(std::string_view text) {
  static const RE2 ph(R"(\{\{\s*([^{}|]+?)\s*((?:\|(?:[^{}]|\{[a-z0-9_]+\})*)*)\}\})");
  static const RE2 cmp(R"(^\s*([A-Za-z0-9_.\-]+)\s*(>=|<=|==|!=|>|<|=|~)\s*(.*?)\s*$)");
  size_t pos = 0;
  for (;;) {
    re2::StringPiece g[3];
    bool want = ph.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                         RE2::UNANCHORED, g, 3);
    auto got = data::findPlaceholder(text, pos);
    if (got.has_value() != want) __builtin_trap();
    if (!want) break;
    if (got->begin != size_t(g[0].data() - text.data()) || got->end != got->begin + g[0].size() ||
        got->key != std::string_view(g[1].data(), g[1].size()) ||
        got->filters != std::string_view(g[2].data(), g[2].size())) {
      __builtin_trap();
    }
    pos = got->end;
  }
  re2::StringPiece k, o, v;
  bool want = RE2::FullMatch(re2::StringPiece(text.data(), text.size()), cmp, &k, &o, &v);
  auto got = data::matchComparison(text);
  if (got.has_value() != want) __builtin_trap();
  if (want && (got->key != std::string_view(k.data(), k.size()) ||
               got->op != std::string_view(o.data(), o.size()) ||
               got->operand != std::string_view(v.data(), v.size()))) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  FuzzResolver r;
  std::string out = data::Render(in, r);
  // Without a placeholder the text comes back as it was.
  if (in.find("{{") == std::string_view::npos && out != in) __builtin_trap();
  (void)data::EvalCond(in, r);
  auto f = data::toFloat(data::Value(std::string(in)));
  if (f && !data::parseFloat(base::TrimSpace(in))) __builtin_trap();
  (void)data::toString(data::Value(f.value_or(0)));
  // RE2 reads invalid UTF-8 differently from a byte scanner; compare on valid texts.
  if (base::ValidUTF8(in)) checkScanners(in);
  return 0;
}
