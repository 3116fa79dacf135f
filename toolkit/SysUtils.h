#pragma once

#include <string>

// The file-name part of a path: what follows its last "/".
std::string ExtractFileName(const std::string& path);
