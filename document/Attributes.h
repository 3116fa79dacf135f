#pragma once
// Extended attributes, access control lists among them (system.posix_acl_*).

#include <string>

// Gives the file open at `to` the extended attributes of the file at `from`,
// and only those; false (errno set) when one cannot be read, given or taken.
bool CopyAttributes(const std::string& from, int to);
