#pragma once
// A regular-expression engine for URL pattern components: the syntax of
// ECMAScript's RegExp with the "v" (unicodeSets) flag and no other, checked as
// strictly as JavaScript checks it, and matched by a breadth-first automaton
// whose work is bounded by (code points + 1) x instructions, with no
// backtracking. What JavaScript accepts but this engine cannot match that way
// (backreferences, classes holding strings) is refused with its own message.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace url::regexp {

// Compiled programs of one expression, lookaround programs included, hold at
// most this many instructions; counted repetition is expanded, so a short
// expression such as "(?:a{1000}){1000}" is refused for its size.
inline constexpr size_t kMaxInstructions = 1 << 15;
// Groups and classes nest at most this deep, so parsing cannot exhaust the stack.
inline constexpr size_t kMaxNesting = 256;

struct Program;

class Regex {
 public:
  // The expression in source (UTF-8), or why JavaScript refuses it or why it is
  // refused here, with the code point offset where the fault was found.
  static std::expected<Regex, std::string> compile(std::string_view source);

  // True when the expression matches somewhere in subject, as RegExp.prototype.test
  // does. steps, when given, receives the automaton's work: at most step_bound().
  bool search(std::string_view subject, uint64_t* steps = nullptr) const;
  // The most work search() can do on a subject of that many code points.
  uint64_t step_bound(size_t code_points) const;
  size_t instructions() const;

 private:
  explicit Regex(std::shared_ptr<const Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const Program> program_;
};

}  // namespace url::regexp
