// A PipeWire server through libpipewire: a playback stream in its graph.
// What the stream does is decided by its state machine (graph_machine.h);
// this file connects it to libpipewire. The graph calls the stream at each
// cycle on PipeWire's real-time data thread, which renders the mixer there
// and then; everything else runs on libpipewire's loop thread or under its
// lock, and the two take no lock of each other's.
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/audio/output.h"
#include "platform/audio/pipewire/graph_machine.h"
#include "platform/audio/poll_until.h"
#include "platform/audio/realtime.h"

namespace plat::audio {

namespace {

constexpr int kBytesPerFrame = 2 * sizeof(float);
// How long open() waits for the server to answer, for the stream to run in
// the graph, and for its first cycle (which measures the lead).
constexpr auto kConnectWithin = std::chrono::seconds(2);
constexpr auto kHeardWithin = std::chrono::seconds(1);
constexpr const char* kName = "Kelbrint QV-418";

Nanos monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Where libpipewire looks for the server's socket: PIPEWIRE_REMOTE (a path,
// or a name in the runtime folder, "pipewire-0" by default) in
// PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR; none where neither says.
std::optional<std::string> socketPath() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  const std::string name = remote && *remote ? remote : "pipewire-0";
  if (name.front() == '/') return name;
  const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
  if (!dir || !*dir) dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir) + "/" + name;
}

// libpipewire once for the process. It says what goes wrong on standard
// error, where this program says only its own lines (the server that is
// not there is one of them): quiet, unless its own switch asks for it.
void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    if (!std::getenv("PIPEWIRE_DEBUG")) pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

class PipeWireOutput : public Output, private GraphServer {
  static bool fail(std::string& why, const std::string& reason) {
    why = reason;
    return false;
  }

  template <typename F>
  auto locked(F f) const {
    pw_thread_loop_lock(loop_);
    auto result = f();
    pw_thread_loop_unlock(loop_);
    return result;
  }

  template <typename F>
  bool waitFor(std::chrono::milliseconds within, F done) const {
    return pollUntil(within, std::chrono::milliseconds(5), [&] { return locked(done); });
  }

 public:
  PipeWireOutput(Mixer& mixer, const ClockSource& clock, Nanos readyForNs)
      : mixer_(mixer), clock_(clock), readyForNs_(readyForNs) {}

  ~PipeWireOutput() override {
    // Only a started output set the waker: one tried beside the output in
    // use, which failed to open, leaves that one's waker in place.
    if (started_) mixer_.setWaker({});
    if (!loop_) return;
    pw_thread_loop_lock(loop_);
    disconnect();
    if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
    if (settings_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(settings_));
    if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  // Connects to the server, and answers only where it has an audio sink and
  // runs the stream in its graph within the bound: a PipeWire run only for
  // screen sharing beside another sound server has not answered. False,
  // with the reason, otherwise.
  bool open(std::string& why) {
    // No context where no server's socket is there: a context loads
    // PipeWire's client modules, and a program on a pulse server tries
    // PipeWire again and again beside it.
    if (const auto socket = socketPath(); socket && access(socket->c_str(), F_OK) != 0)
      return fail(why, "no server (no socket " + *socket + ")");
    initPipeWire();
    loop_ = pw_thread_loop_new("qv418-pipewire", nullptr);
    if (!loop_) return fail(why, "no main loop");
    // The configuration of real-time clients: PipeWire raises the data
    // thread that renders (through RealtimeKit where the system refuses).
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) return fail(why, "no context");
    if (pw_thread_loop_start(loop_) < 0) return fail(why, "no main loop thread");
    const bool connected = locked([this] {
      core_ = pw_context_connect(context_, nullptr, 0);
      if (!core_) return false;
      pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
      registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
      pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
      // Answered once the server has told of every object it has.
      listed_ = pw_core_sync(core_, PW_ID_CORE, 0);
      return true;
    });
    if (!connected) return fail(why, std::string("no server (") + std::strerror(errno) + ")");
    if (!waitFor(kConnectWithin, [this] { return listedDone_ || coreFailed_; }) || coreFailed_)
      return fail(why, "the server did not answer");
    if (!locked([this] { return sinks_ > 0; })) return fail(why, "the server has no audio sink");
    // The graph's settings, bound as they were listed, have told theirs
    // once this is answered too.
    locked([this] {
      listed_ = pw_core_sync(core_, PW_ID_CORE, listed_);
      listedDone_ = false;
      return true;
    });
    if (!waitFor(kConnectWithin, [this] { return listedDone_ || coreFailed_; }) || coreFailed_)
      return fail(why, "the server did not answer");

    const bool streams = locked([this] {
      GraphServer& server = *this;
      const Nanos asked =
          defaultQuantum_ > 0 && defaultRate_ > 0 ? static_cast<Nanos>(1e9 * defaultQuantum_ / defaultRate_) : 0;
      machine_ = std::make_unique<GraphMachine>(mixer_, server, clock_, readyForNs_, asked);
      timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireOutput::tick, this);
      armTimer();
      return connect();
    });
    if (!streams) return fail(why, "no stream");
    if (!waitFor(kConnectWithin, [this] { return machine_->gone() || machine_->state() != StreamState::Connecting; }) ||
        machine_->gone())
      return fail(why, "the stream did not run in the graph");
    // Sound is there only once the graph calls the stream, which measures
    // the lead: a graph that links it and never calls it (no driver runs)
    // has not answered.
    if (!waitFor(kHeardWithin, [this] { return machine_->gone() || machine_->heard(); }) || machine_->gone())
      return fail(why, "the graph did not call the stream");
    return true;
  }

  void start() override {
    locked([this] {
      machine_->take({GraphFact::Kind::Start});
      return true;
    });
    started_ = true;
    mixer_.setWaker([this] {
      locked([this] {
        machine_->take({GraphFact::Kind::Wake});
        return true;
      });
    });
    // Sound is there once the graph has placed the stream, at its next
    // cycle: a step placed before that is reckoned on the clock of the
    // output before, and moved at the placing; one placed after, by the
    // line that says sound is back, is where it is heard.
    waitFor(kHeardWithin, [this] { return machine_->placed() || machine_->gone(); });
  }

  double sampleRate() const override { return mixer_.sampleRate(); }
  double streamLatencyMs() const override { return static_cast<double>(placementLead()) / kNanosPerMs - kMarginMs; }
  const AudioThreadPriority* audioThread() const override { return &priority_; }
  std::string description() const override {
    const int graphRate = machine_->graphRate();
    const auto askedFrames =
        static_cast<int>(std::lround(static_cast<double>(machine_->askedCycle()) * graphRate / 1e9));
    return "PipeWire at " + std::to_string(graphRate) + " Hz, " +
           (askedFrames > 0 ? "asking a cycle of " + std::to_string(askedFrames) + " frames, " : "") +
           std::to_string(static_cast<int>(streamLatencyMs() + 0.5)) + " ms";
  }
  Nanos placementLead() const override { return machine_->lead(); }
  void noticeHold() override { machine_->noticeHold(); }
  StreamState state() const override { return machine_->state(); }
  std::string lostReason() const override {
    switch (machine_->loss()) {
      case GraphLoss::ServerHung: return "the server stopped answering";
      case GraphLoss::NeverPlayed: return "the server did not play the stream";
      case GraphLoss::NoLongerPlayed: return "the server stopped playing the stream";
      case GraphLoss::Failed:
      case GraphLoss::None: break;
    }
    return std::string("PipeWire: ") + std::strerror(-machine_->error());
  }
  OutputEvents* events() override { return &machine_->events(); }

 private:
  // The stream: the mixer's frames at its rate, in two channels, with no
  // sink named (the session manager routes it, and brings it back where
  // the user's server sends every program). It asks for the graph's own
  // default cycle, at the graph's own rate, and never less: the graph then
  // runs no longer cycle while the program plays (one client asking for
  // long ones would have it run a cycle of 2048 frames, and every step
  // heard that much later), and no shorter one for anyone because of it.
  // Where the settings do not say, it asks for nothing.
  bool connect() override {
    disconnect();
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_APP_NAME, kName, PW_KEY_NODE_NAME, "qv418", PW_KEY_NODE_DESCRIPTION, kName, nullptr);
    if (defaultQuantum_ > 0 && defaultRate_ > 0)
      pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%d/%d", defaultQuantum_, defaultRate_);
    // Whose stream it is, as a pulse client's says: sound settings and
    // session managers tell the program's streams by it.
    pw_properties_setf(props, PW_KEY_APP_PROCESS_ID, "%d", static_cast<int>(getpid()));
    pw_stream* stream = pw_stream_new(core_, kName, props);
    if (!stream) return false;
    // What the stream asks in the end: PIPEWIRE_LATENCY or PIPEWIRE_PROPS
    // may have put another cycle in place of the program's.
    machine_->setAskedCycle(askedCycleOf(pw_stream_get_properties(stream)));
    pw_stream_add_listener(stream, &streamListener_, &kStreamEvents, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(mixer_.sampleRate());
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    // Published before the graph can call it.
    stream_.store(stream, std::memory_order_release);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0) return true;
    disconnect();
    return false;
  }

  // The stream goes, and its callbacks with it: once this returns the
  // graph calls it no more, and no fact of it reaches the machine.
  void disconnect() override {
    pw_stream* stream = stream_.exchange(nullptr, std::memory_order_acq_rel);
    if (!stream) return;
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(stream);
    position_.store(nullptr, std::memory_order_release);
  }

  // A node.latency of "frames/rate", as a time; 0 where there is none.
  static Nanos askedCycleOf(const pw_properties* props) {
    const char* latency = props ? pw_properties_get(props, PW_KEY_NODE_LATENCY) : nullptr;
    int frames = 0, rate = 0;
    if (!latency || std::sscanf(latency, "%d/%d", &frames, &rate) != 2 || frames <= 0 || rate <= 0) return 0;
    return static_cast<Nanos>(1e9 * frames / rate);
  }

  void armTimer() {
    const Nanos every = machine_->tickEveryNs();
    timespec value{static_cast<time_t>(every / 1'000'000'000), static_cast<long>(every % 1'000'000'000)};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, nullptr, false);
  }

  // What the machine asks of the graph, under the loop's lock (connect and
  // disconnect above).
  void sync() override { pending_ = pw_core_sync(core_, PW_ID_CORE, pending_); }

  // The callbacks.
  static PipeWireOutput& self(void* user) { return *static_cast<PipeWireOutput*>(user); }

  static void coreDone(void* user, std::uint32_t id, int seq) {
    PipeWireOutput& out = self(user);
    if (id != PW_ID_CORE) return;
    if (seq == out.listed_) out.listedDone_ = true;
    if (out.machine_ && seq == out.pending_) out.machine_->take({GraphFact::Kind::Answer});
  }
  // The connection to the server broke: it went away.
  static void coreError(void* user, std::uint32_t id, int, int res, const char*) {
    PipeWireOutput& out = self(user);
    if (id != PW_ID_CORE) return;
    out.coreFailed_ = true;
    if (out.machine_) out.machine_->take({.kind = GraphFact::Kind::Failed, .error = res});
  }
  static void global(void* user, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                     const spa_dict* props) {
    PipeWireOutput& out = self(user);
    if (!props) return;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
      if (mediaClass && (std::strcmp(mediaClass, "Audio/Sink") == 0 || std::strcmp(mediaClass, "Audio/Duplex") == 0))
        ++out.sinks_;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && !out.settings_) {
      const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
      if (!name || std::strcmp(name, "settings") != 0) return;
      out.settings_ = static_cast<pw_metadata*>(
          pw_registry_bind(out.registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
      if (out.settings_) pw_metadata_add_listener(out.settings_, &out.settingsListener_, &kSettingsEvents, &out);
    }
  }
  // The graph's default cycle and rate, from its settings.
  static int setting(void* user, std::uint32_t subject, const char* key, const char*, const char* value) {
    if (subject != PW_ID_CORE || !key || !value) return 0;
    if (std::strcmp(key, "clock.quantum") == 0) self(user).defaultQuantum_ = std::atoi(value);
    if (std::strcmp(key, "clock.rate") == 0) self(user).defaultRate_ = std::atoi(value);
    return 0;
  }
  static void streamState(void* user, pw_stream_state, pw_stream_state state, const char*) {
    PipeWireOutput& out = self(user);
    if (!out.machine_) return;
    if (state == PW_STREAM_STATE_STREAMING) out.machine_->take({GraphFact::Kind::Streaming});
    else if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
      out.machine_->take({.kind = GraphFact::Kind::Failed, .error = -EPIPE});
  }
  // Where the graph's position lies, with the driver that runs it: on the
  // data thread's side of the stream, read at each cycle.
  static void ioChanged(void* user, std::uint32_t id, void* area, std::uint32_t size) {
    if (id != SPA_IO_Position) return;
    self(user).position_.store(area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
                               std::memory_order_release);
  }
  static void tick(void* user, std::uint64_t) {
    PipeWireOutput& out = self(user);
    out.machine_->take({GraphFact::Kind::Tick});
    out.armTimer();
  }

  // PipeWire's data thread, at each cycle. Never locks, allocates, logs or
  // waits.
  static void process(void* user) {
    PipeWireOutput& out = self(user);
    pw_stream* stream = out.stream_.load(std::memory_order_acquire);
    if (!stream) return;
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b) return;
    spa_data& data = b->buffer->datas[0];
    pw_time time{};
    // A stream that does not stream has no time (PipeWire 1 says so with
    // an error): it gets silence, and the machine no cycle.
    const bool timed = pw_stream_get_time_n(stream, &time, sizeof time) == 0;
    const auto room = static_cast<int>(data.maxsize / kBytesPerFrame);
    const int frames = b->requested > 0 ? std::min(static_cast<int>(b->requested), room) : room;
    if (data.data && timed && time.rate.denom > 0 && frames > 0) {
      out.priority_.enter();
      Cycle cycle;
      // The graph's monotonic clock, on the platform's system clock.
      cycle.atNs = time.now + (out.clock_.now() - monotonicNs());
      cycle.ticks = time.ticks;
      cycle.graphRate = static_cast<int>(time.rate.denom);
      cycle.delayFrames = time.delay;
      cycle.queuedFrames = static_cast<std::int64_t>(time.queued);
      cycle.bufferedFrames = static_cast<std::int64_t>(time.buffered);
      cycle.frames = frames;
      cycle.previousDoneNs = out.doneNs_;
      if (const spa_io_position* position = out.position_.load(std::memory_order_acquire)) {
        cycle.driverId = position->clock.id;
#ifdef SPA_IO_CLOCK_FLAG_DISCONT
        cycle.discont = (position->clock.flags & SPA_IO_CLOCK_FLAG_DISCONT) != 0;
#endif
      }
      out.machine_->process(cycle, static_cast<float*>(data.data));
    } else if (data.data) {
      std::memset(data.data, 0, static_cast<std::size_t>(frames) * kBytesPerFrame);
    }
    data.chunk->offset = 0;
    data.chunk->stride = kBytesPerFrame;
    data.chunk->size = static_cast<std::uint32_t>(std::max(frames, 0) * kBytesPerFrame);
    // What the stream has queued is counted in frames.
    b->size = static_cast<std::uint64_t>(std::max(frames, 0));
    pw_stream_queue_buffer(stream, b);
    // When this cycle's buffer went back: the next cycle tells whether it
    // came too late for the sink.
    out.doneNs_ = out.clock_.now();
  }

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_metadata_events kSettingsEvents;
  static const pw_stream_events kStreamEvents;

  Mixer& mixer_;
  const ClockSource& clock_;
  Nanos readyForNs_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  // The loop thread's, or under its lock.
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_metadata* settings_ = nullptr;
  // Read by the data thread at each cycle.
  std::atomic<pw_stream*> stream_{nullptr};
  std::atomic<spa_io_position*> position_{nullptr};
  Nanos doneNs_ = 0;  // the data thread's
  spa_source* timer_ = nullptr;
  spa_hook coreListener_{}, registryListener_{}, settingsListener_{}, streamListener_{};
  int defaultQuantum_ = 0, defaultRate_ = 0;
  int listed_ = 0, pending_ = 0;
  bool listedDone_ = false, coreFailed_ = false;
  int sinks_ = 0;
  std::unique_ptr<GraphMachine> machine_;
  bool started_ = false;
  AudioThreadPriority priority_{"PipeWire's data thread"};
};

const pw_core_events PipeWireOutput::kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = &PipeWireOutput::coreDone;
  e.error = &PipeWireOutput::coreError;
  return e;
}();
const pw_registry_events PipeWireOutput::kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = &PipeWireOutput::global;
  return e;
}();
const pw_metadata_events PipeWireOutput::kSettingsEvents = [] {
  pw_metadata_events e{};
  e.version = PW_VERSION_METADATA_EVENTS;
  e.property = &PipeWireOutput::setting;
  return e;
}();
const pw_stream_events PipeWireOutput::kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireOutput::streamState;
  e.process = &PipeWireOutput::process;
  e.io_changed = &PipeWireOutput::ioChanged;
  return e;
}();

}  // namespace

std::unique_ptr<Output> openPipeWire(Mixer& mixer, const ClockSource& clock, std::string& why, Nanos readyForNs) {
  auto output = std::make_unique<PipeWireOutput>(mixer, clock, readyForNs);
  if (!output->open(why)) return nullptr;
  return output;
}

}  // namespace plat::audio
