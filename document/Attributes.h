#pragma once
// Extended attributes, access control lists among them (system.posix_acl_*).

#include <string>

// Gives the file open at `to` every extended attribute of the file at
// `from`; false (errno set) when one cannot be read or given.
bool CopyAttributes(const std::string& from, int to);
