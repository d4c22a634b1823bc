// The mixer's cost and the output's latency.
//
//   build/bench/audio_bench [resource-dir]
//
// Renders a minute of audio offline with 22 sounds playing at once (a kit
// and a voice, restarted every half second so none falls silent) and prints
// the CPU time it took as a fraction of the audio's duration: the share of
// one core the audio thread needs. Then opens the real output as the program
// does and prints its configured latency.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/audio/output.h"
#include "platform/core/steady_clock.h"

namespace {

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}


}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path store = argc > 1 ? argv[1] : "build/resources";
  // The TR808 kit (ids 189 to 198, and 192's neighbours) and the Piano voice.
  const std::vector<int> ids = {189, 190, 191, 192, 193, 194, 195, 196, 197, 198,
                                267, 268, 269, 270, 271, 272, 273, 274, 275, 276, 277, 278};
  constexpr double kRate = 44100;
  constexpr double kSeconds = 60;
  plat::audio::MixerEngine engine(kRate);
  plat::audio::OfflineOutput output(engine.mixer());
  output.keepRecording(false);
  std::vector<int> slots;
  for (int id : ids) {
    const int slot = engine.loadSound(store / "sound" / (std::to_string(id) + ".wav"));
    if (slot < 0) {
      std::fprintf(stderr, "cannot load sound %d from %s\n", id, store.c_str());
      return 1;
    }
    slots.push_back(slot);
  }

  double cpu = 0;
  for (int half = 0; half < kSeconds * 2; ++half) {
    const plat::Nanos at = static_cast<plat::Nanos>(half) * 500 * plat::kNanosPerMs;
    for (int slot : slots) engine.play(slot, at, 0.5f, 0.5f);
    const double before = threadCpuSeconds();
    output.renderUntilTime(at + 500 * plat::kNanosPerMs);
    cpu += threadCpuSeconds() - before;
  }
  std::printf("mixer: %zu sounds at once, %.0f s of audio in %.3f s of CPU: %.3f %% of one core\n", slots.size(),
              kSeconds, cpu, 100.0 * cpu / kSeconds);

  plat::SteadyClock clock;
  plat::audio::AudioSystem audio = plat::audio::openAudio(clock);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::printf("output: %s, %d frames a buffer, stream latency %.1f ms\n", audio.output->description().c_str(),
              audio.output->framesPerBuffer(), audio.output->streamLatencyMs());
  // PulseAudio keeps a buffer of its own for the stream; RtAudio does not
  // count it, so ask the server while the stream runs.
  if (FILE* p = popen("pactl list sink-inputs 2>/dev/null", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
      double usec = 0;
      if (std::sscanf(line, " Buffer Latency: %lf usec", &usec) == 1)
        std::printf("sound server's buffer for the stream: %.1f ms, %.1f ms in all\n", usec / 1000,
                    usec / 1000 + audio.output->streamLatencyMs());
    }
    pclose(p);
  }
  std::printf("sounds are placed %.0f ms after the event that plays them\n",
              static_cast<double>(audio.engine->latencyNs()) / plat::kNanosPerMs);
  return 0;
}
