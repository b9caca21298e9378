// The progress line: its text, and how often it is shown.
#include "tool/progress.h"

#include "platform/syscalls.h"
#include "tool/messages.h"
#include "tool/tool.h"

// Clears every form first, so a caller may reuse the array; entries past the returned count stay
// empty.
int MakeProgressForms(const CnxProgressState& state, CnxString (&forms)[kCnxProgressForms]) {
  for (CnxString& form : forms) form.Clear();
  const char* phase = state.phase == kCnxMediumPhase ? kProgressMedium : kProgressCopy;
  CnxString done;
  FormatGroupedNumber(state.done, done);
  // The rate as the report counts it, over the phase so far.
  const double seconds = static_cast<double>(state.elapsedMs) * 0.001;
  // In the phase's first millisecond the rate is 0.0, as there is no time to divide by.
  const double rate =
      seconds > 0.0 ? static_cast<double>(state.done) / seconds * (1.0 / 1048576.0) : 0.0;

  // A total of 0 also comes here, which keeps the division by the total below from dividing by
  // zero.
  if (state.total <= 0) {
    // A source of unknown size: what is done, and how fast.
    forms[0].Append(phase);
    AppendProgressBytes(done.GetString(), nullptr, forms[0]);
    forms[0].Append(kProgressGap);
    AppendProgressRate(rate, forms[0]);
    forms[1].Append(phase);
    AppendProgressBytes(done.GetString(), nullptr, forms[1]);
    AppendProgressBytes(done.GetString(), nullptr, forms[2]);
    return 3;
  }

  // A source that grew while it was copied is past its total: all but done.
  const int64_t left = state.done < state.total ? state.total - state.done : 0;
  // Counted from what is left, not from done, so it stops at 100: 8192 done of 4096 leaves 0 and
  // gives 100.0.
  const double percent =
      static_cast<double>(state.total - left) * 100.0 / static_cast<double>(state.total);
  // Adding 0.999 before the cast rounds a part of a second up: 750 ms left gives 1.749, shown as 1
  // second. The product is taken in double, so large sizes cannot overflow it. -1 prints as
  // dashes.
  const long long secondsLeft =
      state.done > 0 && state.elapsedMs > 0
          ? static_cast<long long>(static_cast<double>(left) * state.elapsedMs / state.done /
                                   1000.0 + 0.999)
          : -1;
  CnxString total;
  FormatGroupedNumber(state.total, total);

  forms[0].Append(phase);
  AppendProgressBytes(done.GetString(), total.GetString(), forms[0]);
  forms[0].Append(kProgressGap);
  forms[1].Append(phase);
  // The two longest forms share this tail; only the first already holds the byte counts.
  for (int i = 0; i < 2; ++i) {
    AppendProgressPercent(percent, forms[i]);
    forms[i].Append(kProgressGap);
    AppendProgressRate(rate, forms[i]);
    forms[i].Append(kProgressGap);
    AppendProgressLeft(secondsLeft, forms[i]);
  }
  forms[2].Append(phase);
  AppendProgressPercent(percent, forms[2]);
  forms[2].Append(kProgressGap);
  AppendProgressLeft(secondsLeft, forms[2]);
  AppendProgressPercent(percent, forms[3]);
  forms[3].Append(kProgressGap);
  AppendProgressLeft(secondsLeft, forms[3]);
  AppendProgressPercent(percent, forms[4]);
  return 5;
}

CnxProgress::CnxProgress(int shows, CnxProgressShow show, CnxProgressEnd end)
    : shows(shows), show(show), end(end) {}

CnxProgress::~CnxProgress() { End(); }

// Leaves shown as it is, so a line of the phase before can still be taken away by End.
void CnxProgress::Begin(CnxPhase newPhase, int64_t newTotal, unsigned now) {
  phase = newPhase;
  total = newTotal;
  begun = last = now;
}

void CnxProgress::Show(int64_t done, unsigned now) {
  last = now;
  CnxString forms[kCnxProgressForms];
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is 512
  // ms.
  const int count = MakeProgressForms({phase, done, total, now - begun}, forms);
  // These pointers lead into forms and are good only until this method returns.
  const char* texts[kCnxProgressForms];
  for (int i = 0; i < count; ++i) texts[i] = forms[i].GetString();
  show(texts, static_cast<size_t>(count));
  shown = 1;
}

void CnxProgress::Tick(int64_t done) {
  if (shows) Update(done, CNX_SYSCALL(GetTickCount)());
}

// Clearing shown first makes a second call, or the destructor's, do nothing until Show sets it
// again.
void CnxProgress::End() {
  if (!shown) return;
  shown = 0;
  end();
}
