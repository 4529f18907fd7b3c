#pragma once
// Paths and files in the form the C libraries we hand them to take: a narrow
// UTF-8 path text, and a standard C stream.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace lav::platform {

// The path as the narrow text a C library opens: here its own bytes
// unchanged; where paths are UTF-16, their UTF-8 form with every unpaired
// surrogate as U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

// Opens the file for reading in binary mode; null with errno set on failure.
std::FILE* open_c_file_for_reading(const std::filesystem::path& path);

// The size of the regular file the stream reads: 0, or -1 with errno set
// (EISDIR for a folder, ENOTSUP for anything else that is no regular file).
int c_file_size(std::FILE* f, std::uint64_t& size);

// Moves the stream to the byte offset from the start (beyond 2 GiB too); 0,
// or -1 with errno set.
int seek_c_file(std::FILE* f, std::uint64_t offset);

}  // namespace lav::platform
