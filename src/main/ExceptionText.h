#pragma once
// What the window says about an exception that escaped an event handler: its message, and the
// stack it was thrown from. Call only inside a catch block.
//
// Threads: any (no widgets).

#include <QString>

namespace updater {

// what() of a standard exception, UTF-8; an empty text for anything else.
QString CurrentExceptionText();

// The exception and the stack it was thrown from, or, when that is not known, the stack where
// it was caught: the details part of the error box.
QString ExceptionDetails();

}  // namespace updater
