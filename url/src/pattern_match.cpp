// Matching a component's part list against a value, with the meaning of the
// regular expression the URL Pattern Standard generates for it, but without
// handing whole addresses to a backtracking regex engine.
#include <algorithm>
#include <unordered_set>

#include "pattern_detail.hpp"

namespace url::pattern {
namespace {

// Longest subject a regexp group is tried on: the library's regex engine
// recurses per character, and a group that long is not an address we grant.
constexpr size_t kMaxRegexSubject = 2048;

bool starts_at(std::string_view value, size_t pos, std::string_view text) {
  return value.size() - pos >= text.size() && value.compare(pos, text.size(), text) == 0;
}

class Matcher {
 public:
  Matcher(const Component& c, std::string_view value) : c_(c), v_(value) {}

  bool run() { return match(0, 0); }

 private:
  // Where one occurrence of the group's own value can end when it starts at pos.
  void value_ends(size_t i, size_t pos, std::vector<size_t>& out) const {
    const Part& part = c_.parts[i];
    switch (part.type) {
      case PartType::FullWildcard:
        for (size_t e = v_.size() + 1; e-- > pos;) out.push_back(e);
        break;
      case PartType::SegmentWildcard: {
        size_t stop = c_.delimiter.empty() ? v_.size() : std::min(v_.find(c_.delimiter, pos), v_.size());
        for (size_t e = stop; e > pos; --e) out.push_back(e);
        break;
      }
      case PartType::Regexp: {
        const std::regex& re = *c_.group_regex[i];
        size_t last = std::min(v_.size(), pos + kMaxRegexSubject);
        for (size_t e = last + 1; e-- > pos;)
          if (std::regex_match(v_.begin() + static_cast<std::ptrdiff_t>(pos),
                               v_.begin() + static_cast<std::ptrdiff_t>(e), re))
            out.push_back(e);
        break;
      }
      case PartType::FixedText:
        if (starts_at(v_, pos, part.value)) out.push_back(pos + part.value.size());
        break;
    }
  }

  // Ends of one or more occurrences: "X(?:sX)*" with sep between them (prefix
  // and suffix of a repeated group, or nothing), gathered breadth first.
  void repeated_ends(size_t i, size_t pos, std::string_view sep, std::vector<size_t>& out) const {
    std::vector<char> seen(v_.size() + 1, 0);
    std::vector<size_t> frontier, next;
    value_ends(i, pos, frontier);
    while (!frontier.empty()) {
      next.clear();
      for (size_t r : frontier) {
        if (seen[r]) continue;
        seen[r] = 1;
        out.push_back(r);
        if (starts_at(v_, r, sep)) value_ends(i, r + sep.size(), next);
      }
      frontier.swap(next);
    }
  }

  // Every position where part i can end when it starts at pos.
  std::vector<size_t> part_ends(size_t i, size_t pos) const {
    const Part& part = c_.parts[i];
    std::vector<size_t> out;
    bool optional = part.modifier == Modifier::Optional || part.modifier == Modifier::ZeroOrMore;
    bool repeated = part.modifier == Modifier::ZeroOrMore || part.modifier == Modifier::OneOrMore;
    if (part.type == PartType::FixedText) {
      if (repeated) repeated_ends(i, pos, {}, out);
      else value_ends(i, pos, out);
    } else if (starts_at(v_, pos, part.prefix)) {
      std::vector<size_t> inner;
      size_t start = pos + part.prefix.size();
      if (repeated) repeated_ends(i, start, part.suffix + part.prefix, inner);
      else value_ends(i, start, inner);
      for (size_t e : inner)
        if (starts_at(v_, e, part.suffix)) out.push_back(e + part.suffix.size());
    }
    if (optional) out.push_back(pos);
    return out;
  }

  bool match(size_t i, size_t pos) {
    if (i == c_.parts.size()) return pos == v_.size();
    uint64_t key = (static_cast<uint64_t>(i) << 40) | pos;
    if (failed_.contains(key)) return false;
    for (size_t e : part_ends(i, pos))
      if (match(i + 1, e)) return true;
    failed_.insert(key);
    return false;
  }

  const Component& c_;
  std::string_view v_;
  std::unordered_set<uint64_t> failed_;
};

bool plain_full_wildcard(const Part& p) {
  return p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.prefix.empty() && p.suffix.empty();
}
bool plain_text(const Part& p) { return p.type == PartType::FixedText && p.modifier == Modifier::None; }

// Our components contain no line terminators, so ".*" there matches any run.
Component::Shape shape_of(const std::vector<Part>& parts, std::string& text) {
  if (parts.size() == 1 && plain_full_wildcard(parts[0])) return Component::Shape::Anything;
  if (std::all_of(parts.begin(), parts.end(), plain_text)) {
    for (const Part& p : parts) text += p.value;
    return Component::Shape::Exactly;
  }
  if (parts.size() == 2 && plain_full_wildcard(parts[0]) && plain_text(parts[1])) {
    text = parts[1].value;
    return Component::Shape::EndsWith;
  }
  return Component::Shape::General;
}

}  // namespace

std::optional<Component> make_component(std::vector<Part> parts, const Options& options) {
  Component c;
  c.delimiter = options.delimiter;
  c.group_regex.resize(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].type != PartType::Regexp) continue;
    try {
      c.group_regex[i].emplace(parts[i].value, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      return std::nullopt;
    }
  }
  c.parts = std::move(parts);
  c.shape = shape_of(c.parts, c.text);
  return c;
}

bool matches(const Component& component, std::string_view value) {
  switch (component.shape) {
    case Component::Shape::Anything: return true;
    case Component::Shape::Exactly: return value == component.text;
    case Component::Shape::EndsWith: return value.ends_with(component.text);
    case Component::Shape::General: break;
  }
  return Matcher(component, value).run();
}

}  // namespace url::pattern
