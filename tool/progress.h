// The progress line of a long copy: on a terminal, one line below the header
// while the copy and the read of the copy from the medium run, rewritten in
// place at most about four times a second. Files and pipes get none.
#ifndef DUPSUM_TOOL_PROGRESS_H
#define DUPSUM_TOOL_PROGRESS_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/cnx_string.h"

enum CnxPhase { kCnxCopyPhase, kCnxMediumPhase };

// What the line says at one moment: the phase, the bytes done of it, its
// total (-1 when unknown: a pipe's copy) and the milliseconds since it
// began.
struct CnxProgressState {
  CnxPhase phase;
  int64_t done;
  int64_t total;
  unsigned elapsedMs;
};

// The most forms of one line.
const int kCnxProgressForms = 5;
// The line's forms, from the longest to the shortest, each the program's own
// text (Shift_JIS, no line feed): the phase, the bytes done and the total,
// the percentage, the rate in MByte (2^20 bytes) per second as the report
// counts it, and the time left; the shorter forms leave out the bytes, then
// the rate, then the phase. Returns how many it made.
int MakeProgressForms(const CnxProgressState& state, CnxString (&forms)[kCnxProgressForms]);

// Where the line is shown, and taken away: the console's progress line
// (ConsoleProgress, ConsoleEndProgress), or a test's recorder.
typedef void (*CnxProgressShow)(const char* const* forms, size_t count);
typedef void (*CnxProgressEnd)();

class CnxProgress {
 public:
  // shows: whether lines are made at all (on the console, whether standard
  // output is a terminal that shows them).
  CnxProgress(int shows, CnxProgressShow show, CnxProgressEnd end);
  ~CnxProgress();  // End
  CnxProgress(const CnxProgress&) = delete;
  CnxProgress& operator=(const CnxProgress&) = delete;

  // A phase begins at tick now (GetTickCount) with total bytes (-1 when
  // unknown). Its first line comes a quarter of a second later, so that a
  // short run shows none.
  void Begin(CnxPhase phase, int64_t total, unsigned now);
  // done bytes of the phase at tick now: a new line when a quarter of a
  // second has passed since the last.
  void Update(int64_t done, unsigned now) {
    if (shows && now - last >= kInterval) Show(done, now);
  }
  // As Update, at the tick counter's now; no call of it where no line is
  // shown.
  void Tick(int64_t done);
  // Takes the line away, if one is shown.
  void End();

 private:
  static const unsigned kInterval = 250;  // ms: at most four lines a second
  void Show(int64_t done, unsigned now);

  int shows;
  CnxProgressShow show;
  CnxProgressEnd end;
  CnxPhase phase = kCnxCopyPhase;
  int64_t total = -1;
  unsigned begun = 0;
  unsigned last = 0;
  int shown = 0;
};

#endif  // DUPSUM_TOOL_PROGRESS_H
