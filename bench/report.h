#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Figure {
  void add(double sample) { samples.push_back(sample); }
  double median() const;
  bool missesTarget() const;

  std::string name;
  std::optional<double> atLeast = {};
  std::optional<double> atMost = {};
  std::vector<double> samples = {};
};

/// The figures of one run, in the order in which they were opened.
class Report {
 public:
  Figure& open(Figure figure) { return figures_.emplace_back(std::move(figure)); }

  /// A table, then a name=value line for each median.
  void print() const;

 private:
  std::deque<Figure> figures_;
};

}  // namespace bench
