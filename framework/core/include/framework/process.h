#pragma once
// Facts about this process that several modules need.

#include <string>
#include <vector>

namespace fw {

// This process's arguments, argument 0 first, exactly as the system passed them
// (every byte and every empty argument kept).
std::vector<std::string> process_arguments();

}  // namespace fw
