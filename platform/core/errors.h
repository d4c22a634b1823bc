#pragma once
#include <stdexcept>
#include <string>

namespace plat {

// Raised where a nil object (a missing control, picture, sound, folder item
// or stream) is used. Only the pattern load catches it; anywhere else it
// reaches the unhandled-exception path.
class NilObjectException : public std::runtime_error {
 public:
  explicit NilObjectException(const std::string& what) : std::runtime_error("nil object: " + what) {}
};

}  // namespace plat
