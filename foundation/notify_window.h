// CnxWinNotifyWindow: the element type of the library's process-wide list.
// The list needs nothing of it but a virtual destructor to delete it by.
#ifndef DUPSUM_FOUNDATION_NOTIFY_WINDOW_H
#define DUPSUM_FOUNDATION_NOTIFY_WINDOW_H

class CnxWinNotifyWindow {
 public:
  virtual ~CnxWinNotifyWindow() {}
};

#endif  // DUPSUM_FOUNDATION_NOTIFY_WINDOW_H
