// Widget tests run on the offscreen platform inside the program's own application object.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/guarded_application.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Loads started by the window go to a closed port on this machine and fail at once.
  setenv("KESTRO_PLAYLIST_BASE", "http://127.0.0.1:9", 1);
  kestro::GuardedApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
