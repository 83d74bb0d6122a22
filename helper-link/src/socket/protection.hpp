#pragma once
// Where code that the helper lets drive it may come from: places that no one but root, or
// the helper's own user, can change.

#include <string>

#include <sys/types.h>

namespace helper_link::socket::detail {

// Whether the file at `path` lies in a protected place: it, and every folder above it,
// belongs to root or to `owner`, and neither its group nor anyone else may write to it.
// Symbolic links are followed first; a path that can't be read is not protected.
bool in_protected_place(const std::string& path, uid_t owner);

}  // namespace helper_link::socket::detail
