#pragma once
// One owner for a C stream (std::FILE*): closed when the owner goes.

#include <cstdio>
#include <memory>

namespace kestro {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace kestro
