/*
 * Both functions rethrow the exception being handled, so they need an active catch block.
 */
#include "ExceptionText.h"

#include <exception>

#include "CrashReport.h"

namespace updater {

QString CurrentExceptionText() {
  try {
    // With no exception being handled, this rethrow calls std::terminate.
    throw;
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return {};
  }
}

QString ExceptionDetails() {
  QString details = CurrentExceptionText();
  crash::TStack stack = crash::ThrownStack();
  QString heading = QStringLiteral("stack where the exception was thrown:\n");
  // A count of zero means no stack was recorded at the throw, so the stack is taken here and the
  // heading says so.
  if (stack.count == 0) {
    stack = crash::CaptureStack();
    heading = QStringLiteral("stack where the exception was caught:\n");
  }
  if (!details.isEmpty()) {
    details += QStringLiteral("\n\n");
  }
  return details + heading + QString::fromStdString(crash::DescribeStack(stack));
}

}  // namespace updater
