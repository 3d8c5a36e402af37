// Moving a file to a new name without ever replacing a file that already has that name.
#pragma once

namespace delver {

// Renames from to to (both paths) only when nothing named to exists. Uses renameat2 with
// RENAME_NOREPLACE; where the file system or kernel does not offer that, a hard link to the new
// name followed by removing the old one, which also refuses an existing name. Returns 1 on
// success, 0 with errno set on failure (EEXIST when the new name is taken). On a failure the
// old name is left in place.
int RenameNoReplace(const char* from, const char* to);

// The fallback on its own: a hard link to the new name, then the old name removed. Refuses an
// existing name (EEXIST) like the flag does; fails where the file system has no hard links.
int RenameByLinkNoReplace(const char* from, const char* to);

}  // namespace delver
