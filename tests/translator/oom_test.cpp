// The parser when memory runs out: every allocation it makes is failed in turn; each run must
// report out of memory (or succeed), return a tree it owns, and leak nothing (the sanitizer
// build checks the leaks).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "engine.h"

namespace {
// allocations left before one fails; negative: never fail
long allocations_left = -1;

bool FailNow() { return allocations_left >= 0 && allocations_left-- == 0; }
}  // namespace

// The parser's own calls of malloc and calloc arrive here (linked with --wrap).
extern "C" void* __real_malloc(size_t size);
extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_malloc(size_t size) { return FailNow() ? nullptr : __real_malloc(size); }
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  return FailNow() ? nullptr : __real_calloc(count, size);
}

TEST(OutOfMemory, EveryAllocationFailureIsReportedAndCleanedUp) {
  using namespace kavra;
  for (const std::wstring input : {L"SELECT a, b FROM t WHERE c = 'x' /* note */ ORDER BY a",
                                   L"SELECT FROM", L"/* open", L"SELECT $"}) {
    int successes = 0;
    long failures = 0;
    for (long n = 0; n < 10000 && successes == 0; ++n) {
      allocations_left = n;
      TokenStruct* tree = nullptr;
      const int code = Parse(input.c_str(), static_cast<int>(input.size()), 0, 0, &tree);
      allocations_left = -1;
      if (code == PARSE_OUT_OF_MEMORY) {
        ++failures;
        DeleteTokens(tree);
        continue;
      }
      ++successes;  // every allocation it needed was granted: the ordinary result
      EXPECT_NE(PARSE_OUT_OF_MEMORY, code);
      DeleteTokens(tree);
    }
    EXPECT_EQ(1, successes) << "the parse never completed";
    EXPECT_GT(failures, 2) << "no allocation was failed";
  }
}
