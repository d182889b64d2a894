#pragma once
// The toolkit's application object, with the one guard for every event and a hook that sees key
// presses and pointer motion after the receiving widget has handled them.

#include <QApplication>
#include <functional>

namespace kestro {

class GuardedApplication final : public QApplication {
 public:
  using Hook = std::function<void(QObject* receiver, QEvent* event)>;

  GuardedApplication(int& argc, char** argv);

  void set_after_event_hook(Hook hook) { hook_ = std::move(hook); }
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  Hook hook_;
};

}  // namespace kestro
