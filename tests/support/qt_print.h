#pragma once
// A failing check shows a QString as the text it holds, not as its UTF-16 code units.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
