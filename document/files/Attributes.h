#pragma once
// Extended attributes, access control lists and file capabilities among them
// (system.posix_acl_*, security.capability), and what a replacement must
// show before it may take an old file's place.
//
// Descriptors may be O_PATH ones: the attributes are then reached through
// /proc/self/fd.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A file's extended attributes, name and value, in the order listed.
using AttributeList = std::vector<std::pair<std::string, std::string>>;

// The attributes of the file open at `fd`. nullopt, errno set, when they
// cannot be read; ENOTSUP there means the file system cannot tell, not that
// the file has none.
std::optional<AttributeList> ReadAttributes(int fd);

// Gives the file open at `fd` exactly these attributes: sets each and removes
// any other (a new file takes its folder's default ACL, which the old one may
// not have had: nobody gains access by a save). False, errno set, when one
// will not take.
bool GiveAttributes(int fd, const AttributeList& attributes);

// Sets again those of `attributes` the file open at `fd` lost, as a write
// drops a file capability; false, errno set, when one will not take.
bool RestoreLostAttributes(int fd, const AttributeList& attributes);

// The file open at `fd`, read back, holds what a replacement must: the old
// file's owner, group and mode (set-id bits included) and exactly its
// attributes. A file system may accept a change and keep nothing of it.
bool ShowsAll(int fd, const struct stat& old, const AttributeList& attributes);
