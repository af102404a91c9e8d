// Where the tool finds the library and the sample config: in the build tree
// when it runs from there, otherwise beside the installed tool.
#pragma once

#include <string>

namespace host {

struct ToolPaths {
  std::string library;
  std::string sampleConfig;
};

ToolPaths FindToolPaths();

}  // namespace host
