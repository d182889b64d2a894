#include "favorites/favorites_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestro {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int open_new_file(const fs::path& p) {
  return ::_wopen(p.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
std::ptrdiff_t write_fd(int fd, const char* data, std::size_t size) {
  return ::_write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}
int sync_fd(int fd) { return ::_commit(fd); }
int close_fd(int fd) { return ::_close(fd); }
int process_id() { return ::_getpid(); }
#else
int open_new_file(const fs::path& p) {
  // 0666 so that a first file gets the usual umask-derived permissions, as an in-place open would.
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
std::ptrdiff_t write_fd(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}
int sync_fd(int fd) { return ::fsync(fd); }
int close_fd(int fd) { return ::close(fd); }
int process_id() { return static_cast<int>(::getpid()); }
#endif

std::atomic<unsigned> temp_counter{0};

[[noreturn]] void fail(const fs::path& path, const std::string& step, std::error_code ec) {
  throw std::system_error(ec,
                          "Could not save favourites to \"" + path.string() + "\" (" + step + ")");
}

[[noreturn]] void fail_errno(const fs::path& path, const std::string& step, int err) {
  fail(path, step, std::error_code(err, std::generic_category()));
}

#ifndef _WIN32
// The kernel's rule for links in a sticky world-writable folder such as /tmp (protected_symlinks):
// such a link is followed only when it belongs to the user or to the folder's owner. Elsewhere
// anyone who can plant a link could replace it by their own anyway.
bool may_follow(const struct stat& link_stat, const fs::path& dir) {
  struct stat dir_stat {};
  if (::stat(dir.c_str(), &dir_stat) != 0) return false;
  const bool shared_sticky = (dir_stat.st_mode & S_ISVTX) != 0 && (dir_stat.st_mode & S_IWOTH) != 0;
  return !shared_sticky || link_stat.st_uid == ::geteuid() || link_stat.st_uid == dir_stat.st_uid;
}

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int MAX_LINKS = 40;

// The file a save must replace: the target of a symbolic link, so that the link survives. The
// path is walked name by name as the kernel walks it, and the rule above is applied to every
// link met on the way (the chain's later links and links to folders too): checking the first
// link alone would let it lead through another user's link. A chain that ends at a missing
// name leaves the path itself to be replaced, as a dangling link always was.
fs::path resolve_link(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  std::error_code ec;
  fs::path done = fs::current_path(ec);
  if (ec) fail(p, "finding the current folder", ec);
  std::vector<fs::path> todo;  // the names still to walk, the next one last
  const auto push = [&todo](const fs::path& path) {
    const std::size_t at = todo.size();
    for (const fs::path& name : path) todo.push_back(name);
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(at), todo.end());
  };
  push(p);
  int links = 0;
  while (!todo.empty()) {
    const fs::path name = std::move(todo.back());
    todo.pop_back();
    if (name == "/") {
      done = name;
      continue;
    }
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / name;
    if (::lstat(next.c_str(), &st) != 0) return p;
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    if (++links > MAX_LINKS) fail_errno(p, "following its links", ELOOP);
    if (!may_follow(st, done)) {
      // The path's own link, or one further on.
      const std::string whose = links == 1 && todo.empty()
                                    ? "it is a link"
                                    : "it leads through \"" + next.string() + "\", a link";
      fail_errno(p,
                 whose +
                     " of another user in a shared folder, and following it could overwrite "
                     "a file of theirs",
                 EPERM);
    }
    fs::path target = fs::read_symlink(next, ec);
    if (ec) fail(p, "reading the link \"" + next.string() + "\"", ec);
    push(target);
  }
  return done;
}
#else
// The file a save must replace: the target of a symbolic link, so that the link survives.
fs::path resolve_link(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
  fs::path resolved = fs::canonical(p, ec);
  return ec ? p : resolved;
}
#endif

// Rewrites the existing file in place, flushed, for a folder that refuses new files but whose
// favourites file may be written. Not atomic: the new text is written over the old from the
// start and the rest cut off, so a crash or a full disk half-way leaves a damaged file.
void write_in_place(const fs::path& path, const fs::path& target, const std::string& bytes) {
#ifdef _WIN32
  const int fd = ::_wopen(target.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
#else
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
#endif
  if (fd < 0) fail_errno(path, "opening the file to rewrite it in place", errno);
  struct Closer {
    int fd;
    ~Closer() { close_fd(fd); }
  } closer{fd};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::ptrdiff_t n = write_fd(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail_errno(path, "rewriting the file in place", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
#ifdef _WIN32
  const int cut = ::_chsize_s(fd, static_cast<__int64>(bytes.size()));
#else
  const int cut = ::ftruncate(fd, static_cast<off_t>(bytes.size()));
#endif
  if (cut != 0) fail_errno(path, "cutting the file to its new length", errno);
  if (sync_fd(fd) != 0) fail_errno(path, "flushing the file", errno);
}

// Makes `dir` and the folders above it that are missing, each readable by the user alone.
void make_folders(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(fs::status(dir, ec))) return;
  if (dir.parent_path() != dir) make_folders(file, dir.parent_path());
#ifdef _WIN32
  const bool made = ::_wmkdir(dir.c_str()) == 0;
#else
  const bool made = ::mkdir(dir.c_str(), 0700) == 0;
#endif
  if (!made && errno != EEXIST)
    fail_errno(file, "making its folder \"" + dir.string() + "\"", errno);
}

// The temporary file of one save: closed and removed unless it was renamed into place.
struct TempFile {
  fs::path path;
  int fd = -1;
  bool renamed = false;

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd >= 0) close_fd(fd);
    if (!renamed && !path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

}  // namespace

FavoritesFile::FavoritesFile(fs::path path, MissingFolder missing)
    : path_(std::move(path)), missing_(missing) {}

fs::path FavoritesFile::backup_path() const {
  fs::path bak = path_;
  bak += ".bak";
  return bak;
}

Favorites FavoritesFile::load() {
  found_unusable_ = false;
  backup_pending_ = false;
  std::error_code ec;
  // Only a regular file is ours to read (and to keep aside): a directory or a FIFO in its place
  // gives empty favourites, and a save then fails on it.
  if (!fs::is_regular_file(fs::status(path_, ec))) return {};
  try {
    std::ifstream in(path_, std::ios::binary);
    std::string text;
    if (in) {
      char buf[1 << 16];
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
      }
    }
    if (!in.eof() || in.bad()) {
      found_unusable_ = backup_pending_ = true;
      return {};
    }
    ParsedFavorites parsed = parse_favorites_checked(text);
    found_unusable_ = backup_pending_ = parsed.dropped_something;
    return std::move(parsed.favorites);
  } catch (const std::exception&) {
    found_unusable_ = backup_pending_ = true;
    return {};
  }
}

// Keeps the file that the last load could not use as "<path>.bak" before anything replaces it:
// a hard link where possible (needs no read access, copies nothing, and leaves the file itself
// in place until the rename), else a copy. An existing backup is never replaced.
void FavoritesFile::keep_unusable_file(const fs::path& target) {
  const fs::path bak = backup_path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(bak, ec)) || !fs::is_regular_file(fs::status(target, ec))) {
    backup_pending_ = false;
    return;
  }
  fs::create_hard_link(target, bak, ec);
  if (ec) {
    fs::copy_file(target, bak, fs::copy_options::none, ec);
    if (ec) {
      if (ec != std::errc::file_exists) {
        std::error_code ignored;
        fs::remove(bak, ignored);
      }
      fail(path_, "keeping the unusable file as \"" + bak.string() + "\"", ec);
    }
  }
  backup_pending_ = false;
}

void FavoritesFile::save(const Favorites& favs) {
  const std::string bytes = format_favorites(favs);
  if (missing_ == MissingFolder::make) make_folders(path_, path_.parent_path());
  const fs::path target = resolve_link(path_);

  std::error_code ec;
  const fs::file_status old_status = fs::status(target, ec);
  const bool had_old = fs::exists(old_status);
  if (had_old) {
    if (fs::is_directory(old_status)) fail_errno(path_, "the path is a directory", EISDIR);
      // Replacing the file would succeed even where writing it is not allowed; keep the refusal
      // that writing it in place would meet.
#ifdef _WIN32
    if ((old_status.permissions() & fs::perms::owner_write) == fs::perms::none) {
      fail_errno(path_, "the file is read-only", EACCES);
    }
#else
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      fail_errno(path_, "the file is not writable", errno);
    }
#endif
  }
  if (backup_pending_) keep_unusable_file(target);

  TempFile tmp;
  const fs::path dir = target.parent_path();
  for (int attempt = 0; tmp.fd < 0; ++attempt) {
    const std::string name = target.filename().string() + ".tmp-" + std::to_string(process_id()) +
                             "-" + std::to_string(temp_counter++);
    const fs::path candidate = dir.empty() ? fs::path(name) : dir / name;
    tmp.fd = open_new_file(candidate);
    if (tmp.fd >= 0) {
      tmp.path = candidate;
    } else if (had_old && (errno == EACCES || errno == EPERM)) {
      // The folder refuses new files, but the file itself was found writable above.
      write_in_place(path_, target, bytes);
      return;
    } else if (errno != EEXIST || attempt >= 100) {
      fail_errno(path_, "creating a temporary file in its folder", errno);
    }
  }

  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::ptrdiff_t n = write_some(tmp.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(path_, "writing the temporary file", errno);
    }
    if (n == 0) fail_errno(path_, "writing the temporary file", EIO);
    done += static_cast<std::size_t>(n);
  }
  if (sync_fd(tmp.fd) != 0) fail_errno(path_, "flushing the temporary file", errno);
  const int fd = std::exchange(tmp.fd, -1);
  if (close_fd(fd) != 0) fail_errno(path_, "closing the temporary file", errno);

  if (had_old) {
    fs::permissions(tmp.path, old_status.permissions(), fs::perm_options::replace, ec);
    if (ec) fail(path_, "copying the permissions of the old file", ec);
  }
  fs::rename(tmp.path, target, ec);
  if (ec) fail(path_, "replacing the old file", ec);
  tmp.renamed = true;

#ifndef _WIN32
  // Make the rename itself durable; a failure here loses nothing that was there before.
  const int dir_fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
#endif
}

std::ptrdiff_t FavoritesFile::write_some(int fd, const char* data, std::size_t size) {
  return write_fd(fd, data, size);
}

}  // namespace kestro
