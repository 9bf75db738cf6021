#include "scenario/JsonText.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "scenario/Scenario.h"

namespace Sim {

namespace {

using Json = nlohmann::json;

// A quoted excerpt of the input in a message is cut to this many bytes: a
// 50 kB string or number need not be repeated back in full.
constexpr std::size_t kExcerpt = 40;

std::string excerpt(std::string const& text) {
  return text.size() <= kExcerpt ? text : text.substr(0, kExcerpt) + "...";
}

// The library's own description of a syntax error, without its prefix and
// position ("[json.exception.parse_error.101] parse error at line 1, column
// 2: "), and with the echoed token ("last read: '...'") shortened.
std::string syntaxDetail(std::string const& what) {
  std::string detail = what;
  std::size_t const head = what.find("parse error");
  std::size_t const colon = head == std::string::npos ? std::string::npos : what.find(": ", head);
  if (colon != std::string::npos) {
    detail = what.substr(colon + 2);
  } else if (what.rfind('[', 0) == 0 && what.find("] ") != std::string::npos) {
    detail = what.substr(what.find("] ") + 2);
  }
  std::string const echo = "last read: '";
  std::size_t const token = detail.find(echo);
  if (token != std::string::npos) {
    std::size_t const start = token + echo.size();
    std::size_t const stop = detail.rfind('\'');
    if (stop != std::string::npos && stop >= start) {
      detail = detail.substr(0, start) + excerpt(detail.substr(start, stop - start)) + detail.substr(stop);
    }
  }
  return detail;
}

// Builds the value from the parser's events with an explicit stack of open
// containers, and remembers the first key given twice and the first error.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit members are the JSON library's; it is never moved
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  struct Failure {
    std::size_t index;  // the byte the message is about
    std::string what;
  };

  Json& root() { return root_; }
  std::string const& duplicate() const { return duplicate_; }
  std::optional<Failure> const& failure() const { return failure_; }

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, string_t const&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Open& top = open_.back();
    if (duplicate_.empty() && top.value->contains(k)) duplicate_ = pathTo(k);
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, std::string const& lastToken, Json::exception const& e) override {
    if (e.id == 406) {
      // A number too large for a double: the position is just past it.
      std::size_t const start = position >= lastToken.size() ? position - lastToken.size() : 0;
      failure_ = Failure{start, "number out of range: " + excerpt(lastToken)};
    } else {
      // The position counts the offending byte (or the end of input) from 1.
      failure_ = Failure{position > 0 ? position - 1 : 0, syntaxDetail(e.what())};
    }
    return false;
  }

 private:
  struct Open {
    Json* value;
    std::string key;  // an object's current key
  };

  // Places v where the parser stands: the root, the end of the open array,
  // or under the open object's current key.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& top = open_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    open_.push_back({place(std::move(container)), {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The key path of key in the open object: "fans[0].id".
  std::string pathTo(std::string const& key) const {
    std::string path;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      if (open_[i].value->is_object()) {
        path += (path.empty() ? "" : ".") + open_[i].key;
      } else {
        // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "[" + std::string.
        path += '[';
        path += std::to_string(open_[i].value->size() - 1);
        path += ']';
      }
    }
    return path + (path.empty() ? "" : ".") + key;
  }

  Json root_;
  std::vector<Open> open_;
  std::string duplicate_;
  std::optional<Failure> failure_;
};

}  // namespace

std::string textPosition(std::string const& text, std::size_t index) {
  index = std::min(index, text.size());
  auto const at = text.begin() + static_cast<std::ptrdiff_t>(index);
  std::size_t const line = 1 + static_cast<std::size_t>(std::count(text.begin(), at, '\n'));
  std::size_t const lineStart = index == 0 ? std::string::npos : text.rfind('\n', index - 1);
  std::size_t const column = lineStart == std::string::npos ? index + 1 : index - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

nlohmann::json parseJsonText(std::string const& text, std::string const& source) {
  // The parser takes a NUL byte for the end of the input.
  if (std::size_t const nul = text.find('\0'); nul != std::string::npos) {
    throw ScenarioError(source + ": " + textPosition(text, nul) + ": a NUL byte (a scenario is text)");
  }
  DomBuilder builder;
  if (!Json::sax_parse(text, &builder) || builder.failure()) {
    auto const& f = builder.failure();
    if (!f) throw ScenarioError(source + ": not a JSON text");
    throw ScenarioError(source + ": " + textPosition(text, f->index) + ": " + f->what);
  }
  if (!builder.duplicate().empty())
    throw ScenarioError(source + ": " + builder.duplicate() + ": key given twice");
  return std::move(builder.root());
}

}  // namespace Sim
