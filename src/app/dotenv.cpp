#include "app/dotenv.h"

#include "core/files.h"

#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace vorlan {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c) || c == '.'; }

constexpr size_t kMaxSubstitutedBytes = 1 << 20;

// The file's text as lines joined by bare line feeds, cut before the first physical
// line that is not UTF-8 (so reading stops there, keeping what came before).
struct Normalised {
  std::string text;
  bool cut = false;
};

Normalised normalise(std::string_view raw) {
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  Normalised out;
  out.text.reserve(raw.size());
  size_t pos = 0;
  for (;;) {
    size_t nl = raw.find('\n', pos);
    std::string_view line = raw.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) {
      out.cut = true;
      return out;
    }
    out.text.append(line);
    if (nl == std::string_view::npos) return out;
    out.text.push_back('\n');
    pos = nl + 1;
  }
}

class Parser {
 public:
  Parser(std::string_view text, const EnvLookup& lookup) : s_(text), lookup_(lookup) {}

  // Runs to the end of the text or the first fault; false on a fault.
  bool run(std::vector<std::pair<std::string, std::string>>& out) {
    for (;;) {
      skip_blanks();
      if (at_end()) return true;
      if (peek() == '\n') {
        ++i_;
        continue;
      }
      if (peek() == '#') {
        skip_to_line_end();
        continue;
      }
      auto name = read_assignment_name();
      if (!name) return false;
      auto value = read_value();
      if (!value) return false;
      if (!at_end()) ++i_;  // the line feed that ended the value
      // Lines are applied in order, so a later substitution sees what this one put in the
      // environment: the first value of a name the environment lacked (load_dotenv skips a NUL).
      if (!lookup_(*name) && !applied_.contains(*name) && value->find('\0') == std::string::npos)
        applied_[*name] = *value;
      earlier_[*name] = *value;
      out.emplace_back(std::move(*name), std::move(*value));
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++i_;
  }
  void skip_to_line_end() {
    while (!at_end() && peek() != '\n') ++i_;
  }

  std::optional<std::string> read_name() {
    if (at_end() || !is_name_start(peek())) return std::nullopt;
    size_t start = i_;
    while (!at_end() && is_name_char(peek())) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  // `[export ]NAME =`, leaving the cursor at the first character of the value.
  std::optional<std::string> read_assignment_name() {
    auto name = read_name();
    if (!name) return std::nullopt;
    if (*name == "export") {
      size_t after = i_;
      skip_blanks();
      if (i_ > after && !at_end() && is_name_start(peek())) {
        name = read_name();
      } else {
        i_ = after;
      }
    }
    skip_blanks();
    if (at_end() || peek() != '=') return std::nullopt;
    ++i_;
    skip_blanks();
    return name;
  }

  std::string lookup(const std::string& name) const {
    if (auto v = lookup_(name)) return *v;
    if (auto it = applied_.find(name); it != applied_.end()) return it->second;
    if (auto it = earlier_.find(name); it != earlier_.end()) return it->second;
    return {};
  }

  // Substitution is the one way a file can outgrow itself ("A=$A$A" line after line doubles
  // A), so what it adds is bounded: past kMaxSubstitutedBytes in all, reading stops as at a fault.
  bool substitute(const std::string& name, std::string& out) {
    std::string value = lookup(name);
    substituted_ += value.size();
    if (substituted_ > kMaxSubstitutedBytes) return false;
    out += value;
    return true;
  }

  // At a backslash: the escaped character, or a fault.
  bool read_escape(std::string& out) {
    ++i_;
    if (at_end()) return false;
    char c = peek();
    switch (c) {
      case '\\':
      case '\'':
      case '"':
      case '$':
      case ' ':
        out.push_back(c);
        break;
      case 'n':
        out.push_back('\n');
        break;
      default:
        return false;
    }
    ++i_;
    return true;
  }

  // At a dollar sign: `$NAME` (letters and digits) or `${NAME}`; a lone `$` stays itself. The
  // character that ends a bare name is an ordinary one: a blank there is kept and ends nothing.
  bool read_substitution(std::string& out) {
    ++i_;
    if (!at_end() && peek() == '{') {
      size_t start = i_ + 1;
      size_t close = start;
      while (close < s_.size() && s_[close] != '}' && s_[close] != '\n') ++close;
      if (close >= s_.size() || s_[close] != '}') return false;
      if (!substitute(std::string(s_.substr(start, close - start)), out)) return false;
      i_ = close + 1;
      return true;
    }
    size_t start = i_;
    while (!at_end() && (is_ascii_letter(peek()) || is_ascii_digit(peek()))) ++i_;
    if (i_ == start) {
      out.push_back('$');
    } else {
      if (!substitute(std::string(s_.substr(start, i_ - start)), out)) return false;
      if (!at_end() && is_blank(peek())) out.push_back(s_[i_++]);
    }
    return true;
  }

  std::optional<std::string> read_value() {
    std::string out;
    if (!at_end() && peek() == '#') {
      skip_to_line_end();
      return out;
    }
    for (;;) {
      if (at_end() || peek() == '\n') return out;
      char c = peek();
      if (is_blank(c)) {
        // An unquoted value ends at a blank: only a comment may follow it.
        skip_blanks();
        if (at_end() || peek() == '\n') return out;
        if (peek() != '#') return std::nullopt;
        skip_to_line_end();
        return out;
      }
      if (c == '\'') {
        size_t close = s_.find('\'', i_ + 1);
        if (close == std::string_view::npos) return std::nullopt;
        out.append(s_.substr(i_ + 1, close - i_ - 1));
        i_ = close + 1;
      } else if (c == '"') {
        ++i_;
        for (;;) {
          if (at_end()) return std::nullopt;
          char d = peek();
          if (d == '"') {
            ++i_;
            break;
          }
          if (d == '\\') {
            if (!read_escape(out)) return std::nullopt;
          } else if (d == '$') {
            if (!read_substitution(out)) return std::nullopt;
          } else {
            out.push_back(d);
            ++i_;
          }
        }
      } else if (c == '\\') {
        if (!read_escape(out)) return std::nullopt;
      } else if (c == '$') {
        if (!read_substitution(out)) return std::nullopt;
      } else {
        out.push_back(c);
        ++i_;
      }
    }
  }

  std::string_view s_;
  const EnvLookup& lookup_;
  size_t i_ = 0;
  size_t substituted_ = 0;
  std::unordered_map<std::string, std::string> applied_;
  std::unordered_map<std::string, std::string> earlier_;
};

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

DotenvParse parse_dotenv(std::string_view text, const EnvLookup& lookup) {
  Normalised norm = normalise(text);
  DotenvParse out;
  Parser parser(norm.text, lookup);
  out.complete = parser.run(out.vars) && !norm.cut;
  return out;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start_dir) {
  std::filesystem::path dir = start_dir;
  for (;;) {
    std::error_code ec;
    auto st = std::filesystem::status(dir / ".env", ec);
    if (st.type() == std::filesystem::file_type::not_found) {
      // Not here: look in the parent.
    } else if (ec) {
      return std::nullopt;
    } else if (st.type() == std::filesystem::file_type::regular) {
      return dir / ".env";
    }
    auto parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

void load_dotenv() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  auto file = find_dotenv(cwd);
  if (!file) return;
  auto text = core::read_file(*file);
  if (!text) return;
  auto parsed = parse_dotenv(*text, [](std::string_view name) { return env_value(std::string(name).c_str()); });
  for (const auto& [name, value] : parsed.vars) {
    // The environment cannot hold a NUL; such a value is left out.
    if (value.find('\0') != std::string::npos) continue;
    if (env_value(name.c_str())) continue;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace vorlan
