#pragma once

#include <string>
#include <vector>

// Class id to UTF-8 symbol: "#" (the blank) first, the resource's lines, " " last.
using Dictionary = std::vector<std::string>;
