// What the console output of every system shares, for the system's console
// source: the decision, taken once at the first output, whether a standard
// stream is a terminal; the road of the text to the terminal or to stdio;
// and the progress line, which only standard output's terminal shows.
#ifndef DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
#define DUPSUM_PLATFORM_CONSOLE_OUTPUT_H

#include <stddef.h>
#include <string.h>

// Where a piece of console text comes from (platform/console.h): the
// program's own text is Shift_JIS (code page 932); inserted text is in the
// host's encoding.
enum CnxTextOrigin {
  kCnxProgramText,
  kCnxInsertedText,
};

// The standard streams that console text goes to.
enum CnxStandardStream { kCnxStandardOutput, kCnxStandardError };

// The console as the calls of platform/console.h reach it.
class CnxConsoleCalls {
 public:
  virtual void Put(CnxStandardStream stream, CnxTextOrigin origin, const char* bytes,
                   size_t length) = 0;
  virtual void Progress(const char* const* forms, size_t count) = 0;
  virtual void EndProgress() = 0;
  virtual int ShowsProgress() = 0;

 protected:
  ~CnxConsoleCalls() = default;
};

// The process's one console: each system's console source defines it, a
// CnxConsole of its own System made at the first call and ended at exit.
CnxConsoleCalls& CnxSystemConsole();

// The length of the code page 932 character at the start of bytes: 2 for a
// lead byte and a valid second byte, 0 for a lead byte that ends the bytes
// (the rest of the character is still to come), 1 for any other byte, a lead
// byte with an invalid second byte among them.
size_t ShiftJisCharacterLength(const char* bytes, size_t length);

// 1 when the length bytes, as ShiftJisCharacterLength cuts them, are a
// character of code page 932: two bytes, ASCII or a half-width katakana; 0
// for a single byte that is none (0x80, 0xA0, 0xFD to 0xFF, a lead byte).
int IsShiftJisCharacter(const char* bytes, size_t length);

// One standard stream. System is the system's own part, made for one stream
// (System(CnxStandardStream)):
//   System::Text    the terminal's converter: Put(origin, bytes, length,
//                   Output*) appends what the terminal is sent, Flush(Output*)
//                   appends what it held back;
//   System::Output  what the converter appends to (a string of the
//                   terminal's characters);
//   int Open(Text*) 1 when the stream is a terminal, the converter then
//                   opened for it; 0 when it is not;
//   void Write(const Output&)  sends converted text to the terminal;
//   void Pass(const char*, size_t)  sends bytes to a file or a pipe, through
//                   stdio;
//   int Width()     the terminal's width in columns, 0 when it is not known;
//   size_t Columns(const Output&)  the columns that converted text takes;
//   void Blank(Output*, size_t columns)  appends what blanks that many
//                   columns from the cursor on and leaves the cursor where
//                   it was;
//   bool EraseRowsAbove(Output*, size_t rows)  appends what moves the cursor
//                   up that many rows, erasing each, to the start of the
//                   topmost; false, nothing appended, where the terminal
//                   cannot be told.
template <class System>
class CnxConsoleStream {
 public:
  typedef typename System::Output Output;

  explicit CnxConsoleStream(CnxStandardStream stream) : system_(stream) {}
  CnxConsoleStream(const CnxConsoleStream&) = delete;
  CnxConsoleStream& operator=(const CnxConsoleStream&) = delete;

  bool IsTerminal() {
    if (!decided_) {
      decided_ = true;
      terminal_ = system_.Open(&text_) == 1;
    }
    return terminal_;
  }

  void Put(CnxTextOrigin origin, const char* bytes, size_t length) {
    if (!IsTerminal()) {
      system_.Pass(bytes, length);
      return;
    }
    output_.clear();
    text_.Put(origin, bytes, length, &output_);
    Send();
  }

  // Sends what the converter holds back.
  void Flush() {
    if (!decided_ || !terminal_) return;
    output_.clear();
    text_.Flush(&output_);
    Send();
  }

  // 1 when the last character sent to the terminal ended a line, or when
  // none was sent.
  bool AtLineStart() const { return at_line_start_; }

  System& system() { return system_; }
  typename System::Text& text() { return text_; }

  // Sends text the console made itself (the progress line and its erasing),
  // which leaves the cursor at the start of a line or where it was.
  void SendOwn(const Output& bytes) { system_.Write(bytes); }

 private:
  void Send() {
    if (output_.empty()) return;
    at_line_start_ = output_[output_.size() - 1] == '\n';
    system_.Write(output_);
  }

  bool decided_ = false;
  bool terminal_ = false;
  bool at_line_start_ = true;
  System system_;
  typename System::Text text_;
  Output output_;
};

// Both standard streams and the progress line.
template <class System>
class CnxConsole final : public CnxConsoleCalls {
 public:
  typedef typename System::Output Output;

  CnxConsole() : output_(kCnxStandardOutput), error_(kCnxStandardError) {}
  CnxConsole(const CnxConsole&) = delete;
  CnxConsole& operator=(const CnxConsole&) = delete;

  // At exit: the progress line goes, and what the converters hold back is
  // sent.
  ~CnxConsole() {
    EndProgress();
    output_.Flush();
    error_.Flush();
  }

  void Put(CnxStandardStream stream, CnxTextOrigin origin, const char* bytes,
           size_t length) override {
    if (length == 0) return;
    EndProgress();
    (stream == kCnxStandardError ? error_ : output_).Put(origin, bytes, length);
  }

  int ShowsProgress() override { return output_.IsTerminal() ? 1 : 0; }

  // The first of the forms that fits in the terminal's width less one
  // column, else the last one cut to it. A line that a text has begun and
  // not ended is not overwritten: the progress line waits for its end.
  void Progress(const char* const* forms, size_t count) override {
    if (count == 0 || !output_.IsTerminal()) return;
    output_.Flush();
    if (!output_.AtLineStart() || !error_.AtLineStart()) return;
    const int width = output_.system().Width();
    const size_t room = static_cast<size_t>(width > 1 ? width - 1 : width == 1 ? 0 : 79);
    Output text;
    size_t columns = 0;
    for (size_t i = 0; i < count; ++i) {
      text.clear();
      columns = 0;
      if (Fit(forms[i] != nullptr ? forms[i] : "", room, &text, &columns)) break;
    }
    if (columns == 0 && !shown_) return;
    Output line(1, '\r');
    const bool erased = shown_ && EraseWrapped(&line, width);
    line += text;
    if (shown_ && !erased && shown_columns_ > columns) {
      output_.system().Blank(&line, shown_columns_ - columns);
    }
    output_.SendOwn(line);
    shown_ = columns > 0;
    shown_columns_ = columns;
  }

  void EndProgress() override {
    if (!shown_) return;
    shown_ = false;
    Output erase(1, '\r');
    if (!EraseWrapped(&erase, output_.system().Width())) {
      output_.system().Blank(&erase, shown_columns_);
    }
    output_.SendOwn(erase);
  }

  // For the tests.
  int ProgressShown() const { return shown_ ? 1 : 0; }

 private:
  // A terminal narrowed since the line was drawn wraps it again, and the
  // cursor stands on its last row: the rows it takes at the width it has
  // now are erased from the cursor's up to its first, where the cursor is
  // left. False, nothing appended, where it takes one row, or where the
  // terminal cannot be told to move up.
  bool EraseWrapped(Output* line, int width) {
    if (width <= 0) return false;
    const size_t w = static_cast<size_t>(width);
    const size_t rows = (shown_columns_ + w - 1) / w;
    if (rows <= 1) return false;
    Output up;
    if (!output_.system().EraseRowsAbove(&up, rows - 1)) return false;
    output_.system().Blank(line, shown_columns_ - (rows - 1) * w);
    *line += up;
    return true;
  }

  // Converts form character by character while it fits in room columns;
  // true when the whole form fits.
  bool Fit(const char* form, size_t room, Output* text, size_t* columns) {
    Output piece;
    size_t at = 0;
    const size_t length = strlen(form);
    while (at < length) {
      size_t n = ShiftJisCharacterLength(form + at, length - at);
      if (n == 0) n = length - at;  // a lead byte that ends the form
      piece.clear();
      output_.text().Put(kCnxProgramText, form + at, n, &piece);
      output_.text().Flush(&piece);
      const size_t c = output_.system().Columns(piece);
      if (*columns + c > room) return false;
      *text += piece;
      *columns += c;
      at += n;
    }
    return true;
  }

  CnxConsoleStream<System> output_;
  CnxConsoleStream<System> error_;
  bool shown_ = false;
  size_t shown_columns_ = 0;
};

#endif  // DUPSUM_PLATFORM_CONSOLE_OUTPUT_H
