#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

/// A program that takes commands on its standard input and answers each with a line of numbers. It inherits the
/// environment, with `settings` ("NAME=value") added, and is expected to end with its input. Every failure throws.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments, const std::vector<std::string>& settings = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::vector<double> ask(const std::string& command);
  std::vector<double> readAnswer();

 private:
  std::string program_;
  std::FILE* channel_ = nullptr;
  pid_t pid_ = 0;
};

}  // namespace bench
