// Judges one take from its facts file (TAKE.wav.facts) and prints the
// verdict line, as the end-to-end tests' judge_take does.
#include <fstream>
#include <iostream>

#include "tests/judge/judge.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: take_judge FACTS\n";
    return 2;
  }
  std::ifstream facts(argv[1]);
  if (!facts) {
    std::cerr << "take_judge: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::cout << judge::verdictOn(judge::readFacts(facts)) << "\n";
  return 0;
}
