// Content hashes: they tell whether a file changed and name its backup.
#pragma once

#include <cstddef>
#include <string>

#include "error/error.h"

namespace kelvo {

// SHA-256 of a file's bytes as 64 lower-case hex digits (Io error when unreadable).
Result<std::string> hash_file(const std::string& path);
std::string hash_bytes(const void* data, size_t size);
// First 16 hash characters + "_original.png".
std::string backup_name(const std::string& hash);

}  // namespace kelvo
