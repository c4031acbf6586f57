#pragma once
// Runs copies of the report helper program under chosen names in a folder of their own,
// each in the test's prefix, and reads back the records they wrote.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace report_test {

class HelperRuns {
 public:
  // A copy of the helper named `program` in a folder of its own.
  std::filesystem::path Install(const std::string& program) {
    const auto folder = folder_ / program;
    std::filesystem::create_directories(folder);
    const auto copy = folder / program;
    std::filesystem::copy_file(VANTREL_REPORT_HELPER, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
  }

  // Runs it; the JSON lines it wrote.
  std::vector<nlohmann::json> Run(const std::filesystem::path& program, std::vector<std::string> args) {
    const auto out = folder_ / "out.jsonl";
    args.insert(args.begin(), out.string());
    EXPECT_EQ(support::RunProgram(program, args), 0) << program;
    std::vector<nlohmann::json> lines;
    for (const auto& line : support::ReadLines(out)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

 private:
  support::TempFolder folder_{"report-helper"};
};

}  // namespace report_test
