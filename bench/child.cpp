#include "child.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace bench {

Child::Child(std::vector<std::string> arguments, const std::vector<std::string>& settings)
    : program_(arguments.front()) {
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  std::vector<std::string> environment(settings);
  for (char** setting = environ; *setting != nullptr; ++setting) environment.emplace_back(*setting);
  std::vector<char*> environmentPointers;
  for (std::string& setting : environment) environmentPointers.push_back(setting.data());
  environmentPointers.push_back(nullptr);

  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) throw std::runtime_error("no socket pair");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  const int error =
      posix_spawn(&pid_, program_.c_str(), &actions, nullptr, pointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) throw std::runtime_error("cannot start " + program_);
  channel_ = fdopen(ends[0], "r");
}

Child::~Child() {
  std::fclose(channel_);
  waitpid(pid_, nullptr, 0);
}

std::vector<double> Child::ask(const std::string& command) {
  const std::string line = command + "\n";
  send(fileno(channel_), line.data(), line.size(), MSG_NOSIGNAL);
  return readAnswer();
}

std::vector<double> Child::readAnswer() {
  std::array<char, 256> line{};
  if (std::fgets(line.data(), line.size(), channel_) == nullptr) throw std::runtime_error(program_ + " gave up");
  std::istringstream numbers(line.data());
  return {std::istream_iterator<double>(numbers), {}};
}

}  // namespace bench
