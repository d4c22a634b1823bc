// The judge on kept facts of takes, each with its verdict word for word:
// real takes of every recording test, in the plain and the sanitizer
// build, right, stalled and wrong, and copies of a right take edited to be
// stalled or wrong in one way each (edited-*).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/judge/judge.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus() {
  std::vector<fs::path> facts;
  for (const fs::directory_entry& e : fs::directory_iterator(QV_JUDGE_CORPUS))
    if (e.path().extension() == ".facts") facts.push_back(e.path());
  std::sort(facts.begin(), facts.end());
  return facts;
}

std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class CorpusTest : public ::testing::TestWithParam<fs::path> {};

TEST_P(CorpusTest, GivesTheVerdictKept) {
  std::ifstream facts(GetParam());
  ASSERT_TRUE(facts) << GetParam();
  fs::path verdict = GetParam();
  verdict.replace_extension(".verdict");
  EXPECT_EQ(judge::verdictOn(judge::readFacts(facts)), firstLine(verdict));
}

INSTANTIATE_TEST_SUITE_P(Takes, CorpusTest, ::testing::ValuesIn(corpus()), [](const auto& info) {
  std::string name = info.param.stem().string();
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

}  // namespace
