// The few mail header fields the mail check shows: a header block, encoded words and one
// address.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantorel::integ {

// Reads a header block (lines end in LF or CRLF; it ends at an empty line or at the end of the
// text); folded lines are joined. Keys are lower-cased; the first field of a name wins.
base::Result<std::map<std::string, std::string>> readHeader(std::string_view block);

// Decodes the encoded words of a header text (B and Q, in UTF-8, ISO-8859-1 and US-ASCII);
// another character set fails. Malformed words stay as they are.
base::Result<std::string> decodeHeader(std::string_view text);

struct MailAddress {
  std::string Name;     // display name, encoded words decoded
  std::string Address;  // local@domain
};

// One address: "Name <a@b>", "<a@b>" or "a@b". Fails when the text is no valid address.
base::Result<MailAddress> parseAddress(std::string_view text);

// The sender shown for a From field: the display name, else the address, else the field's
// own text decoded (empty when even that fails).
std::string senderOf(std::string_view from);

}  // namespace vantorel::integ
