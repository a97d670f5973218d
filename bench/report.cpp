#include "report.h"

#include <algorithm>
#include <cstdio>

namespace bench {

double Figure::median() const {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  return (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2;
}

bool Figure::missesTarget() const { return (atLeast && median() < *atLeast) || (atMost && median() > *atMost); }

void Report::print() const {
  std::printf("\n%-30s %8s %8s %8s %5s  %s\n", "figure", "median", "least", "most", "runs", "target");
  for (const Figure& figure : figures_) {
    const auto [least, most] = std::minmax_element(figure.samples.begin(), figure.samples.end());
    std::printf("%-30s %8.2f %8.2f %8.2f %5zu", figure.name.c_str(), figure.median(), *least, *most,
                figure.samples.size());
    if (figure.atLeast) std::printf("  >= %g", *figure.atLeast);
    if (figure.atMost) std::printf("  <= %g", *figure.atMost);
    std::puts(figure.missesTarget() ? "  MISSED" : "");
  }
  std::puts("");
  for (const Figure& figure : figures_) std::printf("%s=%.3f\n", figure.name.c_str(), figure.median());
}

}  // namespace bench
