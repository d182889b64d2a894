#pragma once

// The favourites file: load once at start-up, rewrite the whole map after every change.

#include <cstddef>
#include <filesystem>

#include "favorites/favorites.h"

namespace kestro {

class FavoritesFile {
 public:
  // What a save does when the file's folder does not exist: fail as for any file, or make it
  // (and the missing folders above it, 0700 as for the user's data folders) first.
  enum class MissingFolder { fail, make };

  explicit FavoritesFile(std::filesystem::path path, MissingFolder missing = MissingFolder::fail);
  virtual ~FavoritesFile() = default;
  FavoritesFile(const FavoritesFile&) = delete;
  FavoritesFile& operator=(const FavoritesFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Where an unusable file is kept before it is first overwritten: "<path>.bak".
  std::filesystem::path backup_path() const;

  // The map in the file; empty when the file is missing, is not a regular file, cannot be read
  // or is not valid JSON. Never throws and prints nothing. A file that could be read only in
  // part (see parse_favorites_checked) gives what could be used.
  Favorites load();

  // Whether the last load found a regular file that it could not use whole; the next save then
  // first keeps that file as backup_path() (unless a backup already exists).
  bool found_unusable() const { return found_unusable_; }

  // Writes `favs` with format_favorites(favs): into a new temporary file beside the target,
  // flushed to disk, given the old file's permission bits, then renamed over the target, so
  // that the old file stays whole until the new one is complete. A symbolic link is followed
  // and stays a link. Throws std::runtime_error naming the path on any failure, after removing
  // the temporary file; the old file is then untouched.
  void save(const Favorites& favs);

 protected:
  // One write of the temporary file: returns the number of bytes written, or -1 with errno set.
  // Tests override it to make a save fail half-way.
  virtual std::ptrdiff_t write_some(int fd, const char* data, std::size_t size);

 private:
  void keep_unusable_file(const std::filesystem::path& target);

  std::filesystem::path path_;
  MissingFolder missing_;
  bool found_unusable_ = false;
  bool backup_pending_ = false;
};

}  // namespace kestro
