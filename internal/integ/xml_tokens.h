// A lenient XML tokenizer for notification payloads: standard entities are decoded, unknown or
// broken ones are kept as written, and unbalanced tags do not stop it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::integ {

struct XMLToken {
  enum class Kind { Start, End, Text };
  Kind kind = Kind::Text;
  std::string name;  // local name (after any prefix) of Start and End
  std::vector<std::pair<std::string, std::string>> attrs;  // local names, decoded values
  std::string text;                                        // Text: decoded character data
};

class XMLTokens {
 public:
  explicit XMLTokens(std::string_view doc) : s_(doc) {}
  // The next token; false at the end of the input or at the first error.
  bool Next(XMLToken& t);

 private:
  bool tag(XMLToken& t);
  std::string_view s_;
  size_t pos_ = 0;
  bool pendingEnd_ = false;  // a self-closing tag still owes its end token
  std::string pendingName_;
};

// Decodes &lt; &gt; &amp; &apos; &quot; and character references; anything else stays.
std::string decodeEntities(std::string_view s);

}  // namespace vantorel::integ
