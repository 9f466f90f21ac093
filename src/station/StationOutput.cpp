/*
 * Renders the station's events on stdout in the style chosen at construction. Each event method
 * writes a JSON object, a plain line, or, in the live style, calls Scroll: Scroll erases the live
 * block, prints the line cut to the terminal's width, and draws the block again below it. Redraw
 * builds that block from the units map given to SetUnits, with one line per unit at work plus the
 * culprit line. live_lines_ counts the block's rows so that EraseLive knows how far to move up. A
 * 200 ms timer redraws while the block has lines, and that is how live progress reaches the
 * screen.
 */
#include "StationOutput.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QString>
#include <cstdio>

#include "StationWords.h"

namespace updater {

namespace {

// The live style writes no line per progress event, so this interval sets how often progress
// shows.
constexpr int kRedrawMs = 200;

// Width is read from stdout with TIOCGWINSZ. When the call fails (stdout is no terminal) or
// reports 0 columns, 80 is used.
int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

// The columns a line may fill: the last one is left free, since a character there makes some
// terminals wrap at the next one.
int Room(int columns) {
  // For example, 80 columns give 79. A width of 0 or 1 still leaves 1.
  return columns > 1 ? columns - 1 : 1;
}

// Length is counted in QString UTF-16 units, not bytes, so a multi-byte UTF-8 character counts as
// one column.
bool Fits(const std::string& line, int columns) {
  return QString::fromStdString(line).size() <= Room(columns);
}

// A line that fits the terminal: a line that wrapped would break the count of lines to redraw.
std::string Fit(const std::string& line, int columns) {
  if (Fits(line, columns)) {
    return line;
  }
  // The cut falls between UTF-16 units, so a UTF-8 sequence is never split in the middle.
  return QString::fromStdString(line).left(Room(columns)).toStdString();
}

// Seen becomes Ready in the boot loader and Firmware otherwise. Done leaves the switch and ends as
// Done.
words::TLivePhase LivePhase(const TStationUnit& unit) {
  switch (unit.Phase) {
    case TStationUnit::TPhase::Seen:
      return unit.Facts.InBootLoader() ? words::TLivePhase::Ready : words::TLivePhase::Firmware;
    case TStationUnit::TPhase::Replug:
      return words::TLivePhase::Replug;
    case TStationUnit::TPhase::Queued:
      return words::TLivePhase::Queued;
    case TStationUnit::TPhase::Flashing:
      return words::TLivePhase::Flashing;
    case TStationUnit::TPhase::Checking:
      return words::TLivePhase::Checking;
    case TStationUnit::TPhase::Done:
      break;
  }
  return words::TLivePhase::Done;
}

}  // namespace

// The timer is not started here. Redraw starts it once the block has lines.
TStationOutput::TStationOutput(TStyle style) : style_(style) {
  redraw_.setInterval(kRedrawMs);
  connect(&redraw_, &QTimer::timeout, this, &TStationOutput::Redraw);
}

// The screen is left holding only the scrolled lines, with no stale live block under them.
TStationOutput::~TStationOutput() {
  if (style_ == TStyle::Live) {
    EraseLive();
  }
}

// Flushed at once, so a reader on a pipe sees each event as it happens.
void TStationOutput::Emit(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TStationOutput::EraseLive() {
  if (live_lines_ > 0) {
    // ESC[nA moves up over the block's own rows, \r goes to column 0, and ESC[J clears to the end
    // of the screen; with 3 live lines this writes "\x1b[3A\r\x1b[J". It works only if each block
    // line took exactly one row, which is why every line is cut with Fit.
    std::fprintf(stdout, "\x1b[%dA\r\x1b[J", live_lines_);
    live_lines_ = 0;
  }
}

void TStationOutput::Scroll(const std::string& line) {
  if (style_ != TStyle::Live) {
    Emit(line);
    return;
  }
  // Erasing first and redrawing after keeps the live block below the newest scrolled line.
  EraseLive();
  Emit(Fit(line, TerminalColumns()));
  Redraw();
}

void TStationOutput::Redraw() {
  if (style_ != TStyle::Live) {
    return;
  }
  EraseLive();
  const int columns = TerminalColumns();
  std::string block;
  int lines = 0;
  // Until SetUnits is called, the block can hold only the culprit line.
  if (units_ != nullptr) {
    for (const auto& [id, unit] : *units_) {
      // Seen and Done units are left out of the block. Done ones have already scrolled up through
      // Done.
      if (unit.Phase == TStationUnit::TPhase::Replug ||
          unit.Phase == TStationUnit::TPhase::Queued ||
          unit.Phase == TStationUnit::TPhase::Flashing ||
          unit.Phase == TStationUnit::TPhase::Checking) {
        const std::string line =
            words::LiveLine(id, LivePhase(unit), unit.Percent, unit.Steps, Room(columns));
        // ESC[2K clears the row before writing, so the tail of a longer earlier line does not
        // remain.
        block += "\x1b[2K" + Fit(line, columns) + "\n";
        ++lines;
      }
    }
  }
  if (!culprit_.empty()) {
    block += "\x1b[2K" + Fit(culprit_, columns) + "\n";
    ++lines;
  }
  std::fwrite(block.data(), 1, block.size(), stdout);
  std::fflush(stdout);
  // Recorded after writing, so the next EraseLive moves up exactly over this block.
  live_lines_ = lines;
  // The timer runs only while something is shown. An empty block stops it, so an idle station
  // redraws nothing.
  if (lines > 0 && !redraw_.isActive()) {
    redraw_.start();
  } else if (lines == 0) {
    redraw_.stop();
  }
}

void TStationOutput::Found(const TStationUnit& unit) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::FoundJson(unit.Id, unit.Facts)));
    return;
  }
  Scroll(words::FoundLine(unit.Id, unit.Facts));
}

void TStationOutput::ModeChange(const TStationUnit& unit, TDeviceMode from) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::ModeChangeJson(unit.Id, from, unit.Facts.Mode)));
    return;
  }
  Scroll(words::ModeChangeLine(unit.Id, from, unit.Facts.Mode));
}

void TStationOutput::Removed(const TStationUnit& unit) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::RemovedJson(unit.Id)));
  } else if (style_ == TStyle::Plain) {
    Emit(words::RemovedLine(unit.Id));
  } else {
    // Removed scrolls no line in the live style. The redraw just shows the units' current phases.
    Redraw();
  }
}

void TStationOutput::Started(const TStationUnit& unit) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::StartJson(unit.Id)));
  } else if (style_ == TStyle::Plain) {
    Emit(words::StartLine(unit.Id));
  } else {
    Redraw();
  }
}

void TStationOutput::Progress(const TStationUnit& unit) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::ProgressJson(unit.Id, unit.Percent, unit.Steps)));
  } else if (style_ == TStyle::Plain) {
    // The plain style prints a line on every call. The rules decide how often they call.
    Emit(words::ProgressLine(unit.Id, unit.Percent, unit.Steps));
  }
  // The live style redraws on its timer.
}

void TStationOutput::LogEntry(const TLogEntry& entry) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::LogJson(entry)));
  }
  // Otherwise the daily log file keeps them; a terminal shows the events.
}

void TStationOutput::Done(const TStationUnit& unit) {
  // A unit with no outcome has nothing to report.
  if (!unit.Last) {
    return;
  }
  const TJobOutcome& outcome = *unit.Last;
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::DoneJson(unit.Id, outcome, unit.Vanished)));
    return;
  }
  const std::string line = words::DoneLine(unit.Id, outcome, unit.Vanished);
  // A terminal too narrow for the result's head still shows the serial whole and then its
  // result: "1234 OK", or "1234 E5" for code 5.
  if (style_ == TStyle::Live && !Fits(line.substr(0, line.find(':')), TerminalColumns())) {
    Scroll(words::DoneShortLine(unit.Id, outcome));
    return;
  }
  Scroll(line);
}

void TStationOutput::Culprit(int32_t code, const TScanCulprit& culprit) {
  if (!culprit.Found) {
    // In any style a not-found culprit clears a stored line and redraws, but only if there was
    // one. Only the live style ever stores culprit_.
    if (!culprit_.empty()) {
      culprit_.clear();
      Redraw();
    }
    return;
  }
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::CulpritJson(code, culprit.Device, culprit.Path)));
    return;
  }
  const std::string line = words::CulpritLine(code, culprit.Device, culprit.Path);
  if (style_ == TStyle::Plain) {
    Emit(line);
    return;
  }
  // The line stays as the block's last row until it is cleared by a not-found culprit or by
  // Summary.
  culprit_ = line;
  Redraw();
}

void TStationOutput::ListEntry(const TStationUnit& unit) {
  if (style_ == TStyle::Json) {
    // In JSON a list entry is the same object as a found tracker.
    Found(unit);
    return;
  }
  Emit(words::ListLine(unit.Id, unit.Facts));
}

void TStationOutput::NoTrackers() {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::NoTrackersJson()));
    return;
  }
  Emit(words::NoTrackersLine());
}

void TStationOutput::Note(const std::string& text) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::NoteJson(text)));
    return;
  }
  Scroll(text);
}

void TStationOutput::Summary(const TStationCounts& counts) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::SummaryJson(counts.Flashed, counts.Failed, counts.Missing,
                                        counts.RowsLost, counts.ExitCode)));
    return;
  }
  // Cleared before scrolling, so the redraw after the summary leaves the culprit out.
  culprit_.clear();
  Scroll(words::SummaryLine(counts.Flashed, counts.Failed, counts.Missing, counts.RowsLost,
                            counts.ExitCode));
}

void TStationOutput::Records(const TRecordsStatus& status) {
  if (style_ == TStyle::Json) {
    Emit(words::Json(words::RecordsJson(status.Connection, status.Sent, status.Waiting,
                                        status.ProblemKind, status.Problem)));
    return;
  }
  // The text line leaves out the connection and the problem's kind, which only the JSON object
  // carries.
  Scroll(words::RecordsLine(status.Sent, status.Waiting, status.Problem));
}

}  // namespace updater
