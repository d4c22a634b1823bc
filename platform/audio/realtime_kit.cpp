// RealtimeKit over libdbus, on a private connection to the system bus that
// says Hello itself: the library's own registration waits for the bus's
// default timeout (25 s), where every call here waits kBusTimeoutMs at most.
#include <dbus/dbus.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/audio/realtime.h"

namespace plat::audio {

namespace {

// Serves as both the bus name and the interface name; the path is the same name written with
// slashes.
constexpr const char* kKitName = "org.freedesktop.RealtimeKit1";
constexpr const char* kKitPath = "/org/freedesktop/RealtimeKit1";
// The system bus's usual address, where the environment names none.
constexpr const char* kSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// Connects at the first call that needs the bus and keeps that connection until destruction. Two
// members carry state between calls: error_, which has to be unset before each libdbus call that
// may fill it, and broken_, which once set makes each later bus call fail at once with the same
// reason.
class BusKit : public RealtimeKit {
 public:
  BusKit() { dbus_error_init(&error_); }
  ~BusKit() override {
    if (connection_) {
      // libdbus wants a private connection closed before its last reference is dropped.
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
    dbus_error_free(&error_);
  }
  // A copy would close and release the same connection twice.
  BusKit(const BusKit&) = delete;
  BusKit& operator=(const BusKit&) = delete;

  std::optional<long long> property(const char* name, std::string& why) override {
    DBusMessage* call = dbus_message_new_method_call(kKitName, kKitPath, "org.freedesktop.DBus.Properties", "Get");
    if (!call) return fail(why, "out of memory");
    // libdbus takes the address of a string pointer, so the constant needs a variable of its own.
    const char* interface = kKitName;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = send(call, why);
    if (!reply) return std::nullopt;
    // The integer is copied out before the reply that holds it is released.
    std::optional<long long> value = integerIn(reply);
    dbus_message_unref(reply);
    if (!value) why = std::string(name) + " is no integer";
    return value;
  }

  bool limitRealtimeCpu(long long usec, std::string& why) override {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return failed(why, "RLIMIT_RTTIME: ", errno);
    const rlim_t most = usec < 0 ? 0 : static_cast<rlim_t>(usec);
    // The hard limit is only ever lowered, since an unprivileged process can't raise it again.
    // With no limit set and `usec` at 200000, both limits become 200000; a hard limit of 100000
    // stays, and the soft one is set equal to it.
    limit.rlim_max = std::min(limit.rlim_max, most);
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return failed(why, "RLIMIT_RTTIME: ", errno);
    return true;
  }

  bool makeThreadRealtime(pid_t tid, int priority, std::string& why) override {
    // The values reach libdbus as untyped pointers, so each variable must have exactly the width
    // its type code names.
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    const dbus_uint32_t level = static_cast<dbus_uint32_t>(priority);
    return ask("MakeThreadRealtime", DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &level, why);
  }

  bool makeThreadHighPriority(pid_t tid, int nice, std::string& why) override {
    const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
    const dbus_int32_t level = nice;
    return ask("MakeThreadHighPriority", DBUS_TYPE_UINT64, &thread, DBUS_TYPE_INT32, &level, why);
  }

 private:
  static std::nullopt_t fail(std::string& why, const std::string& reason) {
    why = reason;
    return std::nullopt;
  }
  // The error number comes in as an argument, read by the caller before building the string could
  // change errno.
  static bool failed(std::string& why, const char* what, int error) {
    why = std::string(what) + std::strerror(error);
    return false;
  }

  bool ask(const char* method, int threadType, const void* thread, int levelType, const void* level, std::string& why) {
    DBusMessage* call = dbus_message_new_method_call(kKitName, kKitPath, kKitName, method);
    if (!call) return failed(why, "", ENOMEM);
    dbus_message_append_args(call, threadType, thread, levelType, level, DBUS_TYPE_INVALID);
    DBusMessage* reply = send(call, why);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
  }

  // Sends `call` (taken) and waits for its reply; null, with the reason,
  // for an error reply, a timeout or no bus. A bus that failed once is not
  // asked again, so a silent one costs one timeout, not one a call.
  DBusMessage* send(DBusMessage* call, std::string& why) {
    // The message is released on both paths, so callers must not touch it after send.
    DBusMessage* reply = connected(why) ? sendOn(connection_, call, why) : nullptr;
    dbus_message_unref(call);
    return reply;
  }

  DBusMessage* sendOn(DBusConnection* connection, DBusMessage* call, std::string& why) {
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kBusTimeoutMs, &error_);
    if (!reply) {
      why = error_.name ? error_.name : "no reply";
      if (error_.message && *error_.message) why += std::string(" (") + error_.message + ")";
      // Only a missing reply or a lost connection marks the bus as broken. An ordinary error
      // reply, such as a refused MakeThreadRealtime, leaves it usable, so the request for a nice
      // level can still follow.
      if (dbus_error_has_name(&error_, DBUS_ERROR_NO_REPLY) || dbus_error_has_name(&error_, DBUS_ERROR_DISCONNECTED) ||
          !dbus_connection_get_is_connected(connection))
        broken_ = why;
      // Also resets error_ to unset, ready for the next call.
      dbus_error_free(&error_);
    }
    return reply;
  }

  bool connected(std::string& why) {
    // Tested before connection_, because a connection whose Hello failed is still stored there.
    if (!broken_.empty()) {
      why = broken_;
      return false;
    }
    if (connection_) return true;
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    DBusConnection* connection = dbus_connection_open_private(address && *address ? address : kSystemBus, &error_);
    if (!connection) {
      broken_ = std::string("no system bus (") + (error_.message ? error_.message : "?") + ")";
      dbus_error_free(&error_);
      why = broken_;
      return false;
    }
    // Losing the bus must cost only the priority, not end the process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Stored before Hello, so that the destructor closes the connection even if the greeting
    // fails.
    connection_ = connection;
    // The bus takes nothing before Hello.
    DBusMessage* hello =
        dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello");
    if (!hello) {
      broken_ = why = "out of memory";
      return false;
    }
    DBusMessage* reply = sendOn(connection_, hello, why);
    dbus_message_unref(hello);
    if (!reply) {
      // Here any failure is final, an error reply included, which sendOn alone would not remember.
      // After a timeout this fuller text replaces the one sendOn stored.
      broken_ = "the system bus did not answer: " + why;
      why = broken_;
      return false;
    }
    dbus_message_unref(reply);
    return true;
  }

  // The integer a property's variant holds, whichever width.
  static std::optional<long long> integerIn(DBusMessage* reply) {
    DBusMessageIter iter;
    DBusMessageIter variant;
    // Properties.Get wraps its value in a variant, so the integer lies one level down.
    if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT)
      return std::nullopt;
    dbus_message_iter_recurse(&iter, &variant);
    switch (dbus_message_iter_get_arg_type(&variant)) {
      case DBUS_TYPE_INT32: return basic<dbus_int32_t>(variant);
      case DBUS_TYPE_UINT32: return basic<dbus_uint32_t>(variant);
      case DBUS_TYPE_INT64: return basic<dbus_int64_t>(variant);
      case DBUS_TYPE_UINT64: return static_cast<long long>(basic<dbus_uint64_t>(variant));
      default: return std::nullopt;
    }
  }
  template <typename T>
  static T basic(DBusMessageIter& iter) {
    // libdbus writes as many bytes as the wire type has, so T has to match the case that chose it.
    T value{};
    dbus_message_iter_get_basic(&iter, &value);
    return value;
  }

  DBusError error_;
  DBusConnection* connection_ = nullptr;
  // Empty while the bus is usable; otherwise the reason given to every later call.
  std::string broken_;
};

}  // namespace

// Does not touch the bus yet, so a missing one shows up as the first call's failure, not here.
std::unique_ptr<RealtimeKit> systemRealtimeKit() { return std::make_unique<BusKit>(); }

}  // namespace plat::audio
