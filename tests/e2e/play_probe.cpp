// Plays one sound of the resource store through the real output, the way
// the program does, and reports which output it found. Used by the audio
// end-to-end test, which records what reaches the sound server.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/audio/output.h"
#include "platform/core/steady_clock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: play_probe <resource-dir> <sound-id>\n");
    return 2;
  }
  plat::SteadyClock clock;
  plat::audio::AudioSystem audio = plat::audio::openAudio(clock);
  plat::audio::awaitFirstTry(audio);
  std::printf("output: %s, %.1f ms\n", audio.output->description().c_str(), audio.output->streamLatencyMs());
  const int slot = audio.engine->loadSound(std::filesystem::path(argv[1]) / "sound" / (std::string(argv[2]) + ".wav"));
  if (slot < 0) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  audio.engine->play(slot, audio.clock->now(), 0.7071f, 0.7071f);
  // Long enough for the sound to reach the sink even when a test server,
  // slow under a sanitizer or a busy machine, holds a new stream for a
  // second or two before it plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  std::fflush(stdout);
  return 0;
}
