// The judge on kept facts of takes, each with its verdict word for word:
// real takes of every recording test, in the plain and the sanitizer
// build, right, stalled and wrong, a Run held by the test (held-*), and
// copies of a right take edited to be stalled or wrong in one way each
// (edited-*: among them a Run whose steps 1 and 5 were heard as one, the
// only stall 0.64 s before its line that the sound ran dry, and the held
// Run with a witness of the server's wait in place of the test's hold). One test reads the folder as
// it runs, so a take added to it is judged without a new build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/judge/judge.h"

namespace {

namespace fs = std::filesystem;

TEST(CorpusTest, EveryTakeKeptGivesItsVerdictWordForWord) {
  for (const fs::directory_entry& e : fs::directory_iterator(QV_JUDGE_CORPUS)) {
    if (e.path().extension() != ".facts") continue;
    fs::path kept = e.path();
    std::ifstream facts(e.path()), verdict(kept.replace_extension(".verdict"));
    std::string expected;
    if (!std::getline(verdict, expected)) {
      ADD_FAILURE() << kept << ": no verdict kept";
      continue;
    }
    EXPECT_EQ(judge::verdictOn(judge::readFacts(facts)), expected) << e.path().filename();
  }
}

}  // namespace
