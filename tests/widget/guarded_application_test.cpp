// The application object's guard: an exception thrown by a handler stops at notify(), is reported
// on standard error, and the program goes on.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <stdexcept>
#include <string>

#include "app/guarded_application.h"

namespace kestro {
namespace {

class Throwing final : public QObject {
 public:
  int events = 0;
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    ++events;
    throw std::runtime_error("handler failed");
  }
};

TEST(GuardedApplication, AnExceptionFromAHandlerIsReportedAndTheLoopGoesOn) {
  ASSERT_NE(dynamic_cast<GuardedApplication*>(QCoreApplication::instance()), nullptr);
  Throwing target;
  ::testing::internal::CaptureStderr();
  bool escaped = false;
  try {
    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&target, &first);
    QEvent second(QEvent::User);
    QCoreApplication::sendEvent(&target, &second);
  } catch (...) {
    escaped = true;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(escaped) << "the exception crossed into the toolkit";
  EXPECT_EQ(target.events, 2);
  EXPECT_NE(err.find("handler failed"), std::string::npos) << err;
}

}  // namespace
}  // namespace kestro
