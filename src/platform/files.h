#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// The few file operations whose form differs between the systems: exclusive creation that never follows a
// link, writes and flushes on a raw handle, making a rename durable, and appending that other processes may
// share. Failures set errno, as the C library does.
namespace vocadra::platform {

// Creates `path` for writing only; fails if anything (a link included) already has that name. The handle is
// not inherited by child processes. Returns -1 on failure.
int createNewFile(const std::filesystem::path& path, unsigned mode);
// Writes up to `size` bytes; returns how many were written, or a negative value on failure.
long writeToFile(int handle, const char* data, std::size_t size);
// 0 once everything written through `handle` is on the disk.
int flushFileToDisk(int handle);
int closeFile(int handle);
// Best effort: makes renames inside `folder` durable where the file system needs that done separately.
void flushFolderEntries(const std::filesystem::path& folder);
// Opens `path` for appending in binary mode, never locking other readers or writers out; a new file is
// readable by its owner only (where the system has such permissions). Null on failure.
std::FILE* openForAppending(const std::filesystem::path& path);

// Makes sure `folder` is one only this user can enter: created with mode 0700 when missing; an existing one
// is accepted only when it is a real folder (not a link), owned by this user and closed to everyone else.
// The reason when it is not (something placed there by another user must never be used). Windows keeps
// per-user folders private by their own access lists: nothing is checked there.
std::optional<std::string> ensurePrivateFolder(const std::filesystem::path& folder);

}  // namespace vocadra::platform
