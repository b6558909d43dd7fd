/*
 * Checks that a resolver hands one status and one JSON text to its callback, however often it is
 * answered, moved or dropped. Recorder plays the bridge: impl() builds the shared state around a
 * callback that appends to a list, the test wraps a Resolver around that state, and the list is
 * compared at the end. Dropping an unanswered resolver gives a 400 only once the last owner of the
 * shared state lets go.
 */
#include <gtest/gtest.h>

#include <thread>

#include "resolver.hpp"

namespace {

struct Answer {
  int status;
  std::string json;
  bool operator==(const Answer&) const = default;
};

// A resolver whose answers land in a list, as the bridge would send them.
struct Recorder {
  // The callback copies this pointer, so the list stays valid even if an answer arrives after the
  // Recorder itself is gone.
  std::shared_ptr<std::vector<Answer>> answers = std::make_shared<std::vector<Answer>>();
  std::shared_ptr<fw::Resolver::Impl> impl() {
    return std::make_shared<fw::Resolver::Impl>(
        "probe", [a = answers](int status, std::string json) { a->push_back({status, std::move(json)}); });
  }
};

TEST(Resolver, AnswersExactlyOnce) {
  struct Case {
    const char* row;
    std::function<void(fw::Resolver&)> use;
    std::vector<Answer> expected;
  } cases[] = {
      {"dropped unanswered", [](fw::Resolver&) {}, {{400, R"("command probe dropped its answer")"}}},
      {"resolved", [](fw::Resolver& r) { r.resolve(fw::Json{{"ok", true}}); }, {{200, R"({"ok":true})"}}},
      {"rejected", [](fw::Resolver& r) { r.reject("nope"); }, {{400, R"("nope")"}}},
      {"second answer ignored",
       [](fw::Resolver& r) {
         r.resolve(1);
         r.reject("late");
         r.resolve(2);
       },
       {{200, "1"}}},
      {"moved away, then answered by the new owner",
       [](fw::Resolver& r) {
         fw::Resolver moved(std::move(r));
         moved.resolve("here");
       },
       {{200, R"("here")"}}},
      {"an answer nested past the limit is refused, not written out",
       [](fw::Resolver& r) {
         fw::Json deep = fw::Json::array();
         // Each pass wraps the previous array in a new one, ending 100001 levels deep; moving
         // avoids copying the whole nest every time.
         for (int i = 0; i < 100000; ++i) deep = fw::Json::array({std::move(deep)});
         r.resolve(std::move(deep));
       },
       {{400, R"("command probe answered a value nested too deeply")"}}},
      {"invalid UTF-8 in the value still answers", [](fw::Resolver& r) { r.resolve(std::string("a\xff")); },
       {{200, "\"a\xEF\xBF\xBD\""}}},
  };
  for (const auto& c : cases) {
    Recorder rec;
    {
      // The inner block destroys the resolver before the list is compared, which is what produces
      // the answer in the unanswered row.
      fw::Resolver r(rec.impl());
      c.use(r);
    }
    EXPECT_EQ(*rec.answers, c.expected) << c.row;
  }
}

TEST(Resolver, ReportsWhetherAnswered) {
  Recorder rec;
  fw::Resolver r(rec.impl());
  EXPECT_FALSE(r.answered());
  r.resolve(nullptr);
  EXPECT_TRUE(r.answered());
}

TEST(Resolver, DropIsDeferredWhileTheBridgeHoldsTheCall) {
  // A handler that declines a call drops its resolver; the bridge still holds
  // the slot and answers "not found" instead of "dropped".
  Recorder rec;
  auto held = rec.impl();
  { fw::Resolver r(held); }
  EXPECT_TRUE(rec.answers->empty());
  held->answer(400, fw::Json("command probe not found"));
  held.reset();
  EXPECT_EQ(*rec.answers, (std::vector<Answer>{{400, R"("command probe not found")"}}));
}

TEST(Resolver, AnsweredFromAnotherThread) {
  Recorder rec;
  fw::Resolver r(rec.impl());
  // join() comes before the list is read, since the list has no lock of its own.
  std::thread([r = std::move(r)]() mutable { r.resolve(true); }).join();
  EXPECT_EQ(*rec.answers, (std::vector<Answer>{{200, "true"}}));
}

}  // namespace
