// StateDb::RedisArgv: a command's words as hiredis's *Argv calls take them
// (pointers and lengths, so that a value may hold any byte). It refers to
// the strings it was built from: they must outlive it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace StateDb {

struct RedisArgv {
  std::vector<char const*> words;
  std::vector<std::size_t> lengths;

  explicit RedisArgv(std::vector<std::string> const& argv) {
    words.reserve(argv.size());
    lengths.reserve(argv.size());
    for (auto const& word : argv) {
      words.push_back(word.data());
      lengths.push_back(word.size());
    }
  }
  int count() const { return static_cast<int>(words.size()); }
};

}  // namespace StateDb
