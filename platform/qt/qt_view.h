#pragma once
// The view: a top-level Qt window for each open core window, with a widget
// per control in creation order (so later controls lie above earlier ones),
// kept in step with the core.

#include <map>
#include <memory>

#include "platform/core/platform.h"

namespace plat::qt {

class WindowFrame;
class KeyRouter;

class QtView : public WindowObserver {
 public:
  explicit QtView(Platform& platform);
  ~QtView() override;
  void windowOpened(Window& window) override;
  void windowShown(Window& window) override;
  void windowClosed(Window& window) override;

 private:
  Platform& platform_;
  std::map<Window*, WindowFrame*> frames_;
  std::unique_ptr<KeyRouter> keyRouter_;
};

}  // namespace plat::qt
