// Makes the resource store: picture/<id>.png and sound/<id>.wav.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "pictures.h"
#include "sound_set.h"

// Writes pictures before sounds; an exception from either returns 1, and files already written are
// not removed here.
int main(int argc, char** argv) {
  // argc counts the program name, so 2 means exactly one directory.
  if (argc != 2) {
    std::fprintf(stderr, "usage: resgen <resource-dir>\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    resgen::writePictures(dir / "picture");
    resgen::writeSoundSet(dir / "sound");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "resgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
