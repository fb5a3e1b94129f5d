#include "integ/xml_tokens.h"

#include <cstdint>

#include "base/text.h"

namespace vantorel::integ {

namespace {

bool isNameChar(char c) {
  return !(c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '=' ||
           c == '<' || c == '"' || c == '\'');
}
bool isWS(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string localName(std::string_view n) {
  size_t c = n.rfind(':');
  return std::string(c == std::string_view::npos ? n : n.substr(c + 1));
}

}  // namespace

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view ent = s.substr(i + 1, semi - i - 1);
    std::string rep;
    if (ent == "lt")
      rep = "<";
    else if (ent == "gt")
      rep = ">";
    else if (ent == "amp")
      rep = "&";
    else if (ent == "apos")
      rep = "'";
    else if (ent == "quot")
      rep = "\"";
    else if (ent.size() >= 2 && ent[0] == '#') {
      bool hex = ent[1] == 'x' || ent[1] == 'X';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int v = (c >= '0' && c <= '9')          ? c - '0'
                : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                : -1;
        if (v < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + uint32_t(v);
      }
      if (ok && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) base::AppendRune(rep, cp);
    }
    if (rep.empty()) {
      out.push_back(s[i++]);
      continue;
    }
    out += rep;
    i = semi + 1;
  }
  return out;
}

bool XMLTokens::Next(XMLToken& t) {
  t = XMLToken{};
  if (pendingEnd_) {
    pendingEnd_ = false;
    t.kind = XMLToken::Kind::End;
    t.name = pendingName_;
    return true;
  }
  while (pos_ < s_.size()) {
    if (s_[pos_] != '<') {
      size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) lt = s_.size();
      t.kind = XMLToken::Kind::Text;
      t.text = decodeEntities(s_.substr(pos_, lt - pos_));
      pos_ = lt;
      return true;
    }
    std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 4) == "<!--") {
      size_t e = s_.find("-->", pos_ + 4);
      if (e == std::string_view::npos) return false;
      pos_ = e + 3;
      continue;
    }
    if (rest.substr(0, 9) == "<![CDATA[") {
      size_t e = s_.find("]]>", pos_ + 9);
      if (e == std::string_view::npos) return false;
      t.kind = XMLToken::Kind::Text;
      t.text = std::string(s_.substr(pos_ + 9, e - pos_ - 9));
      pos_ = e + 3;
      return true;
    }
    if (rest.substr(0, 2) == "<?" || rest.substr(0, 2) == "<!") {
      size_t e = s_.find('>', pos_);
      if (e == std::string_view::npos) return false;
      pos_ = e + 1;
      continue;
    }
    return tag(t);
  }
  return false;
}

bool XMLTokens::tag(XMLToken& t) {
  size_t i = pos_ + 1;
  bool end = i < s_.size() && s_[i] == '/';
  if (end) ++i;
  size_t n0 = i;
  while (i < s_.size() && isNameChar(s_[i])) ++i;
  if (i == n0) return false;  // "<" that opens no tag
  std::string name = localName(s_.substr(n0, i - n0));
  if (end) {
    size_t e = s_.find('>', i);
    if (e == std::string_view::npos) return false;
    pos_ = e + 1;
    t.kind = XMLToken::Kind::End;
    t.name = name;
    return true;
  }
  t.kind = XMLToken::Kind::Start;
  t.name = name;
  for (;;) {
    while (i < s_.size() && isWS(s_[i])) ++i;
    if (i >= s_.size()) return false;
    if (s_[i] == '>') {
      pos_ = i + 1;
      return true;
    }
    if (s_[i] == '/') {
      if (i + 1 >= s_.size() || s_[i + 1] != '>') return false;
      pos_ = i + 2;
      pendingEnd_ = true;
      pendingName_ = name;
      return true;
    }
    size_t a0 = i;
    while (i < s_.size() && isNameChar(s_[i])) ++i;
    if (i == a0) return false;
    std::string an = localName(s_.substr(a0, i - a0));
    while (i < s_.size() && isWS(s_[i])) ++i;
    std::string value;
    if (i < s_.size() && s_[i] == '=') {
      ++i;
      while (i < s_.size() && isWS(s_[i])) ++i;
      if (i >= s_.size()) return false;
      if (s_[i] == '"' || s_[i] == '\'') {
        char q = s_[i];
        size_t e = s_.find(q, i + 1);
        if (e == std::string_view::npos) return false;
        value = decodeEntities(s_.substr(i + 1, e - i - 1));
        i = e + 1;
      } else {
        size_t v0 = i;
        while (i < s_.size() && !isWS(s_[i]) && s_[i] != '>') ++i;
        value = decodeEntities(s_.substr(v0, i - v0));
      }
    } else {
      value = an;  // a bare attribute names itself, as lenient readers take it
    }
    t.attrs.emplace_back(std::move(an), std::move(value));
  }
}

}  // namespace vantorel::integ
