// Matching a component's value against the regular expression the URL
// Pattern Standard generates for its part list.
#include <algorithm>

#include "pattern_detail.hpp"

namespace url::pattern {
namespace {

bool plain_full_wildcard(const Part& p) {
  return p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.prefix.empty() &&
         p.suffix.empty();
}
bool plain_text(const Part& p) {
  return p.type == PartType::FixedText && p.modifier == Modifier::None;
}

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

std::expected<Component, std::string> make_component(const std::vector<Part>& parts,
                                                     const Options& options) {
  Component c;
  c.shape = shape_of(parts, c.text);
  // The simple shapes hold no regexp group, so their expression is always valid.
  if (c.shape == Component::Shape::General) {
    std::string source = generate_regexp(parts, options);
    auto regex = regexp::Regex::compile(source);
    if (!regex)
      return std::unexpected("regular expression \"" + source + "\" is refused: " + regex.error());
    c.regex = std::move(*regex);
  }
  return c;
}

bool matches(const Component& component, std::string_view value, uint64_t* steps) {
  if (steps) *steps = 0;
  switch (component.shape) {
    case Component::Shape::Anything:
      return true;
    case Component::Shape::Exactly:
      return value == component.text;
    case Component::Shape::EndsWith:
      return value.ends_with(component.text);
    case Component::Shape::General:
      break;
  }
  return component.regex->search(value, steps);
}

}  // namespace url::pattern
