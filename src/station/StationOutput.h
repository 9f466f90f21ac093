#pragma once
// What the station tells while it runs, in one of three styles: live lines on a terminal (one
// line per tracker at work redrawn in place, finished trackers scrolling up as one line each;
// every line cut to the terminal's width, and on a terminal too narrow for the aligned columns
// each tracker's line starts with its whole serial), plain event lines when stdout is no
// terminal, or JSON Lines (--json), one object per event. The words come from the words
// module; this is where they go and how the live block is kept on screen.
//
// Threads: main thread. The output writes to stdout; messages for the user (errors) go to
// stderr only where said.
//
// Ownership: the units are the rules', which outlive the output.

#include <QObject>
#include <QTimer>
#include <map>
#include <string>

#include "LogEntry.h"
#include "SessionValues.h"
#include "StationRules.h"

namespace updater {

class TStationOutput : public QObject {
 public:
  enum class TStyle { Live, Plain, Json };
  explicit TStationOutput(TStyle style);
  ~TStationOutput() override;

  TStyle Style() const { return style_; }
  // The units the live lines show.
  void SetUnits(const std::map<TDeviceId, TStationUnit>* units) { units_ = units; }

  void Found(const TStationUnit& unit);
  void ModeChange(const TStationUnit& unit, TDeviceMode from);
  void Removed(const TStationUnit& unit);
  void Started(const TStationUnit& unit);
  void Progress(const TStationUnit& unit);
  void Done(const TStationUnit& unit);
  void ListEntry(const TStationUnit& unit);
  void NoTrackers();
  void LogEntry(const TLogEntry& entry);
  // The tracker that spoiled the scan; culprit.Found false clears it.
  void Culprit(int32_t code, const TScanCulprit& culprit);
  void Note(const std::string& text);  // a plain remark (signal received, waiting, ...)
  void Summary(const TStationCounts& counts);
  // The flash records at the run's end, just before the summary.
  void Records(const TRecordsStatus& status);

 private:
  void Emit(const std::string& line);
  void Scroll(const std::string& line);
  void Redraw();
  void EraseLive();

  TStyle style_;
  const std::map<TDeviceId, TStationUnit>* units_ = nullptr;
  QTimer redraw_;
  int live_lines_ = 0;  // lines of the live block now on the screen
  std::string culprit_;
};

}  // namespace updater
