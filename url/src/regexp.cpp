// Compiling a parsed expression to instructions and running them breadth
// first over a subject: every thread sits on one instruction at one position
// and each instruction is entered at most once per position, which bounds the
// work without any budget. A lookaround is precomputed for every position by
// one more pass (lookahead right to left over its reversed program), so it
// costs no more than the rest.
#include "regexp.hpp"

#include <unordered_map>

#include "regexp_detail.hpp"

namespace url::regexp {

namespace {

enum class Op : uint8_t { Set, Split, Jmp, Match, Begin, End, WordBoundary, NotWordBoundary, Look };

struct Inst {
  Op op;
  uint32_t x = 0, y = 0;  // Set: set; Split: both targets; Jmp: target; Look: lookaround, negated
};

using Code = std::vector<Inst>;

// Distinct lookarounds of one expression: each needs a table as long as the subject.
constexpr size_t kMaxLookarounds = 64;

}  // namespace

struct Program {
  struct Lookaround {
    Code code;
    bool behind;
  };
  std::vector<Ranges> sets;
  Code main;
  std::vector<Lookaround> lookarounds;  // inner ones before the ones that hold them
  size_t total = 0;
};

namespace {

class Compiler {
 public:
  explicit Compiler(Program& program) : p_(program) {}

  std::expected<void, std::string> run(const Node& root) {
    compile(root, p_.main, false);
    emit(p_.main, {Op::Match});
    if (too_big_)
      return std::unexpected("the expression needs more than " + std::to_string(kMaxInstructions) +
                             " instructions (not supported here)");
    if (p_.lookarounds.size() > kMaxLookarounds)
      return std::unexpected("more than " + std::to_string(kMaxLookarounds) +
                             " lookarounds (not supported here)");
    return {};
  }

 private:
  uint32_t emit(Code& code, Inst inst) {
    if (++p_.total > kMaxInstructions) too_big_ = true;
    code.push_back(inst);
    return static_cast<uint32_t>(code.size() - 1);
  }
  static uint32_t here(const Code& code) { return static_cast<uint32_t>(code.size()); }

  // Backward code reads its subject right to left, so sequences run reversed.
  void compile(const Node& n, Code& code, bool backward) {
    if (too_big_) return;
    switch (n.kind) {
      case Node::Kind::Empty:
        return;
      case Node::Kind::Set:
        emit(code, {Op::Set, n.set});
        return;
      case Node::Kind::Begin:
        emit(code, {Op::Begin});
        return;
      case Node::Kind::End:
        emit(code, {Op::End});
        return;
      case Node::Kind::WordBoundary:
        emit(code, {Op::WordBoundary});
        return;
      case Node::Kind::NotWordBoundary:
        emit(code, {Op::NotWordBoundary});
        return;
      case Node::Kind::Cat:
        if (backward)
          for (auto k = n.kids.rbegin(); k != n.kids.rend(); ++k) compile(*k, code, backward);
        else
          for (const Node& k : n.kids) compile(k, code, backward);
        return;
      case Node::Kind::Alt:
        return choice(n, code, backward);
      case Node::Kind::Repeat:
        return repeat(n, code, backward);
      case Node::Kind::Look:
        return lookaround(n, code);
    }
  }

  void choice(const Node& n, Code& code, bool backward) {
    std::vector<uint32_t> exits;
    for (size_t k = 0; k + 1 < n.kids.size() && !too_big_; ++k) {
      uint32_t split = emit(code, {Op::Split});
      code[split].x = here(code);
      compile(n.kids[k], code, backward);
      exits.push_back(emit(code, {Op::Jmp}));
      code[split].y = here(code);
    }
    compile(n.kids.back(), code, backward);
    for (uint32_t e : exits) code[e].x = here(code);
  }

  void repeat(const Node& n, Code& code, bool backward) {
    const Node& body = n.kids[0];
    size_t before = code.size();
    for (uint64_t k = 0; k < n.min && !too_big_; ++k) {
      compile(body, code, backward);
      if (code.size() == before) return;  // a body of no instructions matches only the empty string
    }
    if (n.max == Node::kInfinite) {
      uint32_t loop = emit(code, {Op::Split});
      code[loop].x = here(code);
      compile(body, code, backward);
      emit(code, {Op::Jmp, loop});
      code[loop].y = here(code);
      return;
    }
    std::vector<uint32_t> skips;
    for (uint64_t k = n.min; k < n.max && !too_big_; ++k) {
      uint32_t split = emit(code, {Op::Split});
      code[split].x = here(code);
      skips.push_back(split);
      compile(body, code, backward);
    }
    for (uint32_t s : skips) code[s].y = here(code);
  }

  // A lookahead is found for all positions at once by reading its reversed
  // program right to left, a lookbehind by reading its program left to right.
  void lookaround(const Node& n, Code& code) {
    auto found = index_.find(&n);
    uint32_t index = 0;
    if (found != index_.end()) {
      index = found->second;
    } else {
      Code inner;
      compile(n.kids[0], inner, !n.behind);
      emit(inner, {Op::Match});
      p_.lookarounds.push_back({std::move(inner), n.behind});
      index = static_cast<uint32_t>(p_.lookarounds.size() - 1);
      index_.emplace(&n, index);
    }
    emit(code, {Op::Look, index, n.negate ? 1u : 0u});
  }

  Program& p_;
  std::unordered_map<const Node*, uint32_t> index_;
  bool too_big_ = false;
};

bool is_word(char32_t c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_';
}

class Runner {
 public:
  Runner(const Program& p, const std::u32string& s) : p_(p), s_(s) {}

  bool run() {
    tables_.resize(p_.lookarounds.size());
    for (size_t k = 0; k < p_.lookarounds.size(); ++k) {
      const auto& look = p_.lookarounds[k];
      std::vector<uint8_t>& table = tables_[k];
      table.assign(s_.size() + 1, 0);
      pass(look.code, !look.behind, [&](size_t pos) {
        table[pos] = 1;
        return false;
      });
    }
    bool found = false;
    pass(p_.main, false, [&](size_t) { return found = true; });
    return found;
  }

  uint64_t steps() const { return steps_; }

 private:
  // Runs code over the subject with a new thread at every position; hit(pos)
  // hears of each position where a thread reached Match, and stops the pass
  // by returning true.
  template <typename Hit>
  void pass(const Code& code, bool backward, Hit hit) {
    const size_t n = s_.size();
    marks_.assign(code.size(), 0);
    current_.clear();
    uint32_t generation = 1;
    for (size_t step = 0;; ++step) {
      size_t pos = backward ? n - step : step;
      matched_ = false;
      add(code, current_, 0, pos, generation);
      if (matched_ && hit(pos)) return;
      if (step == n) return;
      char32_t c = backward ? s_[pos - 1] : s_[pos];
      size_t next_pos = backward ? pos - 1 : pos + 1;
      ++generation;
      next_.clear();
      matched_ = false;
      for (uint32_t pc : current_)
        if (code[pc].op == Op::Set && contains(p_.sets[code[pc].x], c))
          add(code, next_, pc + 1, next_pos, generation);
      current_.swap(next_);
      // The new start thread joins at the top of the loop; a Match reached by a
      // transition is kept in matched_ until then.
      if (matched_ && hit(next_pos)) return;
    }
  }

  bool at_word(size_t pos) const { return pos < s_.size() && is_word(s_[pos]); }

  bool holds(const Inst& inst, size_t pos) const {
    switch (inst.op) {
      case Op::Begin:
        return pos == 0;
      case Op::End:
        return pos == s_.size();
      case Op::WordBoundary:
        return (pos > 0 && at_word(pos - 1)) != at_word(pos);
      case Op::NotWordBoundary:
        return (pos > 0 && at_word(pos - 1)) == at_word(pos);
      case Op::Look:
        return tables_[inst.x][pos] != inst.y;
      default:
        return true;
    }
  }

  // Follows every instruction that consumes nothing from pc, adding the
  // threads that wait on a character to list.
  void add(const Code& code, std::vector<uint32_t>& list, uint32_t pc, size_t pos,
           uint32_t generation) {
    stack_.push_back(pc);
    while (!stack_.empty()) {
      pc = stack_.back();
      stack_.pop_back();
      if (marks_[pc] == generation) continue;
      marks_[pc] = generation;
      ++steps_;
      const Inst& inst = code[pc];
      switch (inst.op) {
        case Op::Set:
          list.push_back(pc);
          break;
        case Op::Match:
          matched_ = true;
          break;
        case Op::Jmp:
          stack_.push_back(inst.x);
          break;
        case Op::Split:
          stack_.push_back(inst.y);
          stack_.push_back(inst.x);
          break;
        default:
          if (holds(inst, pos)) stack_.push_back(pc + 1);
          break;
      }
    }
  }

  const Program& p_;
  const std::u32string& s_;
  std::vector<std::vector<uint8_t>> tables_;
  std::vector<uint32_t> marks_, current_, next_, stack_;
  uint64_t steps_ = 0;
  bool matched_ = false;
};

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view source) {
  auto parsed = parse(decode_utf8(source));
  if (!parsed) return std::unexpected(parsed.error());
  auto program = std::make_shared<Program>();
  program->sets = std::move(parsed->sets);
  auto compiled = Compiler(*program).run(parsed->root);
  if (!compiled) return std::unexpected(compiled.error());
  return Regex(std::move(program));
}

bool Regex::search(std::string_view subject, uint64_t* steps) const {
  std::u32string s = decode_utf8(subject);
  Runner runner(*program_, s);
  bool found = runner.run();
  if (steps) *steps = runner.steps();
  return found;
}

uint64_t Regex::step_bound(size_t code_points) const { return (code_points + 1) * program_->total; }

size_t Regex::instructions() const { return program_->total; }

}  // namespace url::regexp
