#pragma once
// Runs one of the built tools as a real child process and collects what it printed.

#include <string>
#include <vector>

struct ToolRun {
  int exit_code = -1;  // -1: did not start or did not exit normally
  std::string out;
  std::string err;
};

// `input` is written to the child's stdin, which is then closed.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");
