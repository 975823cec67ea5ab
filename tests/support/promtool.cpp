/*
 * Runs shell commands to look up a program and to feed a scrape to promtool through a temporary
 * file.
 */
#include "support/promtool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace sondrel::testing {

bool installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null").c_str()) == 0;
}

std::optional<int> promtoolCheckMetrics(const std::string& scrape) {
  if (!installed("promtool")) return std::nullopt;
  // With the process id, this keeps file names apart between parallel tests.
  static std::atomic<int> next{0};
  const std::string path = ::testing::TempDir() + "sondreld_scrape_" + std::to_string(::getpid()) +
                           "_" + std::to_string(next++) + ".txt";
  // The unnamed stream closes here, so the file is complete before promtool reads it.
  std::ofstream(path) << scrape;
  const int status = std::system(("promtool check metrics < " + path).c_str());
  std::remove(path.c_str());
  return status;
}

}  // namespace sondrel::testing
